// The platform layer: what the engine needs of the operating system, on Linux.
//
// Every service a test must control (clock, sleep, message boxes, process
// start, single-instance locks, desktop metrics, special folders, the program
// file) goes through the one table `g_platform`. Tests replace entries of the
// table; `PlatformResetServices` puts the real implementations back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Result values of message boxes, as the engine's callers compare them.
enum : int32_t {
  MB_RESULT_OK = 1,
  MB_RESULT_CANCEL = 2,
  MB_RESULT_YES = 6,
  MB_RESULT_NO = 7,
};

// Flags of a message box request (the button set and the icon).
enum : uint32_t {
  MB_FLAG_OK = 0x0,
  MB_FLAG_OKCANCEL = 0x1,
  MB_FLAG_YESNOCANCEL = 0x3,
  MB_FLAG_YESNO = 0x4,
  MB_FLAG_ICONERROR = 0x10,
  MB_FLAG_ICONQUESTION = 0x20,
  MB_FLAG_ICONWARNING = 0x30,
  MB_FLAG_ICONINFO = 0x40,
  MB_FLAG_DEFBUTTON2 = 0x100,  // the second button has the focus first
  MB_FLAG_DEFBUTTON3 = 0x200,  // the third; past the last button: the first
  MB_FLAG_SYSTEMMODAL = 0x1000,
  // The program's own: a fatal report's box, shown while the program quits
  // (the report has set the quit flag) and ended only by a quit signal.
  MB_FLAG_FATAL = 0x80000000,
};

// Special folders the engine asks for.
enum : int32_t {
  SPECIAL_FOLDER_APPDATA = 0,    // $XDG_DATA_HOME, default ~/.local/share
  SPECIAL_FOLDER_DOCUMENTS = 1,  // the XDG documents folder, default ~/Documents
  SPECIAL_FOLDER_CONFIG = 2,     // $XDG_CONFIG_HOME, default ~/.config
};

// The state of the edit button of the error dialog.
enum : int32_t {
  ERROR_DIALOG_EDIT_NONE = 0,     // no edit button (not in script debug mode)
  ERROR_DIALOG_EDIT_GREYED = 1,   // shown but disabled (no script location)
  ERROR_DIALOG_EDIT_DEFAULT = 2,  // enabled, the default button
};

// What the error dialog shows. Texts are CP932.
struct ErrorDialogRequest {
  const char* title;
  const char* text;        // line breaks as CR LF
  const char* scriptFile;  // null without a script location
  int32_t scriptLine;
  int32_t editButton;      // ERROR_DIALOG_EDIT_*
};

// What the one-line input dialog shows. Texts are CP932.
struct InputDialogRequest {
  const char* caption;
  const char* message;  // shown centred above the field
  const char* initial;  // the field's text at the start, selected
  int32_t limit;        // the most characters typing and pasting may leave; 0 none
};

// What the multi-line text-edit dialog shows. Texts are CP932.
struct TextEditRequest {
  const char* caption;
  const char* initial;  // CR LF, a lone CR or a lone LF are line breaks
  int32_t limit;        // as InputDialogRequest's (a line break counts two)
};

// What a file or folder chooser shows. Texts are CP932; paths engine paths
// (CP932, '\'-separated, relative ones from the current folder).
struct ChooserRequest {
  const char* title;
  const char* label;        // the folder chooser's text above its list; may be null
  const char* filterName;   // the save chooser's filter ("PNG File(*.png)"); null: none
  const char* pattern;      // its pattern ("*.png"), matched without case
  const char* start;        // save: the file proposed (its folder and name);
                            // folder: the folder shown first
};

// Results of the text-edit dialog and the choosers.
enum : int32_t {
  DIALOG_NOT_CREATED = -1,
  DIALOG_CANCELLED = 0,
  DIALOG_OK = 1,
};

// Local calendar time.
struct PlatformLocalTime {
  int32_t year, month, day;  // month 1..12
  int32_t hour, minute, second, milliseconds;
  int32_t dayOfWeek;  // 0 = Sunday
};

