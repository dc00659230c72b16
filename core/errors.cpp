/*
 * Holds the engine's error texts and makes its reports. Texts come from built-in CP932 strings and
 * from kte.kbc, whose texts stay inside the loaded file data. A report takes its text by number
 * through GetErrorText, or an override. It puts the script location in front when asked and fills
 * the text's conversions from typed arguments through FormatErrorArgs. It then counts the report,
 * hands it to the observer, logs it to debuglog.txt within a byte budget, and shows it in the
 * once-only error dialog or prints it to stderr. The dialog's edit button starts a text editor at
 * the script line, with arguments taken from a per-editor template table.
 */
#include "core/errors.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/settings.h"
#include "core/texts.h"
#include "platform/fs.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "res/kte_dialog.h"

// Parallel to g_errorTexts: slot i holds the number whose text is g_errorTexts[i]; only the first
// g_errorCount slots are searched.
uint32_t g_errorIds[ERROR_TEXT_SLOTS];
const char* g_errorTexts[ERROR_TEXT_SLOTS];
uint32_t g_errorCount = 0;

// The location block (g_errorPrefixLength bytes), then the unformatted text; Report builds
// g_errorMessage from it, and the next report overwrites both.
char g_errorTextBuffer[ERROR_TEXT_MAX];
char g_errorMessage[ERROR_TEXT_MAX];
const char* g_errorFile = nullptr;
// 1 is the value left when a report has no script location; the dialog's edit button is greyed
// then, because g_errorFile is null.
int32_t g_errorLine = 1;
const char* g_errorDialogTitle = "Kestrel Debug Info.";
const char* g_errorDialogText = "";
// Set by the first ShowErrorDialog; nothing in this file clears it, so a later report's dialog is
// not shown.
std::atomic<uint8_t> g_errorDialogShown{0};
std::atomic<uint8_t> g_fatalErrorReported{0};
std::atomic<uint32_t> g_errorReportCount{0};
// The first debug-log write of the run adds the dated header and may delete the old file first; it
// then clears this flag.
uint8_t g_debugLogFirstWrite = 1;
void (*g_errorObserver)(uint32_t, uint8_t, const char*) = nullptr;
bool (*g_scriptLocationHook)(const char**, int32_t*) = nullptr;
void (*g_showCursorForDialog)() = nullptr;

namespace {

struct BuiltInText {
  uint32_t number;
  const char* text;
};

// The notice of the libraries this program links (error 100000, shown by
// the "/info" switch).
using core_text::kLibraryNotice;

// Texts that never come from kte.kbc (CP932 bytes).
const BuiltInText kBuiltInTexts[] = {
    {100000, kLibraryNotice},
    {100010, core_text::kText100010},
    {104010, core_text::kText104010},
    {104030, core_text::kText104030},
    {104060, core_text::kText104060},
    {104100, core_text::kText104100},
    {104110, core_text::kText104110},
    {104111, core_text::kText104111},
    {104120, core_text::kText104120},
    {104130, core_text::kText104130},
    {104140, core_text::kText104140},
    {104150, core_text::kText104150},
    {106010, core_text::kText106010},
    {900040, core_text::kText900040},
    {901040, core_text::kText901040},
};

using core_text::kUnknownErrorText;

using core_text::kErrorNumberLabel;

using core_text::kLocationFormat;

// The loaded kte.kbc; the texts point into it.
std::unique_ptr<uint8_t[]> g_errorFileData;
// Length of the location block at the start of g_errorTextBuffer.
size_t g_errorPrefixLength = 0;

// Every text slot starts as the empty string.
const bool kTextSlotsReady = [] {
  // Runs during static initialisation, so GetErrorText never meets a null slot before
  // LoadErrorTexts.
  for (const char*& t : g_errorTexts) t = "";
  return true;
}();

// Cuts a text at `n` bytes without leaving half a double-byte character
// (a lead byte whose trail byte does not fit is dropped).
size_t SjisCutLength(const char* s, size_t n) {
  // Example: n = 3 over lead, trail, lead, trail gives 2; the second pair would need bytes 2..3,
  // so it is dropped whole.
  size_t i = 0;
  while (i < n) {
    size_t step = IsSjisLead(s[i]) ? 2 : 1;
    if (i + step > n) break;
    i += step;
  }
  return i;
}

// Appends text to a bounded buffer holding `len` bytes; returns the new length.
size_t AppendBounded(char* dst, size_t cap, size_t len, const char* src) {
  // Requires len < cap; the room is cap - 1 - len, so with cap 8 and len 5 at most 2 bytes are
  // added before the terminator.
  size_t n = SjisCutLength(src, strnlen(src, cap - 1 - len));
  memcpy(dst + len, src, n);
  len += n;
  dst[len] = 0;
  return len;
}

}  // namespace

