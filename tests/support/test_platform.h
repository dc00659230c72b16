// Test doubles for the platform seams: a fake clock and sleep, a recording
// message-box sink, an error-report recorder and temporary folders.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

struct RecordedBox {
  std::string caption;  // CP932; "<null>" for a null caption
  std::string text;     // CP932
  uint32_t flags;
};

// A desktop dialog asked for: its kind ("input", "edit", "save", "folder"),
// texts (CP932: the caption or title, the message or the folder chooser's
// label, the initial text or start path), limit, the save chooser's filter
// ("name|pattern"), and the thread that showed it.
struct RecordedAsk {
  std::string kind;
  std::string caption, message, initial;
  int32_t limit;
  std::thread::id thread;
  std::string filter;
};
// What a dialog answers: its result and text (CP932).
struct AskAnswer {
  int32_t result;
  std::string text;
};

struct RecordedError {
  uint32_t number;
  uint8_t fatal;
  std::string message;  // CP932
};

struct RecordedDialog {
  std::string title;       // CP932
  std::string text;        // CP932, CR LF line breaks
  std::string scriptFile;  // "<null>" without a location
  int32_t scriptLine;
  int32_t editButton;  // ERROR_DIALOG_EDIT_*
};

// Installs the fake services for the life of the object and restores the
// real ones afterwards. The clock starts at `start` and moves only through
// sleeps and Advance.
struct FakePlatform {
  explicit FakePlatform(uint32_t start = 0x10000000u);
  ~FakePlatform();
  void Advance(uint32_t ms);

  std::vector<RecordedBox> boxes;
  std::vector<RecordedError> errors;
  int32_t nextBoxResult = MB_RESULT_OK;
  // The mouse position the cursor seam reports (desktop coordinates).
  int32_t cursorX = 960, cursorY = 540;

  // Error dialogs shown; each answers with the next of dialogResults
  // (IDC_KTE_EXIT once they are used up).
  std::vector<RecordedDialog> dialogs;
  std::vector<int32_t> dialogResults;
  // The text editor the desktop names (real path); empty: none.
  std::string textEditor;
  // Programs started (argument vectors) and what the start returns
  // (-1 with ENOENT unless set to 0).
  std::vector<std::vector<std::string>> processes;
  int32_t startResult = -1;
  // The local time the fake clock reports.
  PlatformLocalTime localTime{2024, 3, 5, 7, 8, 9, 0, 2};
  // The clipboard's text (UTF-8); clipboardHasText false: no text.
  std::string clipboard;
  bool clipboardHasText = false;
  // The desktop dialogs shown, and their answers in order (the text is the
  // typed text or the chosen engine path); with the queue empty a dialog
  // answers -1 (not created).
  std::vector<RecordedAsk> asks;
  std::deque<AskAnswer> askAnswers;
  // Observes each message box as it is shown (before it answers).
  void (*onBox)() = nullptr;
  // Boxes may come from other threads (the file reader).
  std::mutex recordLock;
};

extern FakePlatform* g_fakePlatform;

// Resets the error module's once-per-run state and the quit flag.
void ResetErrorState();

// A temporary folder removed with everything in it at the end of its scope.
struct TempFolder {
  TempFolder();
  ~TempFolder();
  std::string path;  // real path, no trailing '/'
  // Writes a file below the folder (relative UTF-8 path), creating folders.
  std::string Write(const std::string& relative, const std::string& bytes) const;
  std::string Write(const std::string& relative, const std::vector<uint8_t>& bytes) const;
};

std::string ReadRealFile(const std::string& path);

// prefix followed by the decimal number. GCC 12 at -O3 takes
// `"x" + std::to_string(n)` for an overlapping copy (-Wrestrict), so the
// tests build such names through this one function.
std::string Numbered(std::string_view prefix, int64_t n);
