// The desktop's dialogs: the one-line input dialog. Every function runs on
// the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

// g_platform.inputDialog's real implementation.
int32_t ShowInputDialog(const InputDialogRequest& request, std::string* answer);