// Layout read here: a count at byte 8, then from byte 16 records of a 4-byte number and a
// NUL-ended text, both in native byte order. Returns -1 when the file does not load, and the old
// table stays then; returns 0 otherwise, even for a file too short to hold any records.
int32_t LoadErrorTexts() {
  FileLocation loc;
  if (LoadFileData(loc, "ktbin\\kte.kbc", 1, 1) != 0) return -1;
  FreeErrorTexts();
  g_errorFileData = std::move(loc.data);
  const uint8_t* data = g_errorFileData.get();
  uint32_t size = loc.size;
  if (size < 16) return 0;
  uint32_t n;
  memcpy(&n, data + 8, 4);
  uint32_t pos = 16;
  uint32_t count = 0;
  // Records beyond the table, and a record whose text has no NUL before the
  // end of the file, are left out.
  while (count < n && count < ERROR_TEXT_SLOTS && size - pos >= 5) {
    uint32_t id;
    memcpy(&id, data + pos, 4);
    const char* text = reinterpret_cast<const char*>(data + pos + 4);
    const void* nul = memchr(text, 0, size - pos - 4);
    if (!nul) break;
    g_errorIds[count] = id;
    g_errorTexts[count] = text;
    ++count;
    // The next record starts just after this text's NUL. That NUL lies inside the file, so pos
    // never passes size.
    pos = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - data) + 1;
  }
  g_errorCount = count;
  return 0;
}

void FreeErrorTexts() {
  for (uint32_t i = 0; i < ERROR_TEXT_SLOTS; ++i) {
    g_errorIds[i] = 0;
    g_errorTexts[i] = "";
  }
  g_errorCount = 0;
  g_errorFileData.reset();
}

// Built-in texts are searched first, so they win over a kte.kbc record with the same number.
const char* GetErrorText(uint32_t number) {
  for (const BuiltInText& t : kBuiltInTexts) {
    if (t.number == number) return t.text;
  }
  for (uint32_t i = 0; i < g_errorCount && i < ERROR_TEXT_SLOTS; ++i) {
    if (g_errorIds[i] == number && g_errorTexts[i]) return g_errorTexts[i];
  }
  // The text is later used as a format: the number is written as digits, so
  // it adds no conversion.
  thread_local char numbered[sizeof kUnknownErrorText + 32];
  // The buffer is per thread, and the next unknown number on this thread overwrites it.
  snprintf(numbered, sizeof numbered, "%s\n[%s] %u", kUnknownErrorText, kErrorNumberLabel, number);
  return numbered;
}

namespace {

bool IsConversionFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Reads a width or precision: digits, or '*' taking an integer argument.
// Returns false when '*' has no integer argument.
bool ReadCount(const char*& p, std::span<const ErrorArg> args, size_t& next, bool& present, int64_t& value) {
  present = false;
  value = 0;
  if (*p == '*') {
    ++p;
    if (next >= args.size()) return false;
    const ErrorArg& a = args[next++];
    if (a.kind == ErrorArg::SIGNED) {
      value = a.i;
    } else if (a.kind == ErrorArg::UNSIGNED) {
      value = static_cast<int64_t>(a.u & 0x7FFFFFFF);
    } else {
      return false;
    }
    present = true;
    return true;
  }
  while (*p >= '0' && *p <= '9') {
    if (value < 100000) value = value * 10 + (*p - '0');
    present = true;
    ++p;
  }
  return true;
}

}  // namespace

