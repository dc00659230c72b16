/*
 * Implements the clipboard, CSV and registry-read commands and registers them. Both CSV commands
 * use LoadCsvFile to read the named file whole into a FileLocation. The read command runs
 * ScanCsvFields over the data with CR LF appended and stores each kept field's text, cut by
 * CsvFieldText, into the target array. The count command scans the bytes as they are. Clipboard
 * text is converted between the script's CP932 and the platform's UTF-8, and registry keys have
 * '/' turned into '\' before the read.
 */
#include "gamedata/textio.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/oom.h"
#include "core/pack.h"
#include "gamedata/files.h"
#include "gamedata/regstore.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "script/cmd_common.h"
#include "script/runner.h"
#include "script/variables.h"

namespace {

constexpr uint8_t kCommandClipPut = 5;
constexpr uint8_t kCommandClipGet = 6;
constexpr uint8_t kCommandCsvRead = 7;
constexpr uint8_t kCommandCsvCount = 8;
constexpr uint8_t kCommandRegistryRead = 78;
constexpr uint32_t kErrNoMemory = 100010;
constexpr uint32_t kErrNotFound = 104060;
constexpr size_t kCsvNameMax = 260;
constexpr size_t kClipboardMax = 1024;

// The byte at i of the data followed by CR LF.
inline uint8_t ByteAt(std::span<const uint8_t> data, size_t i) {
  // Past the data come CR, then LF: with 10 bytes, index 10 gives '\r' and any later index '\n'.
  if (i < data.size()) return data[i];
  return i == data.size() ? '\r' : '\n';
}

// The bound target of argument `id`: variable and element.
struct Target {
  uint32_t var;
  int64_t element;
};
Target TargetOf(uint32_t id) {
  const uint32_t pos = ArgPosition(id);
  return {g_boundArgs.targetVar[pos], g_boundArgs.targetElement[pos]};
}

// The CSV file of argument 0 read whole (its name as read in `name`): 0, or
// -1 after the reader's report. The scan's offsets are 32-bit and count the
// CR LF appended, so a file too large for them is out of memory.
int32_t LoadCsvFile(FileLocation& loc, std::string& name) {
  name = NormaliseScriptPath(ArgText(0), false);
  // A name over 260 bytes is reported as not found, showing its first 260 bytes.
  if (name.size() > kCsvNameMax) {
    ReportErrorF(kErrNotFound, 1, name.substr(0, kCsvNameMax).c_str());
    return -1;
  }
  if (LoadFileData(loc, name, 1, 1) != 0) return -1;
  // Keeps the data plus its two appended bytes within 32-bit offsets; the data is freed before the
  // out-of-memory report.
  if (loc.size > UINT32_MAX - 2) {
    loc.data.reset();
    ReportOutOfMemory(name.c_str(), true);
    return -1;
  }
  return 0;
}

}  // namespace

