// Waiting in tests: for a condition, with a deadline, never for a fixed time
// that a loaded machine outruns.
#pragma once

#include <chrono>
#include <functional>

// Asks `done` every few milliseconds until it answers true (true) or
// `limit` has passed (false).
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60));
