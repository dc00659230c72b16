// The desktop's dialogs (GTK 3): the one-line input dialog, the multi-line
// text-edit dialog, the save-file and folder choosers. The only code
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
// Whether an open dialog or box ends now as closed another way: a quit
// signal (SIGTERM, SIGINT) arrived, or, unless the box outlives the quit
// flag (a fatal report's, shown while the program quits), the program was
// asked to quit (g_dialogQuitRequested).
bool DialogShouldEnd(bool outlivesQuit);
// After a modal box or dialog was answered: the main window is active again
// (WM_ACTIVATE), as the owner of a modal window is once it closes, and the
// window manager is asked to give it the focus back (openbox leaves the
// focus nowhere when a window of another connection goes), so the player's
// next click is the game's.
void ReturnToOwner();
// Set by the program: runs while a dialog is open, every 16 ms, so the
// engine's windows keep painting. Null: nothing.
extern void (*g_dialogModalPump)();

// Whether a dialog is open and has the keyboard focus. Main thread (from
// g_dialogModalPump); the tests wait for it before they type.
bool OpenDialogHasFocus();

// g_platform's real dialog entries.
int32_t ShowInputDialog(const InputDialogRequest& request, std::string* answer);
int32_t ShowTextEditDialog(const TextEditRequest& request, std::string* answer);
int32_t ShowSaveChooser(const ChooserRequest& request, std::string* path);
int32_t ShowFolderChooser(const ChooserRequest& request, std::string* path);

// The longest paths the choosers give, in bytes.
constexpr size_t SAVE_CHOOSER_PATH_MAX = 520;
constexpr size_t FOLDER_CHOOSER_PATH_MAX = 259;

// The engine form of a path a chooser gave (real, absolute, UTF-8): CP932
// with '\' separators; a folder loses its trailing separator (the root
// stays "\"). False when a character has no CP932 form or the result is
// longer than `max` bytes: the chooser then stays open.
bool ChooserEnginePath(std::string_view realPath, bool folder, size_t max, std::string* engine);

// A CP932 text with CR LF, lone CR or lone LF line breaks as the UTF-8 a
// text view holds (LF breaks), and back (CR LF breaks, CP932).
std::string EditTextToView(std::string_view cp932);
std::string EditTextFromView(std::string_view utf8);

// The glob that matches `pattern` ("*.png") without ASCII case
// ("*.[pP][nN][gG]").
std::string CaselessPattern(std::string_view pattern);

// Keeps of UTF-8 `text` what may go into a field that holds `held`
// characters: characters with a CP932 form, while the total stays within
// `limit` (0: none; a line break counts as two, the CR LF it becomes).
// Stops at the first character that does not fit; drops those without a
// CP932 form.
std::string FilterDialogInput(std::string_view text, int64_t held, int32_t limit);

// The characters of UTF-8 text as a field's limit counts them (a line
// break as two).
int64_t DialogTextLength(std::string_view text);
