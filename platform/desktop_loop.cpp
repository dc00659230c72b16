#include "platform/desktop_loop.h"

#include <glib.h>

#include <atomic>

#include "platform/syslib.h"
#include "platform/window.h"

namespace {

// A busy bus cannot keep a loop here: what is left waits for the next turn.
constexpr int kIterationsPerTurn = 16;

// GLib's g_main_context_iteration, once a library that brings GLib is open
// (the tray's loader may run on another thread).
std::atomic<decltype(&::g_main_context_iteration)> g_iterate{nullptr};

}  // namespace

void EnableDesktopLoop(void* handle) {
  if (g_iterate.load() || !handle) return;
  decltype(&::g_main_context_iteration) iterate = nullptr;
  if (FillSystemLibrarySlot(&handle, 1, "GLib", "g_main_context_iteration", &iterate)) g_iterate.store(iterate);
}

void PumpDesktopEvents() {
  const auto iterate = g_iterate.load();
  if (!iterate || !OnMainThread()) return;
  for (int i = 0; i < kIterationsPerTurn; ++i) {
    if (!iterate(nullptr, FALSE)) break;
  }
}