// Counts each comma outside quotes, plus each line end that closes a line holding a byte other
// than space or tab. CR LF is one line end, a lone CR or LF one each, and a last line with no line
// end adds nothing: "a,b\r\n" counts 2, "a,b" counts 1 and " \r\n" counts 0.
int64_t CountCsvFields(std::span<const uint8_t> data) {
  int64_t count = 0;
  bool dq = false, sq = false, lineHasText = false;
  for (size_t i = 0; i < data.size();) {
    const uint8_t c = data[i];
    if (c == '\r' || c == '\n') {
      i += (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ? 2 : 1;
      if (lineHasText) ++count;
      lineHasText = false;
      // A double quote left open does not carry past the line end.
      dq = false;
      continue;
    }
    if (c == '"') dq = !dq;
    else if (c == '\'') sq = !sq;
    else if (c == ',' && !dq && !sq) ++count;
    if (c != ' ' && c != '\t') lineHasText = true;
    // A lead byte takes its trail byte with it, so the trail byte is never read as a quote or a
    // comma.
    i += (IsSjisLead(c) && i + 1 < data.size()) ? 2 : 1;
  }
  return count;
}

std::string CsvFieldText(std::span<const uint8_t> data, const CsvField& field) {
  std::string text;
  const size_t end = size_t{field.offset} + field.length;
  // Reads through ByteAt, so a field reaching the appended CR LF takes those bytes. A lead byte
  // whose trail would fall past the field is copied alone. A character that would pass 4095 bytes
  // ends the text, so 4094 bytes followed by a double-byte character stay 4094.
  for (size_t i = field.offset; i < end;) {
    const uint8_t c = ByteAt(data, i);
    const size_t len = (IsSjisLead(c) && i + 1 < end) ? 2 : 1;
    if (text.size() + len > CSV_FIELD_MAX) break;
    text += static_cast<char>(c);
    if (len == 2) text += static_cast<char>(ByteAt(data, i + 1));
    i += len;
  }
  return text;
}

std::string ClipboardTextForScript(std::string_view utf8) {
  const std::string sjis = Utf8ToCp932Lossy(utf8);
  std::string out;
  for (size_t i = 0; i < sjis.size();) {
    const size_t len = SjisCharLength(sjis, i);
    // The 1024-byte limit is measured on the converted text, so dropped control bytes still use it
    // up.
    if (i + len > kClipboardMax) break;
    // Double-byte characters are kept whole; single bytes below 0x20, CR, LF and tab among them,
    // are dropped.
    if (len == 2) out.append(sjis, i, 2);
    else if (static_cast<uint8_t>(sjis[i]) >= 0x20) out += sjis[i];
    i += len;
  }
  return out;
}

int32_t CmdClipboardPut() {
  if (BindCommandArgs(kCommandClipPut) != 0) return -1;
  // Both arguments must be given, or nothing happens.
  if (!ArgGiven(0) || !ArgGiven(1)) return 0;
  std::string utf8;
  try {
    utf8 = Cp932ToUtf8Lossy(ArgText(1));
  } catch (const std::bad_alloc&) {
    ReportScriptError(kErrNoMemory, 1);
    return -1;
  }
  g_platform.clipboardPut(utf8.c_str());
  return 0;
}

int32_t CmdClipboardGet() {
  if (BindCommandArgs(kCommandClipGet) != 0) return -1;
  if (!ArgGiven(0)) return 0;
  std::string utf8;
  // A failed clipboard read fails the command with no report made here.
  if (!g_platform.clipboardGet(&utf8)) return -1;
  const Target t = TargetOf(1);
  SetVarElementString(t.var, t.element, ClipboardTextForScript(utf8).c_str());
  return 0;
}

int32_t CmdCsvRead() {
  if (BindCommandArgs(kCommandCsvRead) != 0) return -1;
  FileLocation loc;
  std::string name;
  if (LoadCsvFile(loc, name) != 0) return -1;
  const std::span<const uint8_t> data(loc.data.get(), loc.size);
  const Target t = TargetOf(1);
  const VariableRecord* v = GetVariable(t.var);
  if (!v) return 0;
  // Elements past the array are not written: the scan counts their fields
  // without keeping them.
  const uint32_t keep = static_cast<uint32_t>(std::clamp<int64_t>(v->count, 0, INT32_MAX));
  // The scan and the stores run inside RunContained under the file's name; the command fails when
  // it returns false.
  const bool stored = RunContained(
      [&] {
        std::vector<CsvField> fields;
        ScanCsvFields(data, keep, fields);
        for (const CsvField& f : fields) {
          // A text array skips elements that have no string.
          if (v->type == VAR_TYPE_TEXT && !GetVarElementString(t.var, f.element)) continue;
          SetVarElementString(t.var, f.element, CsvFieldText(data, f).c_str());
        }
      },
      name.c_str(), true);
  return stored ? 0 : -1;
}

int32_t CmdCsvCount() {
  if (BindCommandArgs(kCommandCsvCount) != 0) return -1;
  FileLocation loc;
  std::string name;
  if (LoadCsvFile(loc, name) != 0) return -1;
  const int64_t count = CountCsvFields(std::span<const uint8_t>(loc.data.get(), loc.size));
  // The count is stored only when arguments 1 and 2 are both given; argument 2 is the target.
  if (ArgGiven(1) && ArgGiven(2)) {
    const Target t = TargetOf(2);
    SetVarElementNumber(t.var, t.element, count);
  }
  return 0;
}

int32_t CmdRegistryRead() {
  if (BindCommandArgs(kCommandRegistryRead) != 0) return -1;
  if (!ArgGiven(0)) return 0;
  std::string key = ArgText(0);
  for (size_t i = 0; i < key.size(); i += SjisCharLength(key, i))
    if (key[i] == '/') key[i] = '\\';
  if (!HasRegistryRoot(key) || !ArgGiven(2)) return 0;
  const Target t = TargetOf(2);
  const VariableRecord* v = GetVariable(t.var);
  std::string value;
  // Without a value-name argument, the read gets null for the name.
  const bool found = ReadRegistryValue(key, ArgGiven(1) ? ArgText(1) : nullptr, value);
  if (!v) return 0;
  if (v->type == VAR_TYPE_TEXT) {
    // The text ends at the value's first 0 byte or its end.
    SetVarElementString(t.var, t.element, found ? std::string(value.c_str()).c_str() : "");
  } else if (!found) {
    if (v->type == VAR_TYPE_FLOAT) SetVarElementFloat(t.var, t.element, 0.0);
    else SetVarElementNumber(t.var, t.element, 0);
  }
  return 0;
}

void InstallTextIoCommands() {
  // Asks for the AVX2 block search before the handlers are stored.
  ChooseCsvScanner(true);
  SetCommandHandler(kCommandClipPut, CmdClipboardPut);
  SetCommandHandler(kCommandClipGet, CmdClipboardGet);
  SetCommandHandler(kCommandCsvRead, CmdCsvRead);
  SetCommandHandler(kCommandCsvCount, CmdCsvCount);
  SetCommandHandler(kCommandRegistryRead, CmdRegistryRead);
}
