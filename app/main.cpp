// Program entry.
#include <unistd.h>

#include <cstdio>

#include "app/startup.h"
#include "core/oom.h"

// What start-up or shutdown throws (a thread or memory the system refused)
// is reported as out of memory; the program then ends at once, since
// threads it started may still run and could not be joined.
int main(int argc, char** argv) {
  int status = 1;
  if (RunContained([&] { status = KestrelMain(argc, argv); })) return status;
  fflush(nullptr);
  _exit(1);
}

#if defined(__SANITIZE_ADDRESS__)
// Builds with the address sanitizer check for leaks at exit. What the
// libraries keep for the life of the process is suppressed by
// scripts/lsan.supp, which ./test hands to every run (LSAN_OPTIONS); a
// suppressed report is not worth a line in the program's output, which the
// end-to-end tests expect to be empty.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
