// The message text: the text that message scripts build up character by
// character, with a parallel string of width marks ('1' one byte, '2' two
// bytes, 'E' a page end), and the current font settings of the message
// (written and read by the font commands).
#pragma once

#include <cstdint>

// Size of the text and marks buffers.
constexpr uint32_t MESSAGE_TEXT_SIZE = 8192;
// The text holds at most this many bytes (appends that would reach it fail).
constexpr uint32_t MESSAGE_TEXT_LIMIT = 8190;
// One appended value is at most this long.
constexpr uint32_t MESSAGE_VALUE_LIMIT = 1024;

struct MessageText {
  uint32_t textSize;     // font settings of the message text
  uint32_t textHeight;
  uint32_t colour1;
  int32_t colour2;       // -1: the same as colour 1
  uint8_t gradient;
  uint8_t rotation;
  uint8_t bold;
  uint8_t overlay;
  uint8_t smoothing;
  uint8_t clearArmed;    // the next ClearMessageText empties the text
  char* text;            // MESSAGE_TEXT_SIZE bytes, NUL-terminated
  char* marks;           // MESSAGE_TEXT_SIZE bytes, NUL-terminated
  uint32_t textLength;
  uint32_t markCount;
  uint32_t counters[2];  // cleared with the text
};

extern MessageText* g_messageText;

// Allocates the record with its initial values and buffers, then clears it.
// 0, or 1 when an allocation fails.
int32_t CreateMessageText();
// Frees the record and its buffers.
void FreeMessageText();
// Empties text, marks and counters when the clear is armed (and disarms it);
// otherwise does nothing.
void ClearMessageText();

// Appends one width mark; a mark that does not fit (the buffer keeps room
// for its NUL) is dropped. Returns false when dropped.
bool AppendMessageMark(char mark);
// Appends `length` bytes of Shift-JIS text with a mark per character.
// The caller has checked the text limit.
void AppendMessageBytes(const char* bytes, uint32_t length);

// Replaces the text or the marks wholesale (assignment to the built-ins
// that show them); cut to fit the buffer, never splitting a character.
void SetMessageTextValue(const char* text);
void SetMessageMarksValue(const char* marks);

// Routes the message-text built-ins (122 text, 123 marks) to this record and
// the runner's pending page clear to ClearMessageText.
void InstallMessageTextHooks();