// A printf subset driven by typed arguments. Each conversion is rebuilt as a one-conversion format
// and given the C type it names, so a text's conversion never reads an argument of another type.
// Returns the bytes written; the output is always NUL-ended when cap is non-zero.
size_t FormatErrorArgs(char* out, size_t cap, const char* format, std::span<const ErrorArg> args) {
  if (cap == 0) return 0;
  size_t len = 0;
  size_t next = 0;
  out[0] = 0;
  auto put = [&](const char* s, size_t n) {
    size_t room = cap - 1 - len;
    if (n > room) n = room;
    memcpy(out + len, s, n);
    len += n;
    out[len] = 0;
  };
  const char* p = format ? format : "";
  // Stops as soon as the output is full; the rest of the format is not looked at.
  while (*p && len < cap - 1) {
    if (*p != '%') {
      const char* start = p;
      while (*p && *p != '%') ++p;
      put(start, static_cast<size_t>(p - start));
      continue;
    }
    if (p[1] == '%') {
      put("%", 1);
      p += 2;
      continue;
    }
    // The conversion's start is kept so that it can be copied as written when no argument fits it.
    const char* start = p++;
    char flags[8];
    size_t nflags = 0;
    while (IsConversionFlag(*p)) {
      // Flags past seven are read over but dropped; they would not fit the buffer.
      if (nflags < sizeof flags - 1) flags[nflags++] = *p;
      ++p;
    }
    flags[nflags] = 0;
    bool ok = true;
    bool hasWidth = false, hasPrecision = false;
    int64_t width = 0, precision = 0;
    ok = ReadCount(p, args, next, hasWidth, width) && ok;
    if (*p == '.') {
      ++p;
      ok = ReadCount(p, args, next, hasPrecision, precision) && ok;
      // A '.' with no digits counts as precision 0, as in printf, and so writes ".0" into the
      // piece's format.
      hasPrecision = true;
    }
    // Length modifiers decide how many bits of an integer the conversion
    // takes, as printf would.
    int bits = 32;
    if (p[0] == 'h' && p[1] == 'h') {
      bits = 8;
      p += 2;
    } else if (p[0] == 'l' && p[1] == 'l') {
      bits = 64;
      p += 2;
    } else if (*p == 'h') {
      bits = 16;
      ++p;
    } else if (*p == 'l' || *p == 'j' || *p == 'z' || *p == 't' || *p == 'q') {
      bits = 64;
      ++p;
    } else if (*p == 'L') {
      ++p;
    }
    char conv = *p;
    // At the end of the format conv is NUL and p stays on it, so the outer loop ends.
    if (conv) ++p;
    const ErrorArg* a = next < args.size() ? &args[next] : nullptr;
    // Widths and precisions are clamped to ±4096, so most pieces fit in piece[4200]. The rebuilt
    // format, at most "%" + 7 flags + "-4096.4096" + "ll" + a letter, fits in 48 bytes.
    if (width > 4096) width = 4096;
    if (width < -4096) width = -4096;
    if (precision > 4096) precision = 4096;
    char pieceFormat[48];
    int pieceFormatLen = snprintf(pieceFormat, sizeof pieceFormat, "%%%s", flags);
    if (hasWidth) pieceFormatLen += snprintf(pieceFormat + pieceFormatLen, sizeof pieceFormat - static_cast<size_t>(pieceFormatLen), "%d", static_cast<int>(width));
    if (hasPrecision && precision >= 0) {  // a negative precision counts as none
      pieceFormatLen += snprintf(pieceFormat + pieceFormatLen, sizeof pieceFormat - static_cast<size_t>(pieceFormatLen), ".%d",
                          static_cast<int>(precision));
    }
    char piece[4200];
    int written = -1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    if (ok && a) {
      switch (conv) {
        case 'd':
        case 'i':
          if (a->kind == ErrorArg::SIGNED || a->kind == ErrorArg::UNSIGNED) {
            uint64_t raw = a->kind == ErrorArg::SIGNED ? static_cast<uint64_t>(a->i) : a->u;
            // The value is cut to the modifier's width and then sign-extended. For example %hhd of
            // 300 prints 44, and %d of the unsigned 0xFFFFFFFF prints -1.
            int64_t v = bits == 8    ? static_cast<int8_t>(raw)
                        : bits == 16 ? static_cast<int16_t>(raw)
                        : bits == 32 ? static_cast<int32_t>(raw)
                                     : static_cast<int64_t>(raw);
            snprintf(pieceFormat + pieceFormatLen, sizeof pieceFormat - static_cast<size_t>(pieceFormatLen), "lld");
            written = snprintf(piece, sizeof piece, pieceFormat, static_cast<long long>(v));
          }
          break;
        case 'u':
        case 'x':
        case 'X':
        case 'o':
          if (a->kind == ErrorArg::SIGNED || a->kind == ErrorArg::UNSIGNED) {
            uint64_t raw = a->kind == ErrorArg::SIGNED ? static_cast<uint64_t>(a->i) : a->u;
            // Unsigned conversions zero-extend instead: %hx of the signed -1 prints ffff.
            uint64_t v = bits == 8    ? static_cast<uint8_t>(raw)
                         : bits == 16 ? static_cast<uint16_t>(raw)
                         : bits == 32 ? static_cast<uint32_t>(raw)
                                      : raw;
            snprintf(pieceFormat + pieceFormatLen, sizeof pieceFormat - static_cast<size_t>(pieceFormatLen), "ll%c", conv);
            written = snprintf(piece, sizeof piece, pieceFormat, static_cast<unsigned long long>(v));
          }
          break;
        case 'c':
          if (a->kind == ErrorArg::SIGNED || a->kind == ErrorArg::UNSIGNED) {
            // %c prints the low byte of the integer.
            int v = static_cast<unsigned char>(a->kind == ErrorArg::SIGNED ? a->i : static_cast<int64_t>(a->u));
            snprintf(pieceFormat + pieceFormatLen, sizeof pieceFormat - static_cast<size_t>(pieceFormatLen), "c");
            written = snprintf(piece, sizeof piece, pieceFormat, v);
          }
          break;
        case 's':
          if (a->kind == ErrorArg::STRING) {
            snprintf(pieceFormat + pieceFormatLen, sizeof pieceFormat - static_cast<size_t>(pieceFormatLen), "s");
            // A null string argument prints "(null)" rather than being passed to snprintf.
            written = snprintf(piece, sizeof piece, pieceFormat, a->p ? static_cast<const char*>(a->p) : "(null)");
          }
          break;
        case 'p':
          if (a->kind == ErrorArg::POINTER || a->kind == ErrorArg::STRING) {
            snprintf(pieceFormat + pieceFormatLen, sizeof pieceFormat - static_cast<size_t>(pieceFormatLen), "p");
            written = snprintf(piece, sizeof piece, pieceFormat, a->p);
          }
          break;
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
        case 'a':
        case 'A':
          if (a->kind == ErrorArg::FLOAT) {
            snprintf(pieceFormat + pieceFormatLen, sizeof pieceFormat - static_cast<size_t>(pieceFormatLen), "%c", conv);
            written = snprintf(piece, sizeof piece, pieceFormat, a->d);
          }
          break;
        default:
          break;
      }
    }
#pragma GCC diagnostic pop
    if (written >= 0) {
      // snprintf returns the untruncated length, so the copy is capped at what piece holds.
      put(piece, std::min(static_cast<size_t>(written), sizeof piece - 1));
    } else {
      // No fitting argument: the conversion stays as written (its argument,
      // when there is one, is passed over so the next ones stay in place).
      put(start, static_cast<size_t>(p - start));
    }
    if (a && ok) ++next;
  }
  return len;
}

