// The desktop's dialogs (GTK 3): the one-line input dialog. The only code
// of the program that knows GTK. GTK starts with the first dialog, once;
// when it cannot (no display) or dialogs are off, every dialog answers as
// one that could not be made, with a line on stderr. All GTK calls run on
// the main thread: the entries hop there themselves.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

// Set by the program: true when the dialog should end as closed another way
// (the quit flag is set). Asked every 16 ms while a dialog is open.
extern bool (*g_dialogQuitRequested)();
// Set by the program: runs while a dialog is open, every 16 ms, so the
// engine's windows keep painting. Null: nothing.
extern void (*g_dialogModalPump)();

// Whether a dialog is open and has the keyboard focus. Main thread (from
// g_dialogModalPump); the tests wait for it before they type.
bool OpenDialogHasFocus();

// g_platform.inputDialog's real implementation.
int32_t ShowInputDialog(const InputDialogRequest& request, std::string* answer);

// Keeps of UTF-8 `text` what may go into a field that holds `held`
// characters: characters with a CP932 form, while the total stays within
// `limit` (0: none; a line break counts as two, the CR LF it becomes).
// Stops at the first character that does not fit; drops those without a
// CP932 form.
std::string FilterDialogInput(std::string_view text, int64_t held, int32_t limit);

// The characters of UTF-8 text as a field's limit counts them (a line
// break as two).
int64_t DialogTextLength(std::string_view text);
