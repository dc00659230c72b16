/*
 * Runs the system operations command. CmdSystemOp binds its arguments and gathers into one
 * SysOpOperands an operation number, a result element, four numbers and three texts cut to 1023
 * bytes. It then either hands a dialog operation to g_dialogOperation or runs one case of its
 * switch. Cases that name a file, folder or key turn '/' into '\' and skip a text that was cut.
 * The listing cases replace the drop list, and the tokenizer and length cases write into script
 * arrays named by packed variable/element references. The script pause and the debug-log byte
 * count are file-wide state kept between calls.
 */
#include "gamedata/sysop.h"

#include <cstring>
#include <span>

#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/pack.h"
#include "core/settings.h"
#include "display/wndproc.h"
#include "gamedata/files.h"
#include "gamedata/regstore.h"
#include "gamedata/texts.h"
#include "layer/window_records.h"
#include "platform/fs.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/window.h"
#include "script/cmd_common.h"
#include "script/runner.h"
#include "script/variables.h"

// Null until start-up installs it; while null, CmdSystemOp returns 0 for every dialog operation
// without doing anything.
int32_t (*g_dialogOperation)(int64_t op, const SysOpOperands& operands) = nullptr;

namespace {

constexpr uint8_t kCommandSystemOp = 116;
constexpr uint32_t kErrPackOpen = 901040;
// Texts longer than this are cut by CutText and flagged in SysOpOperands::textCut.
constexpr size_t kTextMax = 1023;

// Argument ids.
enum : uint32_t {
  // Positions in the command's argument list: the numbers take ids 2 to 5 and the texts ids 22 to
  // 24, read in loops from S_NUM1 and S_TEXT1.
  S_OP = 0,
  S_RESULT = 1,
  S_NUM1 = 2,
  S_TEXT1 = 22,
};

// The script pause: whether one is active and when it began.
uint8_t g_scriptPauseActive = 0;
// Both pause fields change only under g_lockGeneral; the start is 0 when no pause is active.
uint32_t g_scriptPauseStart = 0;
// Bytes the script has written to the debug log.
int32_t g_scriptLogBytes = 0;

// A text cut to kTextMax bytes on a whole character.
std::string CutText(const char* text, bool* cut) {
  // A null text is taken as empty. A long text is walked one character at a time and cut before
  // the first character that would pass 1023 bytes: 1022 single bytes followed by a double-byte
  // character keep 1022 bytes.
  std::string_view s = text ? text : "";
  *cut = s.size() > kTextMax;
  if (!*cut) return std::string(s);
  size_t end = 0;
  while (end < s.size()) {
    const size_t len = SjisCharLength(s, end);
    if (end + len > kTextMax) break;
    end += len;
  }
  return std::string(s.substr(0, end));
}

// Every single-byte '/' made '\'.
void SlashesToBackslashes(std::string& s) {
  // Steps by whole characters, so the second byte of a double-byte character is never tested.
  for (size_t i = 0; i < s.size(); i += SjisCharLength(s, i))
    if (s[i] == '/') s[i] = '\\';
}

void StoreNumber(const SysOpOperands& o, int64_t value) { SetVarElementNumber(o.resultVar, o.resultElement, value); }

// A reference packs a variable number in its high 32 bits and the first element in its low 32:
// 0x0000000500000003 is element 3 of variable 5.
uint32_t RefVar(int64_t ref) { return static_cast<uint32_t>(static_cast<uint64_t>(ref) >> 32); }
int64_t RefElement(int64_t ref) { return static_cast<int64_t>(static_cast<uint64_t>(ref) & 0xFFFFFFFFu); }

DropEntry MakeEntry(std::string_view name) {
  // Value-initialised, so the bytes past the name stay zero; the copy stops at DROP_ENTRY_SIZE - 1
  // bytes, which leaves at least one zero as terminator.
  DropEntry e{};
  const size_t n = std::min(name.size(), DROP_ENTRY_SIZE - 1);
  memcpy(e.data(), name.data(), n);
  return e;
}

// Adds a name unless the list is full: false (after the box) when it is.
bool AddListed(std::vector<DropEntry>& list, std::string_view name) {
  if (list.size() >= LIST_NAMES_MAX) {
    ShowErrorBox("", gamedata_text::kListLimitBoxFormat, static_cast<int>(LIST_NAMES_MAX));
    return false;
  }
  list.push_back(MakeEntry(name));
  return true;
}

void ListFolder(const std::string& folder, const std::string& extension, bool withFolders) {
  std::vector<DropEntry> list;
  std::vector<FolderEntry> entries;
  // A drive path, or a folder that cannot be listed, leaves the list empty, and the empty list
  // still replaces the drop list. An empty folder name lists the root.
  if (!IsDrivePath(folder) && ListEngineFolder(folder.empty() ? std::string_view("\\") : folder, entries)) {
    const std::string ending = "." + extension;
    for (const FolderEntry& e : entries) {
      if (e.isFolder) {
        // Folders are listed only when asked for, with '/' appended. Files must end in '.' plus
        // the extension, compared without case, unless the extension is empty. A full list stops
        // the scan and keeps the names found so far.
        if (withFolders && !AddListed(list, e.name + "/")) break;
        continue;
      }
      if (!extension.empty() && !EndsWithNoCase(e.name, ending)) continue;
      if (!AddListed(list, e.name)) break;
    }
  }
  ReplaceDropList(std::move(list));
}

}  // namespace