namespace {

// The text a report shows in place of its number's text, for the report
// being made on this thread; null: the number's own.
thread_local const char* t_reportText = nullptr;

const char* ReportText(uint32_t number) { return t_reportText ? t_reportText : GetErrorText(number); }

}  // namespace

// Clears any location left from an earlier report, so the dialog gets no script file. A fatal
// report (fatal == 1) also sets the quit flag. The returned buffer is shared and is overwritten by
// the next report.
const char* FormatErrorText(uint32_t number, uint8_t fatal) {
  g_errorFile = nullptr;
  g_errorLine = 1;
  g_errorPrefixLength = 0;
  g_errorTextBuffer[0] = 0;
  AppendBounded(g_errorTextBuffer, ERROR_TEXT_MAX, 0, ReportText(number));
  if (fatal == 1) {
    g_fatalErrorReported.store(1);
    g_quit.store(1);
  }
  return g_errorTextBuffer;
}

const char* FormatScriptErrorText(uint32_t number, uint8_t fatal) {
  g_errorFile = nullptr;
  g_errorLine = 1;
  g_errorPrefixLength = 0;
  g_errorTextBuffer[0] = 0;
  const char* text = ReportText(number);
  const char* file = nullptr;
  int32_t line = 1;
  // With no hook, a hook that answers false, or a null file, the report has no location and takes
  // the plain path.
  if (g_scriptLocationHook && g_scriptLocationHook(&file, &line) && file) {
    // The file name is an argument of the location format, never a format.
    int n = snprintf(g_errorTextBuffer, ERROR_TEXT_MAX, kLocationFormat, file, static_cast<int>(line));
    // snprintf may return more than it wrote when truncated, so the length is clamped to the
    // buffer before the double-byte cut.
    size_t len = n < 0 ? 0 : std::min(static_cast<size_t>(n), static_cast<size_t>(ERROR_TEXT_MAX - 1));
    len = SjisCutLength(g_errorTextBuffer, len);
    g_errorTextBuffer[len] = 0;
    // Recording the prefix length keeps the file name out of the text that FormatErrorArgs
    // formats.
    g_errorPrefixLength = len;
    AppendBounded(g_errorTextBuffer, ERROR_TEXT_MAX, len, text);
    g_errorFile = file;
    g_errorLine = line;
  } else {
    AppendBounded(g_errorTextBuffer, ERROR_TEXT_MAX, 0, text);
  }
  if (fatal == 1) {
    g_fatalErrorReported.store(1);
    g_quit.store(1);
  }
  return g_errorTextBuffer;
}

