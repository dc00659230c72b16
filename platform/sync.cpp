/*
 * Builds events on a mutex, a condition variable and an atomic flag. SetEvent sets the flag under
 * the lock and then wakes waiters. WaitEvent sleeps on the condition variable, using TakeEvent as
 * its predicate. WaitEventSpinning polls the flag before falling back to WaitEvent.
 */
#include "platform/sync.h"

#include <chrono>

void InitEvent(PlatformEvent& e, bool manualReset, bool initiallySignaled) {
  std::lock_guard<std::mutex> guard(e.lock);
  e.manualReset = manualReset;
  e.signaled = initiallySignaled;
}

void SetEvent(PlatformEvent& e) {
  {
    std::lock_guard<std::mutex> guard(e.lock);
    e.signaled = true;
  }
  // A manual-reset event stays set, so every sleeper may leave; an auto-reset event lets only one
  // taker through, so only one is woken.
  if (e.manualReset) {
    e.cv.notify_all();
  } else {
    e.cv.notify_one();
  }
}

void ResetEvent(PlatformEvent& e) {
  std::lock_guard<std::mutex> guard(e.lock);
  e.signaled = false;
}

namespace {

// Takes the event if it is set: an auto-reset event is cleared by the one
// waiter that takes it, also when another waiter polls it without the lock.
bool TakeEvent(PlatformEvent& e) {
  // The exchange lets exactly one caller see true for an auto-reset event, even against a spinning
  // poller.
  return e.manualReset ? e.signaled.load(std::memory_order_acquire)
                       : e.signaled.exchange(false, std::memory_order_acq_rel);
}

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

uint32_t WaitEvent(PlatformEvent& e, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(e.lock);
  auto ready = [&e] { return TakeEvent(e); };
  if (timeoutMs == WAIT_FOREVER) {
    e.cv.wait(guard, ready);
  } else if (!e.cv.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready)) {
    return WAIT_RESULT_TIMEOUT;
  }
  return WAIT_RESULT_SIGNALED;
}

void WaitEventSpinning(PlatformEvent& e, uint32_t spinMicros) {
  if (spinMicros != 0) {
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(spinMicros);
    for (uint32_t n = 1;; n++) {
      // The cheap relaxed load comes first, so the exchange runs only when the flag looks set.
      if (e.signaled.load(std::memory_order_relaxed) && TakeEvent(e)) return;
      CpuRelax();
      // The clock is read only every 64 turns to keep the spin tight.
      if (n % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
    }
  }
  WaitEvent(e, WAIT_FOREVER);
}
