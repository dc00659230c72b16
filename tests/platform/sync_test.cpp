/*
 * Checks the platform events and locks: auto-reset events release one wait and clear, manual-reset
 * ones stay set until reset, and hand-offs between threads, with or without polling before
 * sleeping, serve each set exactly once. The last test shows a lock can be taken again by the
 * thread that holds it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/sync.h"

TEST(PlatformEvents, AutoResetReleasesOneWaitAndResets) {
  PlatformEvent e;
  InitEvent(e, false, true);  // created signalled
  // A wait of 0 only polls: the first consumes the initial signal, so the second finds the event
  // clear and times out.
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

// Hand-offs with and without polling before the sleep: no polling, polls
// that usually run out, polls that outlast every wait.
class SpinningHandOff : public ::testing::TestWithParam<uint32_t> {};

TEST_P(SpinningHandOff, EveryRequestIsServedOnce) {
  uint32_t spin = GetParam();
  PlatformEvent request, done;
  InitEvent(request, false, false);
  InitEvent(done, false, false);
  std::atomic<int> served{0};
  std::thread worker([&] {
    for (int i = 0; i < 2000; ++i) {
      WaitEventSpinning(request, spin);
      served.fetch_add(1);
      SetEvent(done);
    }
  });
  for (int i = 0; i < 2000; ++i) {
    SetEvent(request);
    WaitEventSpinning(done, spin);
    // The caller has already waited on done, so the count must include this request; a lost or
    // doubled wake shows up here as a wrong count.
    ASSERT_EQ(served.load(), i + 1);
  }
  worker.join();
  // Once both loops have finished, neither event may be left set; a stray set would mean one side
  // was signalled more often than it was served.
  EXPECT_EQ(WaitEvent(request, 0), WAIT_RESULT_TIMEOUT);
  EXPECT_EQ(WaitEvent(done, 0), WAIT_RESULT_TIMEOUT);
}

INSTANTIATE_TEST_SUITE_P(PlatformEvents, SpinningHandOff, ::testing::Values(0u, 5u, 1000000u));

// Polling and sleeping waiters on one auto-reset event: each set is taken by
// exactly one of them.
TEST(PlatformEvents, AutoResetSetIsTakenOnceAmongPollersAndSleepers) {
  PlatformEvent e;
  InitEvent(e, false, false);
  std::atomic<int> sets{0}, taken{0}, exited{0};
  std::atomic<bool> overrun{false}, stop{false};
  std::vector<std::thread> waiters;
  for (int w = 0; w < 4; ++w) {
    waiters.emplace_back([&, w] {
      for (;;) {
        if (w % 2 == 0) {
          WaitEventSpinning(e, 1000);
        } else {
          WaitEvent(e, WAIT_FOREVER);
        }
        if (stop.load()) break;
        // The count is checked after the wait: if takes ever exceed the sets made so far, one set
        // woke two waiters.
        if (taken.fetch_add(1) + 1 > sets.load()) overrun.store(true);
      }
      exited.fetch_add(1);
    });
  }
  for (int i = 0; i < 2000; ++i) {
    sets.fetch_add(1);
    SetEvent(e);
    while (taken.load() < i + 1) std::this_thread::yield();
  }
  stop.store(true);
  // Waiters still blocked after the last take are woken by repeated sets until all four see stop
  // and leave; stop is checked before counting, so these wakes never add to taken.
  while (exited.load() < 4) {
    SetEvent(e);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (std::thread& t : waiters) t.join();
  EXPECT_FALSE(overrun.load());
  EXPECT_EQ(taken.load(), 2000);
}

// Locking twice and unlocking twice on one thread must not deadlock; try_lock succeeds because
// this thread already holds the lock.
TEST(PlatformLocks, AreReentrant) {
  PlatformLock lock;
  lock.lock();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
  lock.unlock();
}
