// Program entry. Start-up, the main loop and shutdown are built up in the
// engine's start-up code; until then the program reports what it can do.
#include <cstdio>

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  fprintf(stderr, "kestrel: start-up is not built yet; nothing to run.\n");
  return 0;
}
