/*
 * Swaps g_trayServices for a table of lambdas that append each call's name and a copy of the item
 * to the live recorder. The destructor restores the platform table. Calls made while no recorder
 * exists are dropped.
 */
#include "support/test_tray.h"

namespace {

TrayRecorder* g_recorder = nullptr;

void Record(const char* op, const TrayItemState& item) {
  if (g_recorder) g_recorder->calls.push_back({op, item});
}

const TrayServices kRecording = {
    [](const TrayItemState& item) { Record("add", item); },
    [](const TrayItemState& item) { Record("modify", item); },
    [] { Record("remove", {}); },
    [] { Record("close", {}); },
};

}  // namespace

TrayRecorder::TrayRecorder() {
  g_recorder = this;
  g_trayServices = kRecording;
}

TrayRecorder::~TrayRecorder() {
  g_trayServices = kPlatformTrayServices;
  g_recorder = nullptr;
}

std::string TrayRecorder::Ops() const {
  std::string ops;
  // A space goes only between operations, never before the first.
  for (const RecordedTrayCall& c : calls) ops += (ops.empty() ? "" : " ") + c.op;
  return ops;
}
