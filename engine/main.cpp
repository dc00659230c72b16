// Program entry.
#include "engine/startup.h"

int main(int argc, char** argv) { return KestrelMain(argc, argv); }

#if defined(__SANITIZE_ADDRESS__)
// Builds with the address sanitizer check for leaks at exit. The D-Bus
// library that SDL's X11 video starts keeps one allocation for the life of
// the process; it is not ours to free.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif
