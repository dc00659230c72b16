// Threads and their synchronisation with the semantics the engine was built
// around: events that reset themselves or stay set, created signalled or
// not, and re-entrant locks.
#pragma once

#include <atomic>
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
// The state is an atomic so that a waiter may poll it before it sleeps;
// it changes to set only under the lock, so a sleeper cannot miss it.
struct PlatformEvent {
  std::mutex lock;
  std::condition_variable cv;
  std::atomic<bool> signaled{false};
  bool manualReset = false;
};

void InitEvent(PlatformEvent& e, bool manualReset, bool initiallySignaled);
void SetEvent(PlatformEvent& e);
void ResetEvent(PlatformEvent& e);
// Waits until the event is set (taking it when auto-reset) or the timeout in
// milliseconds runs out.
uint32_t WaitEvent(PlatformEvent& e, uint32_t timeoutMs);
// Waits without timeout, polling the event for up to spinMicros microseconds
// before it sleeps: for hand-offs that usually complete within a few
// microseconds, where a sleep and wake-up would cost more than the wait.
void WaitEventSpinning(PlatformEvent& e, uint32_t spinMicros);

// The engine's critical sections are re-entrant.
using PlatformLock = std::recursive_mutex;
