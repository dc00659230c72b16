// A private X server for tests that draw through X: their own windows, GL
// contexts and the end-to-end runs of the program.
#pragma once

#include <sys/types.h>

#include <string>

// A private X server (Xvfb, which ./test installs) for one test, with one
// screen of the size given at 24 bits. It ends with the test program however
// that ends. Its clients in the test program meet X errors without ending (a
// window of another client may go between two requests). `display` stays
// empty when Xvfb is not installed (the test then skips) or gave no
// display within a minute (the test has then failed: a loaded machine is no
// reason to skip).
struct XServer {
  pid_t pid = -1;
  std::string display;
  explicit XServer(int width = 640, int height = 480);
  ~XServer();
};
