#include "platform/desktop_loop.h"

#include <glib.h>

#include "platform/window.h"

namespace {

// A busy bus cannot keep a loop here: what is left waits for the next turn.
constexpr int kIterationsPerTurn = 16;

}  // namespace

void PumpDesktopEvents() {
  if (!OnMainThread()) return;
  for (int i = 0; i < kIterationsPerTurn; ++i) {
    if (!g_main_context_iteration(nullptr, FALSE)) break;
  }
}
