// The message-box command (10): a question to the player with a choice of
// buttons, or a one-line input dialog, answered through the desktop while
// the scripts wait.
#pragma once

#include <cstdint>
#include <string>

// The longest answer an input dialog stores, in bytes.
constexpr size_t ASK_ANSWER_MAX = 4095;

// The message-box flags (MB_FLAG_*) of the command's arguments: the button
// set of 13, 14, 15 (a later one given wins), the default button of 18 and
// the icon of 19; values outside their range add nothing.
uint32_t MessageBoxFlagsOf(bool okCancel, bool yesNo, bool yesNoCancel, int64_t defaultButton, int64_t icon);

// `text` cut to at most `max` bytes on a whole CP932 character.
std::string CutOnCharacter(std::string text, size_t max);

int32_t CmdMessageBox();

// Stores the handler in the command table.
void InstallAskCommand();
