// The anchor of the drawing pool's speed-ups: a plain split of a job's rows
// over a fixed number of threads (the caller one of them), each running one
// equal band of rows (WorkerBandStart) through RunWorkerJob, the kernel the
// pool's workers run. The helper threads sleep on a futex between posts
// (std::atomic wait and notify) and the caller sleeps the same way until
// every band is done: no polling, no smaller chunks, no look at the load.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "layer/workers.h"

class PlainSplit {
 public:
  explicit PlainSplit(uint32_t threads) : threads_(threads < 1 ? 1 : threads) {
    for (uint32_t k = 1; k < threads_; ++k) helpers_.emplace_back([this, k] { Helper(k); });
  }
  ~PlainSplit() {
    stop_.store(true);
    sequence_.fetch_add(1, std::memory_order_release);
    sequence_.notify_all();
    for (std::thread& t : helpers_) t.join();
  }
  PlainSplit(const PlainSplit&) = delete;
  PlainSplit& operator=(const PlainSplit&) = delete;

  // Runs rows firstRow..endRow of `job` in `threads` equal bands and returns
  // when all are done.
  void Run(const WorkerJob& job, int32_t firstRow, int32_t endRow) {
    job_ = job;
    firstRow_ = firstRow;
    rows_ = endRow - firstRow;
    done_.store(0, std::memory_order_relaxed);
    sequence_.fetch_add(1, std::memory_order_release);
    sequence_.notify_all();
    RunBand(0);
    for (uint32_t d = done_.load(std::memory_order_acquire); d != threads_ - 1;
         d = done_.load(std::memory_order_acquire))
      done_.wait(d, std::memory_order_acquire);
  }

 private:
  void RunBand(uint32_t k) {
    WorkerJob band = job_;
    band.index = k;
    band.bandBegin = firstRow_ + WorkerBandStart(rows_, k, threads_);
    band.bandEnd = firstRow_ + WorkerBandStart(rows_, k + 1, threads_);
    RunWorkerJob(band);
  }
  void Helper(uint32_t k) {
    uint32_t seen = 0;
    for (;;) {
      sequence_.wait(seen, std::memory_order_acquire);
      seen = sequence_.load(std::memory_order_acquire);
      if (stop_.load()) return;
      RunBand(k);
      if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == threads_ - 1) done_.notify_one();
    }
  }

  const uint32_t threads_;
  WorkerJob job_{};
  int32_t firstRow_ = 0, rows_ = 0;
  alignas(64) std::atomic<uint32_t> sequence_{0};
  alignas(64) std::atomic<uint32_t> done_{0};
  std::atomic<bool> stop_{false};
  std::vector<std::thread> helpers_;
};