// Collects matching names from every pack in pack order and skips names already listed, compared
// without case. A pack whose index cannot be read reports 901040 and returns -1 before the drop
// list is replaced.
int32_t ListPackFiles(const std::string& pattern) {
  std::vector<DropEntry> list;
  std::vector<std::string> names;
  bool full = false;
  for (int32_t p = 0; p < g_packCount && !full; ++p) {
    const std::string& packName = g_packNames[static_cast<size_t>(p)];
    names.clear();
    if (ReadPackIndexNames(packName, names) != 0) {
      ReportErrorF(kErrPackOpen, 1, packName.c_str());
      return -1;
    }
    for (const std::string& name : names) {
      // The first 9 bytes, the terminator taking part: a shorter pattern
      // matches only that very name.
      const std::string_view a(name.c_str(), std::min<size_t>(name.size() + 1, 9));
      const std::string_view b(pattern.c_str(), std::min<size_t>(pattern.size() + 1, 9));
      // Both sides are lower-cased and must also be the same length. Pattern "abc" gives b as 4
      // bytes with its terminator, so only a 3-byte name equal to it matches. A pattern of 9 or
      // more bytes compares 9 bytes without a terminator and matches every name sharing them.
      if (SjisCompareNoCase(SjisAsciiLower(a), SjisAsciiLower(b)) != 0 || a.size() != b.size()) continue;
      bool seen = false;
      for (const DropEntry& e : list)
        if (SjisCompareNoCase(e.data(), name) == 0) seen = true;
      if (seen) continue;
      if (!AddListed(list, name)) {
        // full also ends the outer loop over the packs.
        full = true;
        break;
      }
    }
  }
  ReplaceDropList(std::move(list));
  return 0;
}

namespace {

// Writes the length of each text element from textRef onward into the matching number element. It
// stops after the first empty or missing text, whose 0 is stored too, and the result counts the
// non-empty texts: "ab", "c", "" give 2, 1, 0 and return 2.
int64_t StringLengthsToArray(int64_t textRef, int64_t numberRef) {
  int64_t count = 0;
  for (int64_t k = 0;; ++k) {
    const char* text = GetVarElementString(RefVar(textRef), RefElement(textRef) + k);
    const int64_t length = text ? static_cast<int64_t>(strlen(text)) : 0;
    SetVarElementNumber(RefVar(numberRef), RefElement(numberRef) + k, length);
    if (length == 0) break;
    ++count;
  }
  return count;
}

// A second begin while a pause is active keeps the first start time.
void BeginScriptPause() {
  EngineLockGuard guard(g_lockGeneral);
  if (g_scriptPauseActive) return;
  g_scriptPauseActive = 1;
  g_scriptPauseStart = timeGetTime();
}

void EndScriptPause() {
  EngineLockGuard guard(g_lockGeneral);
  if (!g_scriptPauseActive) return;
  g_scriptPauseActive = 0;
  // Unsigned subtraction gives the right span across one wrap of the millisecond clock: a start of
  // 4294967000 and a time of 200 give 496.
  const uint32_t held = timeGetTime() - g_scriptPauseStart;
  // Only timers running when the pause ends have the paused span added to their held time.
  for (uint32_t i = 0; i < SCRIPT_TIMER_COUNT; ++i)
    if (g_timerRunning[i]) g_timerHeldMs[i] += held;
  g_scriptPauseStart = 0;
}

// Acts only on window record 0, and only once it has a platform window handle.
void ShowMainWindow(int32_t command) {
  const WindowRecord* w = g_windows[0];
  if (w && w->hwnd != 0) ShowPlatformWindow(w->hwnd, command);
}

bool IsDialogOperation(int64_t op) {
  switch (op) {
    case 25: case 26: case 10102: case 10103: case 10104: case 10105:
    case 10201: case 10205: case 20005: case 20006: case 21000:
      return true;
    default:
      return false;
  }
}

}  // namespace

