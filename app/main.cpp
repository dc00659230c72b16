// Program entry.
#include "app/startup.h"

int main(int argc, char** argv) { return KestrelMain(argc, argv); }

#if defined(__SANITIZE_ADDRESS__)
// Builds with the address sanitizer check for leaks at exit. The D-Bus
// library that SDL's X11 video starts keeps one allocation for the life of
// the process; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
// A suppressed report is not worth a line in the program's output, which
// the end-to-end tests expect to be empty.
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif
