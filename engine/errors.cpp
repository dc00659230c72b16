/*
 * Turns an error number into a report. The number picks a text from the built-in table, or the
 * internal-error text when no entry matches. FormatErrorText copies that text into
 * g_errorTextBuffer, resets the error file and line, and sets the quit flag when the report is
 * fatal. The Report functions then copy or printf-format that text into g_errorMessage and pass it
 * to the observer, and then to the dialog, which opens only for the first report. ShowErrorBox
 * formats its own text apart from all of this.
 */
#include "engine/errors.h"

#include <cstdio>
#include <cstring>

#include "engine/globals.h"
#include "platform/platform.h"

char g_errorTextBuffer[ERROR_TEXT_MAX];
char g_errorMessage[ERROR_TEXT_MAX];
const char* g_errorFile = nullptr;
int32_t g_errorLine = 1;
const char* g_errorDialogTitle = "Kestrel Debug Info.";
uint8_t g_errorDialogShown = 0;
void (*g_errorObserver)(uint32_t, uint8_t, const char*) = nullptr;

namespace {

// Pairs an error number with its fixed text; GetErrorText scans these entries in order and the
// first match wins.
struct BuiltInText {
  uint32_t number;
  const char* text;
};

// Texts that never come from kte.kbc (CP932 bytes).
const BuiltInText kBuiltInTexts[] = {
    {100010, "\x83\x81\x83\x82\x83\x8a\x95\x73\x91\xab\x82\xc5\x82\xb7\x81\x42"},  // メモリ不足です。
};

// Returned for every number that is not in kBuiltInTexts.
const char kUnknownErrorText[] =
    "[\x93\xe0\x95\x94\x83\x47\x83\x89\x81\x5b]\n\n"  // [内部エラー]
    "\x83\x47\x83\x89\x81\x5b\x95\xb6\x8e\x9a\x97\xf1\x82\xcc\x8e\x77\x92\xe8\x83\x7e\x83\x58\x82\xc5\x82\xb7"
    "\x81\x42\n"  // エラー文字列の指定ミスです。
    "\x83\x56\x83\x58\x83\x65\x83\x80\x8a\x4a\x94\xad\x8e\xd2\x82\xdc\x82\xc5\x82\xa8\x96\xe2\x82\xa2\x8d\x87"
    "\x82\xed\x82\xb9\x82\xad\x82\xbe\x82\xb3\x82\xa2\x81\x42";  // システム開発者までお問い合わせください。

// Copies at most ERROR_TEXT_MAX - 1 bytes and always ends with a NUL, so dst must hold
// ERROR_TEXT_MAX bytes; a 1500-byte src keeps only its first 1023 bytes.
void CopyBounded(char* dst, const char* src) {
  size_t n = strnlen(src, ERROR_TEXT_MAX - 1);
  memcpy(dst, src, n);
  dst[n] = 0;
}

// The observer sees the message before the dialog call, so a report is still recorded when
// ShowErrorDialog returns at once because a dialog was already shown.
void Finish(uint32_t number, uint8_t fatal) {
  if (g_errorObserver) g_errorObserver(number, fatal, g_errorMessage);
  ShowErrorDialog(g_errorMessage);
}

}  // namespace

const char* GetErrorText(uint32_t number) {
  for (const BuiltInText& t : kBuiltInTexts) {
    if (t.number == number) return t.text;
  }
  return kUnknownErrorText;
}

// Returns the shared buffer, so the text lasts only until the next call; any fatal value other
// than 1 leaves g_quit as it is.
const char* FormatErrorText(uint32_t number, uint8_t fatal) {
  g_errorFile = nullptr;
  g_errorLine = 1;
  CopyBounded(g_errorTextBuffer, GetErrorText(number));
  if (fatal == 1) g_quit.store(1);
  return g_errorTextBuffer;
}

const char* FormatScriptErrorText(uint32_t number, uint8_t fatal) { return FormatErrorText(number, fatal); }

void ReportError(uint32_t number, uint8_t fatal) {
  CopyBounded(g_errorMessage, FormatErrorText(number, fatal));
  Finish(number, fatal);
}

void ReportScriptError(uint32_t number, uint8_t fatal) {
  CopyBounded(g_errorMessage, FormatScriptErrorText(number, fatal));
  Finish(number, fatal);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void ReportErrorF(uint32_t number, uint8_t fatal, ...) {
  // The error text is used as the format string, so the extra arguments must match its
  // conversions; vsnprintf cuts the result at ERROR_TEXT_MAX - 1 bytes.
  const char* text = FormatErrorText(number, fatal);
  va_list ap;
  va_start(ap, fatal);
  vsnprintf(g_errorMessage, ERROR_TEXT_MAX, text, ap);
  va_end(ap);
  Finish(number, fatal);
}

void ReportScriptErrorF(uint32_t number, uint8_t fatal, ...) {
  const char* text = FormatScriptErrorText(number, fatal);
  va_list ap;
  va_start(ap, fatal);
  vsnprintf(g_errorMessage, ERROR_TEXT_MAX, text, ap);
  va_end(ap);
  Finish(number, fatal);
}
#pragma GCC diagnostic pop

void ShowErrorDialog(const char* text) {
  // Only the first report opens a dialog; nothing in this file clears the flag, so later reports
  // stop here.
  if (g_errorDialogShown) return;
  g_errorDialogShown = 1;
  g_platform.messageBox(g_errorDialogTitle, text, MB_FLAG_OK | MB_FLAG_ICONERROR);
}

void ShowErrorBox(const char* caption, const char* format, ...) {
  // Formats on the stack, so the text is cut at ERROR_TEXT_MAX - 1 bytes and the error-report
  // buffers are left untouched.
  char buffer[ERROR_TEXT_MAX];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  g_platform.messageBox(caption, buffer, MB_FLAG_OK | MB_FLAG_SYSTEMMODAL);
}