namespace {

// The order is: format the text, fill in the arguments, count the report, call the observer, log
// it, then show the dialog or print to stderr.
void Report(uint32_t number, uint8_t fatal, bool script, std::span<const ErrorArg> args, bool dialog) {
  if (script) {
    FormatScriptErrorText(number, fatal);
  } else {
    FormatErrorText(number, fatal);
  }
  // The location block is copied as it is; only the error text is formatted
  // with the arguments.
  size_t len = g_errorPrefixLength;
  memcpy(g_errorMessage, g_errorTextBuffer, len);
  g_errorMessage[len] = 0;
  // The arguments fill only the room left after the location block.
  len += FormatErrorArgs(g_errorMessage + len, ERROR_TEXT_MAX - len, g_errorTextBuffer + g_errorPrefixLength, args);
  // A piece or text cut by the buffer end may end on a lead byte, so the message is cut again.
  len = SjisCutLength(g_errorMessage, len);
  g_errorMessage[len] = 0;
  g_errorReportCount.fetch_add(1);
  if (g_errorObserver) g_errorObserver(number, fatal, g_errorMessage);
  LogErrorReport(g_errorMessage);
  if (dialog) {
    ShowErrorDialog(g_errorMessage);
  } else {
    // The message is CP932, so it is converted to UTF-8 for the terminal.
    fprintf(stderr, "kestrel: %s\n", Cp932ToUtf8Lossy(g_errorMessage).c_str());
  }
  // A fatal report of another thread ends a main loop that waits through a
  // still screen.
  if (fatal == 1) WakeOutsideWait();
}

}  // namespace

void ReportErrorArgs(uint32_t number, uint8_t fatal, bool script, std::span<const ErrorArg> args) {
  Report(number, fatal, script, args, true);
}

void ReportErrorTextArgs(uint32_t number, uint8_t fatal, bool script, const char* text,
                         std::span<const ErrorArg> args) {
  // The override is per thread and is cleared after the report, so reports on other threads still
  // use their numbers' texts.
  t_reportText = text;
  Report(number, fatal, script, args, true);
  t_reportText = nullptr;
}

void ReportErrorTextArgsWithoutDialog(uint32_t number, uint8_t fatal, const char* text,
                                      std::span<const ErrorArg> args) {
  t_reportText = text;
  Report(number, fatal, false, args, false);
  t_reportText = nullptr;
}