struct PlatformServices {
  // Milliseconds since boot, truncated to 32 bits (wraps like timeGetTime).
  uint32_t (*timeGetTime)();
  // Sleeps the calling thread.
  void (*sleep)(uint32_t ms);
  // Shows a modal message box on the calling thread. Caption and text are
  // CP932; a null caption shows the default title. Returns an MB_RESULT_*.
  int32_t (*messageBox)(const char* caption, const char* text, uint32_t flags);
  // Starts a program with an argument vector (UTF-8, never through a shell)
  // in the given working folder (null: the current one). Returns 0 and the
  // process id, or -1 with errno set.
  int32_t (*startProcess)(const char* const* argv, const char* workDirUtf8, int32_t* pidOut);
  // The size of the desktop in pixels.
  void (*desktopSize)(int32_t* width, int32_t* height);
  // Processors available to this process.
  uint32_t (*processorCount)();
  // A special folder as a real (UTF-8) path without a trailing '/'; returns
  // false when there is none.
  bool (*specialFolder)(int32_t kind, char* out, size_t cap);
  // The real (UTF-8) path of the running program file.
  bool (*programFile)(char* out, size_t cap);
  // Shows the error dialog modally on the calling thread and returns the
  // button pressed: IDC_KTE_EDIT (the caller acts and shows it again) or
  // IDC_KTE_EXIT (res/kte_dialog.h).
  int32_t (*errorDialog)(const ErrorDialogRequest* request);
  // The program the desktop opens plain text files with (the default
  // handler of text/plain), as a real (UTF-8) path; false when none.
  bool (*textEditor)(char* out, size_t cap);
  // The local calendar time now.
  void (*localTime)(PlatformLocalTime* out);
  // The mouse position in desktop coordinates (the centre of the desktop
  // when it cannot be had).
  void (*cursorPosition)(int32_t* x, int32_t* y);
  // A named mutex shared by every process of this user (a lock file held with
  // flock; a crashed holder leaves nothing behind). Returns 0 with *handle set
  // when this process now holds it, 1 when another live process holds it,
  // -1 when it cannot be made. The name is CP932 of any length.
  int32_t (*openNamedMutex)(const char* name, int32_t* handle);
  // Releases and closes a mutex from openNamedMutex.
  void (*closeNamedMutex)(int32_t handle);
  // Brings forward the top-level window whose class (X11 WM_CLASS) is the
  // given CP932 text, restoring it when minimised. Returns 1 when a window
  // was found; 0 when none was (also with no display).
  int32_t (*activateWindowByClass)(const char* windowClass);
  // The desktop of the first display: size, bits per pixel and refresh rate
  // in Hz (0 when unknown).
  void (*desktopMode)(int32_t* width, int32_t* height, int32_t* bpp, int32_t* refreshHz);
  // The Windows build number the engine's OS code is taken from; 0 on Linux,
  // which has none.
  uint32_t (*osBuildNumber)();
  // Whether a process started by startProcess has ended: a poll, never a
  // wait. An ended process is reaped; one that is not our child counts as
  // ended.
  bool (*processEnded)(int32_t pid);
  // Ends a process started by startProcess: SIGTERM, up to `graceMs` for it
  // to go, then SIGKILL. Returns once it is gone and reaped.
  void (*endProcess)(int32_t pid, uint32_t graceMs);
  // The steps of replacing a file (platform/fs.h): write(2), fsync(2) and
  // rename(2), with their results and errno. Tests fail them to show that an
  // interrupted save leaves the old file whole.
  int64_t (*fileWrite)(int fd, const void* data, size_t n);
  int32_t (*fileSync)(int fd);
  int32_t (*fileRename)(const char* from, const char* to);
  // How many threads of the machine are runnable now, the caller included
  // (the fourth field of /proc/loadavg); -1 when unknown. The drawing pool
  // reads it to see whether other work holds every processor.
  int32_t (*runnableThreads)();
  // The desktop clipboard's text (UTF-8), put and read on the main thread.
  // Put returns false when it failed; get returns false when the clipboard
  // holds no text (an empty text counts as none).
  bool (*clipboardPut)(const char* utf8);
  bool (*clipboardGet)(std::string* utf8);
  // The program the desktop opens a file with: the file's type from
  // `xdg-mime query filetype`, its default handler from `xdg-mime query
  // default`, and that desktop entry's program found on PATH, as a real
  // (UTF-8) path. The file is a real absolute path. False when there is none.
  bool (*associatedProgram)(const char* fileUtf8, char* out, size_t cap);
  // Shows the one-line input dialog modally on the main thread; it can be
  // left only with its OK button. Returns 1 with the text (CP932) in
  // *answer, or -1 when no dialog could be made (no display, dialogs off),
  // with a line on stderr.
  int32_t (*inputDialog)(const InputDialogRequest& request, std::string* answer);
  // The multi-line text-edit dialog (OK, Cancel; Escape cancels, no close
  // button): DIALOG_OK with the text (CP932, CR LF line breaks) in *answer,
  // DIALOG_CANCELLED, or DIALOG_NOT_CREATED with a line on stderr.
  int32_t (*textEditDialog)(const TextEditRequest& request, std::string* answer);
  // The save-file chooser: DIALOG_OK with the chosen file's absolute engine
  // path (at most 520 bytes) in *path; new names are accepted and an
  // existing file is replaced only after a question. DIALOG_CANCELLED,
  // DIALOG_NOT_CREATED as above.
  int32_t (*saveChooser)(const ChooserRequest& request, std::string* path);
  // The folder chooser: DIALOG_OK with the chosen folder's absolute engine
  // path without a trailing '\' (the root is "\"; at most 259 bytes).
  int32_t (*folderChooser)(const ChooserRequest& request, std::string* path);
  // Hands a URL (UTF-8) to the desktop's web browser: the desktop entry
  // that handles x-scheme-handler/http by default (`xdg-mime query
  // default`), its Exec line with the URL in place of its %u (%U, %f, %F)
  // or after it, else `x-www-browser` on PATH; started through
  // startProcess, never through a shell. Returns 0 and the process id, or
  // -1 when there is no browser or it did not start.
  int32_t (*openUrl)(const char* urlUtf8, int32_t* pidOut);
};

extern PlatformServices g_platform;

// Puts the real implementations back into `g_platform`.
void PlatformResetServices();

// Whether a dialog may open: a display, and dialogs not turned off
// (KESTREL_NO_DIALOGS set).
bool CanShowDialogs();

// Convenience wrappers over the table.
inline uint32_t timeGetTime() { return g_platform.timeGetTime(); }
inline void SleepMs(uint32_t ms) { g_platform.sleep(ms); }

// The full path of a program found in a folder of PATH (a name with a '/'
// is taken as it is); "" when none is executable.
std::string FindProgramOnPath(const std::string& program);
// Whether the program runs with the administrator's rights (user id 0).
bool RunningAsAdministrator();