// A byte-level state machine. BETWEEN decides each token's kind from its first byte or byte pair,
// and the other states consume a run. The word, space and tab states hand back to BETWEEN without
// advancing, so the byte that ended the run is examined again. start marks where the current token
// began, and flag follows the block-comment state until it becomes commentAtEnd.
std::vector<LineToken> ScanLineTokens(const std::string& line, bool inComment, bool* commentAtEnd) {
  enum { BETWEEN, WORD, STRING, SPACES, TABS, COMMENT } state = inComment ? COMMENT : BETWEEN;
  bool flag = inComment;
  std::vector<LineToken> out;
  size_t start = 0;
  const size_t n = line.size();
  auto isWordByte = [](uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.';
  };
  auto emit = [&](int32_t cls, std::string text) { out.push_back({cls, std::move(text)}); };
  size_t i = 0;
  while (i < n) {
    const uint8_t c = static_cast<uint8_t>(line[i]);
    const uint8_t d = i + 1 < n ? static_cast<uint8_t>(line[i + 1]) : 0;
    // A lead byte in the last position counts as one byte.
    const size_t pair = IsSjisLead(c) && i + 1 < n ? 2 : 1;
    switch (state) {
      case BETWEEN:
        // Words start with a letter, digit, '_', '.', '-' or a double-byte character. They go on
        // through those bytes (but not '-') and '/', so "a/b" is one class-32 word.
        if (isWordByte(c) || c == '-') {
          state = WORD;
          ++i;
        } else if (IsSjisLead(c)) {
          state = WORD;
          i += pair;
        } else if (c == '"') {
          state = STRING;
          ++i;
        } else if (c == ' ') {
          state = SPACES;
          ++i;
        } else if (c == '\t') {
          state = TABS;
          ++i;
        } else if (c == '/' && d == '/') {
          // A line comment yields one class-0 "\r" token and ends the scan.
          emit(0, "\r");
          i = n;
        } else if (c == '/' && d == '*') {
          // One byte: "/*/" closes the comment at once.
          ++i;
          flag = true;
          state = COMMENT;
        } else if (strchr("\\(),@$", c) && c) {
          static const char kSingles[] = "\\(),@$";
          emit(51 + static_cast<int32_t>(strchr(kSingles, c) - kSingles), std::string(1, static_cast<char>(c)));
          start = ++i;
        } else if (c == '#') {
          emit(57, "#");
          // "#=" is consumed whole, but its token text is "#".
          i += d == '=' ? 2 : 1;
          start = i;
        } else if ((c == '+' && d == '+') || (c == '+' && d == '=') || (c == '*' && d == '=') ||
                   (c == '/' && d == '=')) {
          // "++" is class 11, "+=" 12, "*=" 14 and "/=" 15; the token keeps both bytes.
          emit(c == '+' ? (d == '+' ? 11 : 12) : c == '*' ? 14 : 15, line.substr(i, 2));
          i += 2;
          start = i;
        } else if (c == ';') {
          // ';' is dropped without a token.
          start = ++i;
        } else {
          // Every other byte, including a lone '+', '*', '/' or '=', is a class-16 token of its
          // own.
          emit(16, std::string(1, static_cast<char>(c)));
          start = ++i;
        }
        break;
      case WORD:
        if (isWordByte(c) || c == '/') {
          ++i;
        } else if (IsSjisLead(c)) {
          i += pair;
        } else {
          emit(32, line.substr(start, i - start));
          start = i;
          state = BETWEEN;
        }
        break;
      case STRING:
        if (c == '"' || c == '\r') {
          // The class-31 string token runs from the opening quote through the closing quote, or
          // through a CR that ends it early.
          emit(31, line.substr(start, i + 1 - start));
          start = ++i;
          state = BETWEEN;
        } else {
          ++i;
        }
        break;
      case SPACES:
      case TABS:
        // Runs of spaces or of tabs give no token; a switch from one to the other starts a new
        // run.
        if (c == (state == SPACES ? ' ' : '\t')) {
          ++i;
        } else {
          start = i;
          state = BETWEEN;
        }
        break;
      case COMMENT:
        if (c == '*' && d == '/') {
          i += 2;
          flag = false;
          start = i;
          state = BETWEEN;
        } else if (c == '\r') {
          emit(0, "\r");
          ++i;
        } else {
          ++i;
        }
        break;
    }
  }
  *commentAtEnd = flag;
  return out;
}

