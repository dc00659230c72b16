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
// Builds with the address sanitizer check for leaks at exit. The D-Bus
// library that SDL's X11 video starts keeps one allocation for the life of
// the process; it is not ours to free.
// libdbus keeps one block for the process; after a GTK dialog Pango keeps
// what fontconfig made for it (seen with fast_unwind_on_malloc=0). GLib's
// constructor makes the first block of its quark table; once GTK has
// registered more quarks than it holds, GLib moves them to a larger block
// and keeps the old one unfreed on purpose (lock-free readers may still
// hold it), so what a library constructor allocated is not reported
// (_dl_init).
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libpango-1.0.so\nleak:libpangoft2-1.0.so\nleak:_dl_init\n";
}
// A suppressed report is not worth a line in the program's output, which
// the end-to-end tests expect to be empty.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
