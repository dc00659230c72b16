#include "platform/dialogs.h"

#include <cstdio>

#include "platform/text.h"

// No dialog yet: every request answers as one that could not be made.
int32_t ShowInputDialog(const InputDialogRequest& request, std::string*) {
  fprintf(stderr, "[%s] %s (no input dialog)\n", Cp932ToUtf8Lossy(request.caption ? request.caption : "").c_str(),
          Cp932ToUtf8Lossy(request.message ? request.message : "").c_str());
  return -1;
}
