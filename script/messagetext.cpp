/*
 * Keeps one global message record that scripts write to and the engine reads from. Creating it
 * allocates default font settings and two zeroed buffers, replaces any existing record, then
 * clears it. Each append copies bytes into the text and adds one width mark per character. The
 * setters overwrite the text or the marks wholesale, and the hooks route engine text 122 and 123
 * to these buffers while passing other numbers to the lookup installed before.
 */
#include "script/messagetext.h"

#include <cstdlib>
#include <cstring>

#include "platform/sjis_tables.h"
#include "script/runner.h"
#include "script/variables.h"

MessageText* g_messageText = nullptr;

int32_t CreateMessageText() {
  auto* m = static_cast<MessageText*>(calloc(1, sizeof(MessageText)));
  if (!m) return 1;
  m->textSize = 20;
  m->textHeight = 20;
  m->colour1 = 0xFFFFFF;
  m->colour2 = -1;
  m->gradient = 1;
  m->smoothing = 1;
  m->clearArmed = 1;
  m->text = static_cast<char*>(calloc(1, MESSAGE_TEXT_SIZE));
  m->marks = static_cast<char*>(calloc(1, MESSAGE_TEXT_SIZE));
  if (!m->text || !m->marks) {
    free(m->text);
    free(m->marks);
    free(m);
    return 1;
  }
  // The old record is freed only after the new one is fully allocated, so a failed allocation
  // leaves the current record in place.
  FreeMessageText();
  g_messageText = m;
  // clearArmed was set above so this clear runs; it leaves the clear disarmed.
  ClearMessageText();
  return 0;
}

void FreeMessageText() {
  if (!g_messageText) return;
  free(g_messageText->text);
  free(g_messageText->marks);
  free(g_messageText);
  g_messageText = nullptr;
}

void ClearMessageText() {
  MessageText* m = g_messageText;
  if (!m || !m->clearArmed) return;
  m->clearArmed = 0;
  m->textLength = 0;
  m->markCount = 0;
  m->counters[0] = m->counters[1] = 0;
  memset(m->text, 0, MESSAGE_TEXT_SIZE);
  memset(m->marks, 0, MESSAGE_TEXT_SIZE);
}

bool AppendMessageMark(char mark) {
  MessageText* m = g_messageText;
  // Page ends add marks without adding text, so the marks are bounded on
  // their own: a full marks buffer drops further marks.
  if (!m || m->markCount >= MESSAGE_TEXT_SIZE - 1) return false;
  m->marks[m->markCount++] = mark;
  m->marks[m->markCount] = 0;
  return true;
}

void AppendMessageBytes(const char* bytes, uint32_t length) {
  MessageText* m = g_messageText;
  // The check is written as a subtraction so it cannot overflow, and it keeps one byte free for
  // the NUL.
  if (!m || length > MESSAGE_TEXT_SIZE - 1 - m->textLength) return;
  memcpy(m->text + m->textLength, bytes, length);
  const uint32_t start = m->textLength;
  m->textLength += length;
  m->text[m->textLength] = 0;
  for (uint32_t i = start; i < m->textLength;) {
    // A lead byte that is the last byte of the text counts as a one-byte character; marks that no
    // longer fit are dropped without notice.
    const bool wide = IsSjisLead(m->text[i]) && i + 1 < m->textLength;
    AppendMessageMark(wide ? '2' : '1');
    i += wide ? 2 : 1;
  }
}

namespace {

// Length of a text cut to `max` bytes without splitting a character.
uint32_t FitLength(const char* s, uint32_t max) {
  uint32_t n = 0;
  // For example, with max 8190 and a two-byte character starting at byte 8189, the result is 8189.
  for (size_t len; (len = SjisCharBytes(s + n)) != 0 && n + len <= max;) n += static_cast<uint32_t>(len);
  return n;
}

}  // namespace

void SetMessageTextValue(const char* text) {
  MessageText* m = g_messageText;
  if (!m) return;
  const uint32_t n = text ? FitLength(text, MESSAGE_TEXT_LIMIT) : 0;
  if (n) memmove(m->text, text, n);
  // Zeroing everything after the new length removes any tail of the old text; the marks are not
  // touched.
  memset(m->text + n, 0, MESSAGE_TEXT_SIZE - n);
  m->textLength = n;
}

void SetMessageMarksValue(const char* marks) {
  MessageText* m = g_messageText;
  if (!m) return;
  // The marks are cut by byte count, since each mark is one byte.
  const uint32_t n = marks ? static_cast<uint32_t>(strnlen(marks, MESSAGE_TEXT_SIZE - 1)) : 0;
  if (n) memmove(m->marks, marks, n);
  memset(m->marks + n, 0, MESSAGE_TEXT_SIZE - n);
  m->markCount = n;
}

namespace {

const char* (*s_nextEngineText)(uint32_t, int64_t) = nullptr;

const char* MessageEngineText(uint32_t number, int64_t element) {
  if (number == 122) return g_messageText ? g_messageText->text : nullptr;
  if (number == 123) return g_messageText ? g_messageText->marks : nullptr;
  return s_nextEngineText ? s_nextEngineText(number, element) : nullptr;
}

}  // namespace

void InstallMessageTextHooks() {
  g_clearMessageText = ClearMessageText;
  // Without this check, a second install would store this hook as its own successor, and lookups
  // for other numbers would recurse.
  if (g_builtinHooks.engineText != MessageEngineText) {
    s_nextEngineText = g_builtinHooks.engineText;
    g_builtinHooks.engineText = MessageEngineText;
  }
}
