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

uint32_t WaitEvent(PlatformEvent& e, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> guard(e.lock);
  auto ready = [&e] { return e.signaled; };
  if (timeoutMs == WAIT_FOREVER) {
    e.cv.wait(guard, ready);
  } else if (!e.cv.wait_for(guard, std::chrono::milliseconds(timeoutMs), ready)) {
    return WAIT_RESULT_TIMEOUT;
  }
  if (!e.manualReset) e.signaled = false;
  return WAIT_RESULT_SIGNALED;
}