void ShowErrorDialog(const char* text) {
  // The exchange lets only the first caller through; every later call returns at once, and the
  // dialog is shown no more than once per run.
  if (g_errorDialogShown.exchange(1) != 0) return;
  if (g_showCursorForDialog) g_showCursorForDialog();
  g_errorDialogText = text ? text : "";
  char crlf[ERROR_DIALOG_TEXT_MAX];
  // The dialog takes CR LF line ends, so each '\n' becomes "\r\n" in a copy.
  SetDialogTextCrLf(crlf, sizeof crlf, g_errorDialogText);
  ErrorDialogRequest request{};
  request.title = g_errorDialogTitle;
  request.text = crlf;
  request.scriptFile = g_errorFile;
  request.scriptLine = g_errorLine;
  // The edit button appears only in script debug mode, and it is greyed when the report has no
  // script file.
  if (g_scriptDebugMode != 1) {
    request.editButton = ERROR_DIALOG_EDIT_NONE;
  } else if (!g_errorFile) {
    request.editButton = ERROR_DIALOG_EDIT_GREYED;
  } else {
    request.editButton = ERROR_DIALOG_EDIT_DEFAULT;
  }
  // Edit leaves the dialog open so the user can still pick exit; any other button runs the exit
  // command and returns.
  for (;;) {
    int32_t pressed = g_platform.errorDialog(&request);
    if (pressed == IDC_KTE_EDIT) {
      // A missing or greyed edit button does nothing; the dialog stays.
      if (request.editButton == ERROR_DIALOG_EDIT_DEFAULT) ErrorDialogProc(IDC_KTE_EDIT);
      continue;
    }
    ErrorDialogProc(IDC_KTE_EXIT);
    break;
  }
}

// Parameter templates by editor file name: %c stands for a double quote, %s for the file path, %d
// for the line.
const EditorCommand g_editorCommands[17] = {
    {"apsaly.exe", " /j%d %s"},
    {"EmEditor.exe", " %c%s%c /l %d"},
    {"Ginnie.exe", " %c%s%c /r%d"},
    {"GinnieFE.exe", " %c%s%c /r%d"},
    {"Jcref.exe", " %c%s%c /r%d"},
    {"JmEdit2.exe", " %c%s%c/%d"},
    {"K2Editor.exe", " %s /j%d"},
    {"MIW.exe", " %c%s+%d%c"},
    {"oseditor2.exe", " /j%d %s"},
    {"otbedit.exe", " %s /r%d"},
    {"QXW32.exe", " -J%d %c%s%c"},
    {"tepa.exe", " /j%d %c%s%c"},
    {"TeraPad.exe", " /jl=%d %s"},
    {"whinny.exe", " %c%s/%d%c"},
    {"WZEDITOR.exe", " %s /j%d"},
    {"sakura.exe", " %c%s%c -Y=%d"},
    {"hidemaru.exe", " /j%d %c%s%c"},
};

namespace {

// Used for an editor that is not in the table: the path alone.
const char kOtherEditorParameters[] = " %s";

// Matches on the program's file name, ignoring case. For example "C:\Tools\TeraPad.exe" gives
// "TeraPad.exe" and so " /jl=%d %s". A name with no separator is compared as given.
const char* EditorParametersFor(const char* program) {
  char name[ENGINE_PATH_MAX];
  GetFileNamePart(name, sizeof name, program);
  const char* match = name[0] ? name : program;
  for (const EditorCommand& e : g_editorCommands) {
    if (SjisCompareNoCase(match, e.program) == 0) return e.parameters;
  }
  return kOtherEditorParameters;
}

// Fills one parameter template: %c a double quote (or nothing), %s the
// path, %d the line. Each row's arguments come in the order of its
// conversions, so this is what printf makes of the row.
std::string FillEditorTemplate(std::string_view tmpl, const char* path, int32_t line, bool quotes) {
  std::string out;
  for (size_t i = 0; i < tmpl.size(); ++i) {
    if (tmpl[i] == '%' && i + 1 < tmpl.size()) {
      char c = tmpl[++i];
      if (c == 'c') {
        if (quotes) out.push_back('"');
      } else if (c == 's') {
        out += path;
      } else if (c == 'd') {
        out += std::to_string(line);
      }
      continue;
    }
    out.push_back(tmpl[i]);
  }
  return out;
}

}  // namespace

