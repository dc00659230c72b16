// A recording back end for the tray item: installed in g_trayServices for
// the life of the object, it keeps every call with a copy of what the item
// was given, and shows nothing.
#pragma once

#include <string>
#include <vector>

#include "platform/tray.h"

struct RecordedTrayCall {
  std::string op;  // "add", "modify", "remove", "close"
  TrayItemState item;  // empty for remove and close
};

struct TrayRecorder {
  TrayRecorder();
  ~TrayRecorder();
  // The operations in order ("add modify remove").
  std::string Ops() const;
  std::vector<RecordedTrayCall> calls;
};
