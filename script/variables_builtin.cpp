// Built-in variables: values computed when a script reads a variable number
// below 1000.
#include <sys/sysinfo.h>
#include <time.h>

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "core/globals.h"
#include "platform/platform.h"
#include "script/expr.h"
#include "script/loader.h"
#include "script/runner.h"
#include "script/variables.h"

namespace {

// Reported by built-in 14 when the element lies outside the script file list.
constexpr uint32_t ERR_SUBSCRIPT_RANGE = 107010;
// Parameters and results are numbered 1 to 16 (entry 0 is empty).
constexpr int64_t PARAM_SLOTS = 17;
// Joystick items start at key 384, 36 keys per joystick.
constexpr int64_t JOY_FIRST_KEY = 384;
// Each joystick's block starts with its 4 direction items; its buttons follow from offset 4, as
// JoyButtonKey computes.
constexpr int64_t JOY_KEYS = 36;

// A null text counts as empty. At most VAR_TEXT_SIZE - 1 bytes are copied and a NUL always
// follows, so a longer text is cut to 4095 bytes and still fits the buffer.
void CopyText(char* buffer, const char* text) {
  if (!text) text = "";
  const size_t n = strnlen(text, VAR_TEXT_SIZE - 1);
  memcpy(buffer, text, n);
  buffer[n] = 0;
}

// --- neutral defaults -------------------------------------------------------

// Script timer k as scripts read it: (now while running, else the time it
// was held) minus its held-time total.
uint32_t DefaultTimer(uint32_t k) {
  // Timer numbers outside 1 to SCRIPT_TIMER_COUNT read as 0.
  if (k < 1 || k > SCRIPT_TIMER_COUNT) return 0;
  const uint32_t i = k - 1;
  const uint32_t at = g_timerRunning[i] ? timeGetTime() : g_timerHoldStart[i];
  // The subtraction is unsigned 32-bit, so the result stays right after the millisecond clock
  // wraps past 2^32.
  return at - g_timerHeldMs[i];
}

// Memory from sysinfo(): total and free RAM clamped to 32 bits; the load is
// 100 - available x 100 / total, as the figure a player expects.
void DefaultMemory(MemoryStatus* out) {
  struct sysinfo si{};
  *out = {};
  // If sysinfo fails, every field stays 0, including the load.
  if (sysinfo(&si) != 0) return;
  // A unit of 0 is taken as 1, so the byte totals never collapse to 0 because of it.
  const uint64_t unit = si.mem_unit ? si.mem_unit : 1;
  const uint64_t total = static_cast<uint64_t>(si.totalram) * unit;
  // Available memory counts free RAM plus buffer RAM.
  const uint64_t avail = static_cast<uint64_t>(si.freeram + si.bufferram) * unit;
  out->totalBytes = static_cast<uint32_t>(std::min<uint64_t>(total, 0xFFFFFFFFu));
  out->availableBytes = static_cast<uint32_t>(std::min<uint64_t>(avail, 0xFFFFFFFFu));
  // The load uses the unclamped 64-bit totals, with available capped at total so it never goes
  // below 0. For example, a total of 8,000,000,000 and 2,000,000,000 available give 100 - 25 = 75.
  out->loadPercent = total ? static_cast<uint32_t>(100 - std::min<uint64_t>(avail, total) * 100 / total) : 0;
}

int64_t DefaultEngineValue(uint32_t number) {
  // Only built-ins 110 and 124 have a non-zero default. Every other engine value reads 0 until an
  // owner installs its hook.
  if (number == 110) return static_cast<int64_t>(g_scriptPassCounter);
  if (number == 124) return g_kttValue;
  return 0;
}
// These defaults return 0 or null, and the store reads null as the empty text.
int64_t DefaultLoopCounter() { return 0; }
int64_t DefaultCursor(uint32_t, uint32_t) { return 0; }
int64_t DefaultKey(uint32_t) { return 0; }
int64_t DefaultParamInt(uint32_t, uint32_t) { return 0; }
double DefaultParamFloat(uint32_t, uint32_t) { return 0.0; }
const char* DefaultParamText(uint32_t, uint32_t) { return nullptr; }
int64_t DefaultParamGiven(uint32_t, uint32_t, uint32_t) { return 0; }
const char* DefaultEngineText(uint32_t, int64_t) { return nullptr; }
uint32_t DefaultFileListCount() { return 0; }
const char* DefaultFileListEntry(uint32_t) { return nullptr; }

// --- helpers ------------------------------------------------------------------

// Parameter index from an element: 0 to 16, or -1.
int64_t ParamIndex(int64_t element) { return element >= 0 && element < PARAM_SLOTS ? element : -1; }

// A key number inside the key table, or -1.
int64_t KeyIndex(int64_t key) { return key >= 0 && key < KEY_TABLE_SIZE ? key : -1; }

// Key number of a joystick direction item (element = joystick), or -1 when
// it falls outside the key table.
int64_t JoyDirectionKey(int64_t item, int64_t element) {
  if (element < 0 || element >= KEY_TABLE_SIZE) return -1;
  // The joystick is checked before the multiply, so the arithmetic cannot overflow. KeyIndex then
  // drops keys past the table: item 2 of joystick 1 is 384 + 2 + 36 = 422, while joystick 18
  // starts at 1032 and gives -1.
  return KeyIndex(JOY_FIRST_KEY + item + JOY_KEYS * element);
}
// Key number of joystick button element % 32 of joystick element / 32.
int64_t JoyButtonKey(int64_t element) {
  if (element < 0 || element >= 32 * KEY_TABLE_SIZE) return -1;
  // Element 33 is button 1 of joystick 1, so 384 + 4 + 36 + 1 = 425.
  return KeyIndex(JOY_FIRST_KEY + 4 + JOY_KEYS * (element / 32) + element % 32);
}

// The -1 from the index helpers reads as 0 without calling the hook.
int64_t Hold(int64_t key) { return key < 0 ? 0 : g_builtinHooks.keyHoldCount(static_cast<uint32_t>(key)); }
int64_t Press(int64_t key) { return key < 0 ? 0 : g_builtinHooks.keyPressCount(static_cast<uint32_t>(key)); }

// The variable and element a reference number names, when the variable is
// one of the game's own; records it as the current store target.
VariableRecord* ReferencedVariable(int64_t element, uint32_t* var, int64_t* index) {
  // The high 32 bits name the variable and the low 32 bits the index. For example, (1005 << 32) |
  // 7 is element 7 of variable 1005.
  const uint64_t r = static_cast<uint64_t>(element);
  *var = static_cast<uint32_t>(r >> 32);
  *index = static_cast<int64_t>(static_cast<uint32_t>(r));
  if (*var < VAR_FIRST_USER) return nullptr;
  VariableRecord* v = GetVariable(*var);
  if (!v) return nullptr;
  // The target is recorded only when the record exists, so a failed lookup leaves the previous
  // target in place.
  g_exprTargetVar = *var;
  g_exprTargetElement = *index;
  return v;
}

// The field order puts day (2) before day of week (3), unlike the struct's member order. Fields
// outside 0 to 7 read as 0.
int64_t TimeField(const LocalTimeFields& t, int64_t field) {
  switch (field) {
    case 0: return t.year;
    case 1: return t.month;
    case 2: return t.day;
    case 3: return t.dayOfWeek;
    case 4: return t.hour;
    case 5: return t.minute;
    case 6: return t.second;
    case 7: return t.millisecond;
    default: return 0;
  }
}

}  // namespace

