// The dialog and edit-field operations of the system operations command
// (116): the save-file chooser with the BMP or PNG filter (25, 26), the
// script's edit field (10102-10105, 20005, 20006), the multi-line text-edit
// dialog (10201) and its last confirmed text (10205), the folder chooser
// (21000). The desktop's dialogs are g_platform's; the scripts wait while
// one is open.
#pragma once

#include <cstdint>
#include <string>

#include "gamedata/sysop.h"

// The longest text the text-edit dialog keeps, in bytes.
constexpr size_t EDIT_DIALOG_TEXT_MAX = 4095;
// The most characters typing and pasting may leave in the text-edit dialog.
constexpr int32_t EDIT_DIALOG_LIMIT = 256;

// 1 after the last text-edit dialog closed with OK, 0 after Cancel.
extern uint8_t g_editDialogOk;
// The text of the last text-edit dialog closed with OK (CP932, CR LF).
extern std::string g_editDialogText;

// The text-edit dialog's answer (CP932, CR LF) as it is kept: at most 4095
// bytes, cut on a whole character and never between a CR and its LF.
std::string EditDialogAnswer(std::string text);

// One operation; its result is the command's (only 10201 gives -1, when
// its dialog could not be made).
int32_t RunDialogOperation(int64_t op, const SysOpOperands& operands);

// Installs RunDialogOperation as the system operations' dialog entry, and
// the edit field's hooks.
void InstallDialogOperations();