// A nonzero state element means the line starts inside a block comment. The same element is then
// set to 1 or 0 for the next line. Token k goes to element k past each array's first element.
int64_t TokenizeLine(const std::string& line, int64_t textRef, int64_t classRef, int64_t stateRef) {
  const bool inComment = GetVarElementInt(RefVar(stateRef), RefElement(stateRef)) != 0;
  bool commentAtEnd = false;
  const std::vector<LineToken> tokens = ScanLineTokens(line, inComment, &commentAtEnd);
  for (size_t k = 0; k < tokens.size(); ++k) {
    // A store outside an array is skipped; the token still counts.
    SetVarElementString(RefVar(textRef), RefElement(textRef) + int64_t(k), tokens[k].text.c_str());
    SetVarElementNumber(RefVar(classRef), RefElement(classRef) + int64_t(k), tokens[k].cls);
  }
  SetVarElementNumber(RefVar(stateRef), RefElement(stateRef), commentAtEnd ? 1 : 0);
  return static_cast<int64_t>(tokens.size());
}

int32_t CmdSystemOp() {
  if (BindCommandArgs(kCommandSystemOp) != 0) return -1;
  const int64_t op = ArgInt(S_OP, 0);
  SysOpOperands o{};
  // A position of 0 means the argument was not given. Without a result argument, the result target
  // stays variable 0, element 0.
  if (const uint32_t pos = ArgPosition(S_RESULT)) {
    o.resultVar = g_boundArgs.targetVar[pos];
    o.resultElement = g_boundArgs.targetElement[pos];
  }
  for (uint32_t k = 0; k < 4; ++k) {
    const uint32_t pos = ArgPosition(S_NUM1 + k);
    // A missing number reads as 0, and a missing text as empty.
    o.num[k] = pos ? GetVarElementInt(g_boundArgs.targetVar[pos], g_boundArgs.targetElement[pos]) : 0;
  }
  for (uint32_t k = 0; k < 3; ++k) {
    const uint32_t pos = ArgPosition(S_TEXT1 + k);
    const char* text = pos ? GetVarElementString(g_boundArgs.targetVar[pos], g_boundArgs.targetElement[pos]) : "";
    o.text[k] = CutText(text, &o.textCut[k]);
  }
  std::string& text1 = o.text[0];
  std::string& text2 = o.text[1];
  // Operations that name a file, folder or key with text1 do nothing when it
  // was too long to hold.
  const bool text1Names = !o.textCut[0];

  // Dialog operations leave here, so no case of the switch ever sees them.
  if (IsDialogOperation(op)) return g_dialogOperation ? g_dialogOperation(op, o) : 0;
  switch (op) {
    case 1:
      StoreNumber(o, 502);
      break;
    case 2:
      ShowErrorBox("", gamedata_text::kEqualsBoxFormat, text1.c_str());
      break;
    case 10:
    case 30:
    case 31:
      ShowErrorBox(nullptr, "COM:%d Deleted.", static_cast<int>(op));
      break;
    case 12: {
      // Copies game file text1, lower-cased and read through LoadFileData, to engine file text2. A
      // cut text, an empty or drive target, or a failed load does nothing.
      if (!text1Names || o.textCut[1]) break;
      SlashesToBackslashes(text1);
      SlashesToBackslashes(text2);
      text1 = SjisAsciiLower(text1);
      if (text2.empty() || IsDrivePath(text2)) break;
      FileLocation loc;
      if (LoadFileData(loc, text1, 1, 1) != 0) break;
      const std::span<const uint8_t> parts[] = {std::span<const uint8_t>(loc.data.get(), loc.size)};
      ReplaceEngineFile(text2, parts);
      break;
    }
    case 15: {
      if (!text1Names) break;
      SlashesToBackslashes(text1);
      // text2 and CR LF are handed to ReplaceEngineFile as the single part for file text1; an
      // empty or drive path does nothing.
      if (text1.empty() || IsDrivePath(text1)) break;
      const std::string line = text2 + "\r\n";
      const std::span<const uint8_t> parts[] = {
          std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(line.data()), line.size())};
      ReplaceEngineFile(text1, parts);
      break;
    }
    case 21:
      if (!text1Names) break;
      SlashesToBackslashes(text1);
      // A nonzero num1 also lists folders; text2 is the extension without its dot.
      ListFolder(text1, text2, o.num[0] != 0);
      break;
    case 22:
      // num1 to num3 are TokenizeLine's text, class and state references; the result is the token
      // count.
      StoreNumber(o, TokenizeLine(text1, o.num[0], o.num[1], o.num[2]));
      break;
    case 23:
      StoreNumber(o, StringLengthsToArray(o.num[0], o.num[1]));
      break;
    case 24:
      if (!text1Names) break;
      SlashesToBackslashes(text1);
      // The command fails only when a pack's index cannot be read.
      if (ListPackFiles(text1) != 0) return -1;
      break;
    case 27:
    case 28:
      g_forceDraw = op == 27 ? 1 : 0;
      break;
    case 29:
      StoreNumber(o, g_dataPacked);
      break;
    case 32:
      if (!text1Names) break;
      SlashesToBackslashes(text1);
      if (!text1.empty() && !IsDrivePath(text1)) ChangeCurrentEngineFolder(text1);
      break;
    case 33:
      // Operations 33 and 36 also need text2 uncut.
      if (!text1Names || o.textCut[1]) break;
      SlashesToBackslashes(text1);
      DeleteUserRegistryKey(text1, text2);
      break;
    case 34: {
      if (!text1Names) break;
      SlashesToBackslashes(text1);
      // A drive root stands for the file system of the work folder.
      const bool driveRoot = IsDrivePath(text1);
      StoreNumber(o, static_cast<int64_t>(FreeBytesNear(driveRoot ? std::string() : text1)));
      break;
    }
    case 36:
      if (!text1Names || o.textCut[1]) break;
      SlashesToBackslashes(text1);
      DeleteMachineRegistryValue(text1, text2);
      break;
    case 37:
      if (!text1Names) break;
      SlashesToBackslashes(text1);
      DeleteMachineRegistryKey(text1);
      break;
    case 38:
      StoreNumber(o, RunningAsAdministrator() ? 1 : 0);
      break;
    case 51:
      DeleteDebugLogFile();
      break;
    case 52:
      // The remaining budget is passed on each call and the bytes written are added, so every
      // script write shares DEBUG_LOG_BUDGET across calls.
      g_scriptLogBytes += WriteDebugLog("debuglog.txt", 1, DEBUG_LOG_BUDGET - g_scriptLogBytes, "%s", text1.c_str());
      break;
    case 80:
    case 81:
      // Without a graphics device the CPU picture is the only one: the
      // switch would only stop layer moves from being drawn.
      if (g_gpuDrawing) g_gpuOnlyDraw = op == 80 ? 1 : 0;
      break;
    case 100:
      ShowMainWindow(SW_HIDE);
      break;
    case 110:
      ShowMainWindow(SW_SHOW);
      break;
    case 120:
      // The web browser opens text1; a text that is no URL opens nothing.
      if (text1Names) OpenInBrowser(text1);
      break;
    case 20011:
    case 20012:
      g_captionClockSwitch = op == 20011 ? 1 : 0;
      break;
    case 20013:
      BeginScriptPause();
      break;
    case 20014:
      EndScriptPause();
      break;
    case 20021:
      StoreNumber(o, 0);
      break;
    case 21031:
      // There is no Windows folder.
      SetVarElementString(o.resultVar, o.resultElement, "");
      break;
    default:
      // An unknown operation number is ignored and the command still returns 0.
      break;
  }
  return 0;
}

void InstallSystemOpCommand() { SetCommandHandler(kCommandSystemOp, CmdSystemOp); }