BuiltinHooks g_builtinHooks;

// Overwrites every entry, including any that an owning part has already installed.
void ResetBuiltinHooks() {
  g_builtinHooks.localTime = ReadLocalTime;
  g_builtinHooks.scriptTimer = DefaultTimer;
  g_builtinHooks.memoryStatus = DefaultMemory;
  g_builtinHooks.engineValue = DefaultEngineValue;
  g_builtinHooks.loopCounter = DefaultLoopCounter;
  g_builtinHooks.cursor = DefaultCursor;
  g_builtinHooks.keyHoldCount = DefaultKey;
  g_builtinHooks.keyPressCount = DefaultKey;
  g_builtinHooks.paramInt = DefaultParamInt;
  g_builtinHooks.paramFloat = DefaultParamFloat;
  g_builtinHooks.paramText = DefaultParamText;
  g_builtinHooks.paramGiven = DefaultParamGiven;
  g_builtinHooks.engineText = DefaultEngineText;
  g_builtinHooks.fileListCount = DefaultFileListCount;
  g_builtinHooks.fileListEntry = DefaultFileListEntry;
}

namespace {
// Runs during this file's dynamic initialization, so the hooks hold the defaults without any
// explicit call.
[[maybe_unused]] const bool g_builtinHooksReady = (ResetBuiltinHooks(), true);
}  // namespace

void ReadLocalTime(LocalTimeFields* out) {
  struct timespec ts{};
  // Milliseconds come from the nanosecond part: 123,456,789 ns gives 123.
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm tm{};
  const time_t secs = ts.tv_sec;
  localtime_r(&secs, &tm);
  out->year = static_cast<uint16_t>(tm.tm_year + 1900);
  out->month = static_cast<uint16_t>(tm.tm_mon + 1);
  out->dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
  out->day = static_cast<uint16_t>(tm.tm_mday);
  out->hour = static_cast<uint16_t>(tm.tm_hour);
  out->minute = static_cast<uint16_t>(tm.tm_min);
  out->second = static_cast<uint16_t>(tm.tm_sec);
  out->millisecond = static_cast<uint16_t>(ts.tv_nsec / 1000000);
}

