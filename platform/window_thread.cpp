// The main thread: the executor other threads run SDL and Xlib calls
// through, and what the main thread waits on (tasks, the desktop's
// connection, events).
#include <SDL.h>
#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/window.h"
#include "platform/window_internal.h"

namespace {

std::atomic<std::thread::id> g_mainThread{};
std::mutex g_taskLock;
std::condition_variable g_taskDone;
// Signalled when a task is queued or a waiter's condition may have changed.
std::condition_variable g_taskPosted;
struct MainThreadTask {
  std::function<void()> run;
  bool* done;  // null: fire and forget
};
std::deque<MainThreadTask> g_tasks;

}  // namespace

void MarkMainThread() { g_mainThread.store(std::this_thread::get_id()); }

bool OnMainThread() {
  const std::thread::id main = g_mainThread.load();
  return main == std::thread::id{} || main == std::this_thread::get_id();
}

void RunOnMainThread(std::function<void()> task, bool wait) {
  if (OnMainThread()) {
    task();
    return;
  }
  std::unique_lock<std::mutex> lock(g_taskLock);
  bool done = false;
  g_tasks.push_back({std::move(task), wait ? &done : nullptr});
  g_taskPosted.notify_all();
  WakeOutsideWait();
  if (!wait) return;
  g_taskDone.wait(lock, [&] { return done; });
}

void RunMainThreadTasks() {
  for (;;) {
    MainThreadTask task;
    {
      std::lock_guard<std::mutex> g(g_taskLock);
      if (g_tasks.empty()) return;
      task = std::move(g_tasks.front());
      g_tasks.pop_front();
    }
    task.run();
    if (task.done) {
      std::lock_guard<std::mutex> g(g_taskLock);
      *task.done = true;
      g_taskDone.notify_all();
    }
  }
}

void WaitForMainThreadTasks(const std::function<bool()>& done, uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(g_taskLock);
  g_taskPosted.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return !g_tasks.empty() || done(); });
}

void WakeMainThreadWait() {
  {
    std::lock_guard<std::mutex> g(g_taskLock);
    g_taskPosted.notify_all();
  }
  WakeOutsideWait();
}

bool MainThreadTasksWaiting() {
  std::lock_guard<std::mutex> g(g_taskLock);
  return !g_tasks.empty();
}

bool DesktopConnectionIdle(int* fd) {
  *fd = -1;
  Display* d = nullptr;
  if (!AnyX11Display(&d) || !d) return true;
  *fd = ConnectionNumber(d);
  // Sends what is buffered and reads what has arrived: an event already in
  // Xlib's queue would never make the descriptor readable.
  return XPending(d) == 0;
}

void WaitPlatformEvents(uint32_t ms) { SDL_WaitEventTimeout(nullptr, static_cast<int>(ms)); }
