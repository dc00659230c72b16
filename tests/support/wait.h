// Waiting in tests: for a condition, with a deadline, never for a fixed time
// that a loaded machine outruns.
#pragma once

#include <chrono>
#include <functional>

// Asks `done` every `step` until it answers true (true) or `limit` has
// passed (false). The step only spaces the questions; the wait ends on the
// condition or the deadline.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60),
             std::chrono::milliseconds step = std::chrono::milliseconds(10));
