#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/sync.h"

TEST(PlatformEvents, AutoResetReleasesOneWaitAndResets) {
  PlatformEvent e;
  InitEvent(e, false, true);  // created signalled
  EXPECT_EQ(WaitEvent(e, 0), WAIT_RESULT_SIGNALED);
  EXPECT_EQ(WaitEvent(e, 0), WAIT_RESULT_TIMEOUT);
  SetEvent(e);
  EXPECT_EQ(WaitEvent(e, 10), WAIT_RESULT_SIGNALED);
}

TEST(PlatformEvents, ManualResetStaysSet) {
  PlatformEvent e;
  InitEvent(e, true, false);
  EXPECT_EQ(WaitEvent(e, 0), WAIT_RESULT_TIMEOUT);
  SetEvent(e);
  EXPECT_EQ(WaitEvent(e, 0), WAIT_RESULT_SIGNALED);
  EXPECT_EQ(WaitEvent(e, 0), WAIT_RESULT_SIGNALED);
  ResetEvent(e);
  EXPECT_EQ(WaitEvent(e, 0), WAIT_RESULT_TIMEOUT);
}

TEST(PlatformEvents, HandOffBetweenThreads) {
  PlatformEvent request, done;
  InitEvent(request, false, false);
  InitEvent(done, false, false);
  std::atomic<int> served{0};
  std::thread worker([&] {
    for (int i = 0; i < 1000; ++i) {
      WaitEvent(request, WAIT_FOREVER);
      served.fetch_add(1);
      SetEvent(done);
    }
  });
  for (int i = 0; i < 1000; ++i) {
    SetEvent(request);
    ASSERT_EQ(WaitEvent(done, WAIT_FOREVER), WAIT_RESULT_SIGNALED);
  }
  worker.join();
  EXPECT_EQ(served.load(), 1000);
}

TEST(PlatformLocks, AreReentrant) {
  PlatformLock lock;
  lock.lock();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
  lock.unlock();
}
