#include "script/cmd_text.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/pack.h"
#include "platform/sjis_tables.h"
#include "script/binder.h"
#include "script/cmd_common.h"
#include "script/expr.h"
#include "script/messagetext.h"
#include "script/runner.h"
#include "script/variables.h"

namespace {

constexpr uint32_t ERR_TYPE_MISMATCH = 101140;
constexpr uint32_t ERR_MESSAGE_FULL = 102000;
constexpr uint32_t ERR_VALUE_TOO_LONG = 102030;

// The line buffer of the text-file command: a line keeps at most this many
// bytes before its CR (longer lines are cut, never split inside a
// double-byte character).
constexpr uint32_t TEXT_LINE_SIZE = 4096;
constexpr uint32_t TEXT_LINE_MAX = TEXT_LINE_SIZE - 2;
// The path buffer of the text-file command (longer names are cut).
constexpr uint32_t TEXT_PATH_SIZE = 264;

int32_t Fail(uint32_t number) {
  ReportScriptError(number, 1);
  return -1;
}

}  // namespace

int32_t CmdTextPageEnd() {
  TaskRecord* task = g_currentTask;
  if (!task) return -1;
  // The page marker is the first two words of the first record; an
  // instruction without records has marker 0.
  const ArgRecord* records = CurrentArgs();
  if (records && CurrentArgCount() > 0) {
    uint8_t bytes[8];
    memcpy(bytes, &records[0], sizeof bytes);
    memcpy(task->pageMarker, bytes, sizeof bytes);
  } else {
    task->pageMarker[0] = task->pageMarker[1] = 0;
  }
  if (g_messageText) {
    g_messageText->clearArmed = 1;
    AppendMessageMark('E');
  }
  task->textClearPending = 1;
  return -1;
}

int32_t CmdTextAppend() {
  if (BindCommandArgs(108) != 0) return -1;
  if (g_argCount < 1) return ReportBadInstruction();
  MessageText* m = g_messageText;
  if (!m) return 0;
  const int64_t n = g_boundArgs.length[1];
  // Signed, so that an empty literal cannot wrap around.
  if (static_cast<int64_t>(m->textLength) + n - 1 >= static_cast<int64_t>(MESSAGE_TEXT_LIMIT)) return Fail(ERR_MESSAGE_FULL);
  if (n > 0) AppendMessageBytes(reinterpret_cast<const char*>(g_boundArgs.raw[1]), static_cast<uint32_t>(n));
  return 0;
}

int32_t CmdTextAppendValue() {
  if (BindCommandArgs(112) != 0) return -1;
  if (g_argCount < 1) return ReportBadInstruction();
  char value[EXPR_TEXT_SIZE];
  value[0] = 0;
  uint32_t n = 0;
  const uint32_t type = g_boundArgs.type[1];
  const uint8_t* expr = g_boundArgs.raw[1];
  const uint32_t length = g_boundArgs.length[1];
  switch (type) {
    case 1:
      n = static_cast<uint32_t>(snprintf(value, sizeof value, "%" PRId64, ExprEvaluators.integer[1](expr, length)));
      break;
    case 2:
      n = FormatDoubleFixed(ExprEvaluators.asDouble[2](expr, length), value, sizeof value);
      break;
    case 3:
      n = ExprEvaluators.text[3](value, expr, length);
      break;
    default:
      break;  // type 4 appends nothing
  }
  MessageText* m = g_messageText;
  if (!m) return 0;
  if (m->textLength + n >= MESSAGE_TEXT_LIMIT) return Fail(ERR_MESSAGE_FULL);
  if (n > MESSAGE_VALUE_LIMIT) return Fail(ERR_VALUE_TOO_LONG);
  // Control characters, DEL and half-width kana become spaces.
  for (uint32_t i = 0; i < n; ++i) {
    const auto c = static_cast<uint8_t>(value[i]);
    if (IsSjisLead(c) && i + 1 < n) {
      ++i;
    } else if (c < 0x20 || c > 0x7E) {
      value[i] = ' ';
    }
  }
  AppendMessageBytes(value, n);
  return 0;
}

uint32_t StoreTextLines(uint32_t var, int64_t limit, const uint8_t* data, uint32_t size) {
  char line[TEXT_LINE_SIZE];
  uint32_t n = 0;
  int64_t k = 0;
  uint32_t i = 0;
  while (i < size && k < limit) {
    const uint8_t c = data[i];
    if (c == '\r' || c == '\n') {
      i += (c == '\r' && i + 1 < size && data[i + 1] == '\n') ? 2 : 1;
      line[n] = '\r';
      SetStringElement(var, k++, line, n + 1);
      n = 0;
      continue;
    }
    const uint32_t len = (IsSjisLead(c) && i + 1 < size) ? 2 : 1;
    if (n + len <= TEXT_LINE_MAX) {
      memcpy(line + n, data + i, len);
      n += len;
    }
    i += len;
  }
  const auto stored = static_cast<uint32_t>(k);
  if (k < limit) SetStringElement(var, k, line, n);
  if (k + 1 < limit) SetStringElement(var, k + 1, "", 0);
  return stored;
}

int32_t CmdReadTextFile() {
  if (BindCommandArgs(98) != 0) return -1;
  if (ArgGiven(0)) {
    // Lower-cased, '/' to '\' outside double-byte characters, cut to the
    // path buffer.
    char path[TEXT_PATH_SIZE];
    const char* name = ArgText(0);
    uint32_t n = 0;
    for (size_t len; (len = SjisCharBytes(name + n)) != 0 && n + len < TEXT_PATH_SIZE;) {
      memcpy(path + n, name + n, len);
      if (len == 1 && path[n] == '/') path[n] = '\\';
      n += static_cast<uint32_t>(len);
    }
    path[n] = 0;
    LowerCasePath(path);

    const uint32_t pt = ArgPosition(1);
    const uint32_t var = pt ? g_boundArgs.targetVar[pt] : 0;
    const VariableRecord* v = GetVariable(var);
    FileLocation loc;
    if (LoadFileData(loc, path, 1, 1) != 0) return -1;
    if (!v || v->type != VAR_TYPE_TEXT) return Fail(ERR_TYPE_MISMATCH);
    // The data with CR LF appended (the size kept within 32 bits).
    const uint32_t size = std::min<uint32_t>(loc.size, UINT32_MAX - 2);
    std::unique_ptr<uint8_t[]> data(new uint8_t[static_cast<size_t>(size) + 2]);
    if (size) memcpy(data.get(), loc.data.get(), size);
    data[size] = '\r';
    data[size + 1] = '\n';
    // Lines fill the first dimension from element 0.
    const int64_t limit = v->dimCount > 0 ? v->dims[0] : 1;
    StoreTextLines(var, limit, data.get(), size + 2);
  }
  if (ArgGiven(2) && ArgInt(2, 0) == 1 && g_messageText) {
    g_messageText->clearArmed = 1;
    ClearMessageText();
  }
  return 0;
}

void InstallTextCommands() {
  if (!g_messageText) CreateMessageText();
  SetCommandHandler(81, CmdTextPageEnd);
  SetCommandHandler(98, CmdReadTextFile);
  SetCommandHandler(108, CmdTextAppend);
  SetCommandHandler(112, CmdTextAppendValue);
}
