#include "support/xserver.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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
    // Xvfb writes its display number when it is ready for clients.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c;
    const int limit = kStartLimitMs;
    while (poll(&p, 1, limit) == 1 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display = ":" + number;
}

XServer::~XServer() {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
}
