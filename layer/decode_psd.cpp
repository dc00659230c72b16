// PSD files are not decoded: a script that names one has made a mistake the
// game cannot go on from.
#include "core/errors.h"
#include "layer/decoders.h"

int32_t RejectPsd(const FileLocation&, LayerRecord*, const char* path) {
  ReportScriptErrorF(100220, 1, path ? path : "");
  return -1;
}