// The same template as one command-line string, with quotes, cut to cap - 1 bytes.
void BuildEditorParameters(const char* program, const char* path, int32_t line, char* out, size_t cap) {
  if (cap == 0) return;
  std::string s = FillEditorTemplate(EditorParametersFor(program), path, line, true);
  size_t n = std::min(s.size(), cap - 1);
  memcpy(out, s.data(), n);
  out[n] = 0;
}

std::vector<std::string> BuildEditorArguments(const char* program, const char* path, int32_t line) {
  std::vector<std::string> args{program};
  std::string_view tmpl = EditorParametersFor(program);
  size_t i = 0;
  while (i < tmpl.size()) {
    while (i < tmpl.size() && tmpl[i] == ' ') ++i;
    size_t end = tmpl.find(' ', i);
    if (end == std::string_view::npos) end = tmpl.size();
    if (end > i) args.push_back(FillEditorTemplate(tmpl.substr(i, end - i), path, line, false));
    i = end;
  }
  return args;
}

namespace {

using core_text::kNoEditorText;
using core_text::kEditorStartFailedFormat;

}  // namespace

// Returns 0 only for exit; every other command returns 1. Edit without a script file does nothing.
int32_t ErrorDialogProc(int32_t command) {
  if (command == IDC_KTE_EXIT) return 0;
  if (command != IDC_KTE_EDIT || !g_errorFile) return 1;
  char enginePath[ENGINE_PATH_MAX * 2];
  // The script file name is relative to the program folder.
  snprintf(enginePath, sizeof enginePath, "%s%s", g_programFolder, g_errorFile);
  char program[4096] = {};
  if (!g_platform.textEditor(program, sizeof program) || !program[0]) {
    ShowErrorBox("", "%s", kNoEditorText);
    return 1;
  }
  std::string realPath;
  // A path that cannot be resolved ends the command without a message.
  if (!ResolveEnginePath(enginePath, realPath)) return 1;
  std::vector<std::string> args = BuildEditorArguments(program, realPath.c_str(), g_errorLine);
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  int32_t pid = 0;
  // A non-zero result from startProcess is a failed start; the editor's name is converted to CP932
  // for the box.
  if (g_platform.startProcess(argv.data(), nullptr, &pid) != 0) {
    ShowErrorBox("", kEditorStartFailedFormat, Utf8ToCp932Lossy(program).c_str());
  }
  return 1;
}

// Both the observer and the log get the text before the box is shown. The quit flag is set, and
// the waiting main loop woken, only after the box is closed.
void ReportFatalBox(uint32_t number, const char* caption, const char* text) {
  g_fatalErrorReported.store(1);
  if (g_errorObserver) g_errorObserver(number, 1, text);
  LogErrorReport(text);
  g_platform.messageBox(caption, text, MB_FLAG_OK | MB_FLAG_FATAL);
  g_quit.store(1);
  WakeOutsideWait();
}

// The text is cut at ERROR_TEXT_MAX - 1 bytes. Callers pass "%s" with a text so that the text is
// never read as a format.
void ShowErrorBox(const char* caption, const char* format, ...) {
  char buffer[ERROR_TEXT_MAX];
  va_list ap;
  va_start(ap, format);
  vsnprintf(buffer, sizeof buffer, format, ap);
  va_end(ap);
  g_platform.messageBox(caption, buffer, MB_FLAG_OK | MB_FLAG_SYSTEMMODAL);
}

namespace {

using core_text::kLogWarningFormat;

const char kLogRule[] = "//----------------------------------------------------------------------------";

}  // namespace

