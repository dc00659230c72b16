// The script's edit field (system operations 10102-10105, 20005, 20006): one
// single-line text field drawn by the program over the main window's
// picture, at client pixels, after each present of window 0. While it has
// the focus it takes the keys, the typed text and the input method's
// preedit before the window procedure (the key state still sees the keys);
// a left click inside gives it the focus and places the caret. Its text is
// CP932, edited on whole characters; typing and pasting stop at 256
// characters, a text the script sets is kept whole. Its state lives on the
// main thread: the operations hop there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

union SDL_Event;

// The most characters typing and pasting leave in the field.
constexpr int32_t EDIT_FIELD_LIMIT = 256;
// The longest text 10105 reads, in bytes.
constexpr size_t EDIT_FIELD_READ_MAX = 259;
// The caret's blink: shown and hidden this long each.
constexpr uint32_t EDIT_FIELD_BLINK_MS = 530;

// The field itself: its place, text and editing state. Byte offsets are on
// character boundaries of the CP932 text.
struct EditField {
  bool open = false;
  bool focused = false;
  int32_t x = 0, y = 0, width = 0, height = 0;  // client pixels of the main window
  std::string text;     // CP932
  size_t caret = 0;     // byte offset
  size_t anchor = 0;    // the selection's other end (== caret: none)
  std::string preedit;  // the input method's composition (UTF-8), drawn at the caret
  int32_t scroll = 0;   // pixels of text scrolled out to the left
  bool pressTaken = false;  // the left button went down inside: its release is the field's too
  uint32_t window = 0;      // the main window it was made in; it goes with that window
  uint32_t blinkStart = 0;  // when the caret last became visible
};

// The field of the program (main thread).
extern EditField g_editField;

// Editing (any EditField, no drawing). Insert takes UTF-8 (typed,
// committed, pasted): characters with no CP932 form and control
// characters are dropped, and it stops at the limit. Key takes an SDL key
// code and modifier state; true when the field used the key (every key
// while it has the focus).
void EditFieldInsert(EditField& f, std::string_view utf8);
bool EditFieldKey(EditField& f, int32_t key, uint16_t mod);
// A left press at client point (px, py) inside the field: the caret there
// (shift extends the selection).
void EditFieldClick(EditField& f, int32_t px, int32_t py, bool shift);
void EditFieldSetText(EditField& f, std::string_view cp932);
// The text 10105 reads: at most 259 bytes, cut on a whole character.
std::string EditFieldRead(const EditField& f);
// The field's characters (a double-byte character counts one).
int64_t EditFieldLength(std::string_view cp932);

// Draws the field into a top-down BGRA canvas of its own size (width x
// height pixels, `stride` bytes a row) as it looks at `nowMs`; keeps the
// caret visible by scrolling. Needs the dialog face; without one the text
// is left out.
void PaintEditField(EditField& f, uint8_t* bgra, int32_t stride, uint32_t nowMs);
// The x offset, inside the canvas, of the caret (after the preedit's start).
int32_t EditFieldCaretX(const EditField& f);
// Forgets the glyphs drawn so far (the benchmark's first paint).
void ClearEditFieldGlyphs();

// The script's operations (any thread; they run on the main thread).
void CreateEditField(const std::string& text, int32_t x, int32_t y, int32_t width, int32_t height);
void CloseEditField();
void SetEditFieldText(const std::string& text);
std::string EditFieldText();
void FocusEditField(bool on);

// The window layer's input hook: true when the field took the event.
bool EditFieldInput(const SDL_Event& e);
// Draws the field over the main window after its frame (the present hook).
void PresentEditField();
// A focused field's caret blinks by itself, also while the frames present
// nothing: BlinkEditFieldCaret (main thread, every pass of the main loop)
// presents the field again when the caret's phase has changed since it was
// last presented; EditFieldBlinking (main thread) says whether the caret
// blinked at that pass.
bool EditFieldBlinking();
void BlinkEditFieldCaret();

// Installs the hooks (input, present) and the dialog operations' entry.
void InstallEditFieldHooks();
