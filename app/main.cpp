// Program entry.
#include "app/startup.h"

int main(int argc, char** argv) { return KestrelMain(argc, argv); }

#if defined(__SANITIZE_ADDRESS__)
// Builds with the address sanitizer check for leaks at exit. What the
// libraries keep for the life of the process is suppressed by
// scripts/lsan.supp, which ./test hands to every run (LSAN_OPTIONS); a
// suppressed report is not worth a line in the program's output, which the
// end-to-end tests expect to be empty.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