// Goes through the hook, so a time source installed before this call is the one captured.
void CaptureStartLocalTime() { g_builtinHooks.localTime(&g_startLocalTime); }

int64_t GetBuiltinInt(uint32_t number, int64_t element) {
  // Reads of self-moving built-ins are noted before the value is produced.
  if (BuiltinMovesByItself(number)) NoteMovingRead();
  BuiltinHooks& h = g_builtinHooks;
  // The key range 147 to 546 is decoded here. Its gaps (280, 409, 414) fall through to the switch,
  // where 280 and 414 have cases and 409 reads 0.
  if (number >= 147 && number <= 546) {
    // 147 to 275 are hold counts of mapped keys: 147 reads g_keyCodeMap[0]. Values 281 to 408 are
    // the press counts of the same map.
    if (number <= 275) return Hold(KeyIndex(g_keyCodeMap[number - 147]));
    if (number >= 276 && number <= 279) return Hold(JoyDirectionKey(number - 276, element));
    if (number >= 281 && number <= 408) return Press(KeyIndex(g_keyCodeMap[number - 281]));
    if (number >= 410 && number <= 413) return Press(JoyDirectionKey(number - 410, element));
    // Returns the mapped key number itself, not a count.
    if (number >= 415 && number <= 542) return g_keyCodeMap[number - 415];
    // 543 to 546 give the key number of direction item 0 to 3 of joystick `element`. For example,
    // 544 with element 1 gives 384 + 1 + 36 = 421.
    if (number >= 543) return WrapAdd64(JOY_FIRST_KEY + (number - 543), WrapMul64(JOY_KEYS, element));
  }
  switch (number) {
    case 0: {
      // Elements 0 to 7 read the time now; 8 to 15 read the start-up time, so element 9 is the
      // start-up month.
      if (element < 0 || element > 15) return 0;
      LocalTimeFields now;
      if (element < 8) {
        h.localTime(&now);
        return TimeField(now, element);
      }
      return TimeField(g_startLocalTime, element - 8);
    }
    case 1:
      // Element 0 is the raw millisecond clock, and 1 to 4 are the script timers.
      if (element == 0) return timeGetTime();
      if (element >= 1 && element <= 4) return h.scriptTimer(static_cast<uint32_t>(element));
      return 0;
    case 5:
    case 6:
    case 7: {
      MemoryStatus m{};
      h.memoryStatus(&m);
      // Each read makes one fresh memoryStatus call.
      return number == 5 ? m.totalBytes : number == 6 ? m.loadPercent : m.availableBytes;
    }
    case 2: case 3: case 4: case 9: case 11: case 13: case 109: case 110: case 112: case 113:
    case 114: case 115: case 116: case 117: case 118: case 119: case 120: case 121: case 124:
    case 126: case 132: case 145: case 146:
      return h.engineValue(number);
    case 15:
      return h.fileListCount();
    case 48:
      return h.loopCounter();
    case 49:
      return 999;
    case 50: {
      uint32_t var;
      int64_t index;
      VariableRecord* v = ReferencedVariable(element, &var, &index);
      if (!v) return 0;
      if (v->type == VAR_TYPE_INT) return GetVarElementInt(var, index);
      // A double element is converted through TruncToI64. A text variable, or a number below 1000,
      // reads 0.
      if (v->type == VAR_TYPE_FLOAT) return TruncToI64(GetVarElementDouble(var, index));
      return 0;
    }
    case 53:
    case 60:
    case 67: {
      const int64_t i = ParamIndex(element);
      // 53 reads the running call's parameters, 60 the last call's results, and 67 the task's own
      // parameters. Indexes outside 0 to 16 read 0 without calling the hook.
      return i < 0 ? 0 : h.paramInt(number == 53 ? 0 : number == 60 ? 1 : 2, static_cast<uint32_t>(i));
    }
    case 56: case 57: case 58: case 59:
    case 63: case 64: case 65: case 66: {
      const int64_t i = ParamIndex(element);
      const uint32_t which = number < 60 ? 0 : 1;
      // 56 to 59 ask about parameters and 63 to 66 about results, with kind 0 to 3 in order. For
      // example, 58 asks whether a double parameter was given.
      const uint32_t kind = number < 60 ? number - 56 : number - 63;
      return i < 0 ? 0 : h.paramGiven(which, kind, static_cast<uint32_t>(i));
    }
    case 70: {
      // Only the high half is used, and unlike built-ins 50 to 52 no store target is recorded.
      const uint32_t var = static_cast<uint32_t>(static_cast<uint64_t>(element) >> 32);
      const VariableRecord* v = var >= VAR_FIRST_USER ? GetVariable(var) : nullptr;
      return v ? v->type : 0;
    }
    case 108:
      return 555;
    case 111:
      return h.scriptTimer(1);
    case 133: case 134:
      // 133 and 134 both read window 0. In the same way, 138 and 139 read window 0's y.
      return h.cursor(0, 0);
    case 135: case 136: case 137:
      // 135 to 137 are windows 1 to 3, so 136 reads window 2's x.
      return h.cursor(number - 134, 0);
    case 138: case 139:
      return h.cursor(0, 1);
    case 140: case 141: case 142:
      return h.cursor(number - 139, 1);
    case 144:
      // The element is the key number. Element 0, negative elements and keys past the table read
      // 0.
      return element >= 1 ? Hold(KeyIndex(element)) : 0;
    case 280:
      return Hold(JoyButtonKey(element));
    case 414:
      return Press(JoyButtonKey(element));
    // Unlike 280 and 414, the element is not bounded. Element 33 gives 425, and a negative element
    // follows C++ truncating division: -1 gives 384 + 4 + 0 - 1 = 387.
    case 547:
      // The key number itself; element / 32 and element % 32 as the engine
      // has always computed them, without overflow.
      return WrapAdd64(JOY_FIRST_KEY + 4, WrapAdd64(WrapMul64(JOY_KEYS, element / 32), element % 32));
    default:
      return 0;
  }
}

