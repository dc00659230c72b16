#include "support/xserver.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include <X11/Xlib.h>

namespace {

// How long the server may take to start: enough for a machine with every
// core busy.
constexpr int kStartLimitMs = 60000;

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

}  // namespace

XServer::XServer(int width, int height) {
    // A test watches other clients' windows, which can go between two of
    // its requests: such an error is no failure, and Xlib's own handler
    // would end the test program while its X server runs on, holding the
    // test runner's output open.
    XSetErrorHandler(IgnoreXError);
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid < 0) {
      close(fds[0]);
      ADD_FAILURE() << "no process for Xvfb";
      return;
    }
    // Xvfb writes its display number when it is ready for clients.
    std::string number;
    bool ended = false;
    pollfd p{fds[0], POLLIN, 0};
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartLimitMs);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now()).count();
      if (left <= 0) break;
      const int ready = poll(&p, 1, static_cast<int>(left));
      if (ready < 0 && errno == EINTR) continue;
      if (ready != 1) break;
      char c;
      if (read(fds[0], &c, 1) != 1) {
        ended = true;
        break;
      }
      if (c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty() && !ended) {
      display = ":" + number;
      return;
    }
    // Not installed: the child could not run it. Any other way of giving
    // no display is a failure of the test, not a reason to skip it.
    int status = 0;
    if (!ended) kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    pid = -1;
    if (!(WIFEXITED(status) && WEXITSTATUS(status) == 127))
      ADD_FAILURE() << (ended ? "Xvfb ended without a display" : "Xvfb gave no display within a minute");
}

XServer::~XServer() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
}
