// Error reporting: six-digit error numbers with their texts, the error
// dialog, plain message boxes.
#pragma once

#include <cstdarg>
#include <cstdint>

constexpr uint32_t ERROR_TEXT_MAX = 1024;

extern char g_errorTextBuffer[ERROR_TEXT_MAX];
extern char g_errorMessage[ERROR_TEXT_MAX];
extern const char* g_errorFile;
extern int32_t g_errorLine;
extern const char* g_errorDialogTitle;
extern uint8_t g_errorDialogShown;

// Called with every report after its text is formatted (tests record reports
// through it; null in a normal run).
extern void (*g_errorObserver)(uint32_t number, uint8_t fatal, const char* message);

// The text of an error number: a built-in text, the text from kte.kbc, or
// the internal-error text.
const char* GetErrorText(uint32_t number);

// fatal: 1 sets the quit flag, 0 leaves it as it is.
void ReportError(uint32_t number, uint8_t fatal);
void ReportErrorF(uint32_t number, uint8_t fatal, ...);
void ReportScriptError(uint32_t number, uint8_t fatal);
void ReportScriptErrorF(uint32_t number, uint8_t fatal, ...);
const char* FormatErrorText(uint32_t number, uint8_t fatal);
const char* FormatScriptErrorText(uint32_t number, uint8_t fatal);
void ShowErrorDialog(const char* text);

// A plain message box (no owner, system modal) with a printf-formatted text.
// A null caption shows the default title, an empty one an empty title.
void ShowErrorBox(const char* caption, const char* format, ...) __attribute__((format(printf, 2, 3)));