double GetBuiltinFloat(uint32_t number, int64_t element) {
  if (BuiltinMovesByItself(number)) NoteMovingRead();
  switch (number) {
    case 10:
      return 3.141592653589793;
    case 51: {
      uint32_t var;
      int64_t index;
      VariableRecord* v = ReferencedVariable(element, &var, &index);
      if (!v) return 0.0;
      // The mirror of built-in 50: an integer element is converted to double, and text reads 0.0.
      if (v->type == VAR_TYPE_FLOAT) return GetVarElementDouble(var, index);
      if (v->type == VAR_TYPE_INT) return static_cast<double>(GetVarElementInt(var, index));
      return 0.0;
    }
    case 54:
    case 61:
    case 68: {
      const int64_t i = ParamIndex(element);
      return i < 0 ? 0.0 : g_builtinHooks.paramFloat(number == 54 ? 0 : number == 61 ? 1 : 2, static_cast<uint32_t>(i));
    }
    default:
      return 0.0;
  }
}

void GetBuiltinText(uint32_t number, int64_t element, char* buffer) {
  if (BuiltinMovesByItself(number)) NoteMovingRead();
  // Emptied first, so every return that writes nothing leaves the empty text.
  buffer[0] = 0;
  BuiltinHooks& h = g_builtinHooks;
  switch (number) {
    case 14: {
      const uint32_t n = h.fileListCount();
      // With an empty file list, every element is out of range. The error is reported and the text
      // stays empty.
      if (element < 0 || element >= n) {
        ReportScriptError(ERR_SUBSCRIPT_RANGE, 1);
        return;
      }
      CopyText(buffer, h.fileListEntry(static_cast<uint32_t>(element)));
      return;
    }
    case 52: {
      uint32_t var;
      int64_t index;
      VariableRecord* v = ReferencedVariable(element, &var, &index);
      // A non-text target gives the empty text without an error, though ReferencedVariable has
      // already recorded it as the target.
      if (!v || v->type != VAR_TYPE_TEXT) return;
      CopyText(buffer, GetVarElementString(var, index));
      return;
    }
    case 55:
    case 62:
    case 69: {
      const int64_t i = ParamIndex(element);
      if (i >= 0) CopyText(buffer, h.paramText(number == 55 ? 0 : number == 62 ? 1 : 2, static_cast<uint32_t>(i)));
      return;
    }
    case 103:
      // Read straight from g_programFolder, not through a hook.
      CopyText(buffer, g_programFolder);
      return;
    // Only the element's low byte is used: element 321 gives the byte 65. Element 0 gives the
    // empty text.
    case 127:
      // A one-byte text, even a lone Shift-JIS lead byte: every text walker
      // stops at the NUL that follows it.
      buffer[0] = static_cast<char>(static_cast<uint8_t>(static_cast<uint64_t>(element)));
      buffer[1] = 0;
      return;
    case 12: case 104: case 105: case 106: case 107: case 122: case 123: case 125:
    case 128: case 129: case 130: case 131:
      CopyText(buffer, h.engineText(number, element));
      return;
    default:
      return;
  }
}
