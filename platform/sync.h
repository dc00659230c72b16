// Threads and their synchronisation with the semantics the engine was built
// around: events that reset themselves or stay set, created signalled or
// not, and re-entrant locks.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

// Results of WaitEvent.
enum : uint32_t {
  WAIT_RESULT_SIGNALED = 0,
  WAIT_RESULT_TIMEOUT = 258,
};
// Timeout value that waits for ever.
constexpr uint32_t WAIT_FOREVER = 0xFFFFFFFFu;

// An event: auto-reset events release one waiter and reset themselves;
// manual-reset events stay set until ResetEvent.
struct PlatformEvent {
  std::mutex lock;
  std::condition_variable cv;
  bool signaled = false;
  bool manualReset = false;
};

void InitEvent(PlatformEvent& e, bool manualReset, bool initiallySignaled);
void SetEvent(PlatformEvent& e);
void ResetEvent(PlatformEvent& e);
// Waits until the event is set (taking it when auto-reset) or the timeout in
// milliseconds runs out.
uint32_t WaitEvent(PlatformEvent& e, uint32_t timeoutMs);

// The engine's critical sections are re-entrant.
using PlatformLock = std::recursive_mutex;