// Returns the bytes added, counting one newline per line. A budget of zero or less adds the
// warning line and then shows it in a box.
int32_t WriteDebugLog(const char* name, uint8_t deleteFirst, int32_t budget, const char* format, ...) {
  char line[DEBUG_LOG_LINE_MAX];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  char path[ENGINE_PATH_MAX * 2];
  snprintf(path, sizeof path, "%s\\%s", g_programFolder, name);
  char warning[ERROR_TEXT_MAX];
  warning[0] = 0;
  int32_t bytes = 0;
  {
    // The file and the first-write flag under the general lock; the warning
    // box is shown after it is released, so that a waiting box does not
    // hold up the threads that take the lock.
    EngineLockGuard guard(g_lockGeneral);
    if (g_debugLogFirstWrite) {
      // Deleting the old log happens only on the run's first write.
      if (deleteFirst) DeleteEngineFile(path);
      PlatformLocalTime t{};
      g_platform.localTime(&t);
      char header[256];
      // //■yy/mm/dd time=hh:mm:ss between two rules
      snprintf(header, sizeof header, core_text::kLogHeaderFormat, kLogRule,
               static_cast<int>(t.year % 100), static_cast<int>(t.month), static_cast<int>(t.day),
               static_cast<int>(t.hour), static_cast<int>(t.minute), static_cast<int>(t.second), kLogRule);
      AppendLogText(path, header);
      bytes += static_cast<int32_t>(strlen(header)) + 1;
      g_debugLogFirstWrite = 0;
    }
    AppendLogText(path, line);
    bytes += static_cast<int32_t>(strlen(line)) + 1;
    if (budget <= 0) {
      snprintf(warning, sizeof warning, kLogWarningFormat, name);
      AppendLogText(path, warning);
      bytes += static_cast<int32_t>(strlen(warning)) + 1;
    }
  }
  if (budget <= 0) ShowErrorBox("", "%s", warning);
  return bytes;
}

// s_loggedBytes is the running total of the bytes this run has logged; once it passes
// DEBUG_LOG_BUDGET, reports are no longer logged. Nothing is logged before the program folder is
// known.
void LogErrorReport(const char* message) {
  static std::atomic<int32_t> s_loggedBytes{0};
  if (g_programFolder[0] == 0) return;
  int32_t spent = s_loggedBytes.load();
  if (spent > DEBUG_LOG_BUDGET) return;
  s_loggedBytes.fetch_add(WriteDebugLog("debuglog.txt", 1, DEBUG_LOG_BUDGET - spent, "%s", message));
}

// Appends the text and one '\n' to the file under the general lock.
void AppendLogText(const char* path, const char* text) {
  EngineLockGuard guard(g_lockGeneral);
  size_t n = strlen(text);
  std::vector<uint8_t> bytes(text, text + n);
  bytes.push_back('\n');
  AppendEngineFile(path, bytes);
}

void DeleteDebugLogFile() {
  EngineLockGuard guard(g_lockGeneral);
  char path[ENGINE_PATH_MAX * 2];
  snprintf(path, sizeof path, "%s\\%s", g_programFolder, "debuglog.txt");
  DeleteEngineFile(path);
}

// A lead byte skips its trail byte, so a trail byte equal to '\' or '/' is not taken as a
// separator. Returns 0 with an empty result when there is no separator or nothing follows the last
// one. Example: "dir\x.txt" gives "x.txt".
int32_t GetFileNamePart(char* result, size_t cap, const char* path) {
  if (cap == 0) return 0;
  result[0] = 0;
  const char* afterSeparator = nullptr;
  for (const char* p = path; *p;) {
    if (IsSjisLead(*p) && p[1]) {
      p += 2;
      continue;
    }
    if (*p == '\\' || *p == '/') afterSeparator = p + 1;
    ++p;
  }
  if (!afterSeparator || !*afterSeparator) return 0;
  size_t n = SjisCutLength(afterSeparator, strnlen(afterSeparator, cap - 1));
  memcpy(result, afterSeparator, n);
  result[n] = 0;
  return 1;
}

// A '\n' whose "\r\n" does not fit ends the copy there. Example: "a\nb" becomes "a\r\nb", 4 bytes.
size_t SetDialogTextCrLf(char* out, size_t cap, const char* text) {
  if (cap == 0) return 0;
  size_t len = 0;
  for (const char* p = text; *p; ++p) {
    size_t need = *p == '\n' ? 2 : 1;
    if (len + need > cap - 1) break;
    if (*p == '\n') out[len++] = '\r';
    out[len++] = *p;
  }
  out[len] = 0;
  len = SjisCutLength(out, len);
  out[len] = 0;
  return len;
}
