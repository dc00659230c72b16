#include "support/wait.h"

#include <thread>

// The condition is asked before the deadline is checked, so even a zero limit asks once, and a
// condition that turns true at the deadline still counts.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit, std::chrono::milliseconds step) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
}
