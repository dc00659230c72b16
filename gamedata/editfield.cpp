/*
 * Draws its own one-line text field over the main window, with its own CP932 text, caret,
 * selection and input-method composition. The script-side calls such as CreateEditField and
 * SetEditFieldText do their work on the main thread through RunOnMainThread and wait. SDL events
 * arrive at EditFieldInput through g_textFieldInput, and PresentEditField runs after each main
 * frame through g_afterMainFrame. Both paint the field into g_canvas and present it at the field's
 * place in the window. Glyphs come from the dialog face, rendered four times larger, reduced to
 * coverage and cached. The field is dropped once the window it was made in is no longer the main
 * window.
 */
#include "gamedata/editfield.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "display/present.h"
#include "gamedata/ask.h"
#include "platform/fonts.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/present.h"
#include "platform/text.h"
#include "platform/window.h"

// The single field; open false means there is none. It is replaced whole by EditField{} on close,
// on a second create, and when its window has gone.
EditField g_editField;

namespace {

// Cell height of the field's text, and the factor it is rendered at before
// being reduced to 16 levels of coverage.
constexpr int32_t kCell = 14;
constexpr int32_t kScale = 4;
// The text's inset from the field's outer edge: the one-pixel edge and a
// pixel of margin.
constexpr int32_t kInset = 2;

// Colours are 0xRRGGBB. As one little-endian word with alpha FF, blue falls on the first byte of a
// BGRA pixel, and DrawGlyph's ink[0] is blue too.
constexpr uint32_t kPaper = 0xFFFFFF;
constexpr uint32_t kInk = 0x000000;
constexpr uint32_t kHighlight = 0x0078D7;
constexpr uint32_t kHighlightInk = 0xFFFFFF;
constexpr uint32_t kEdgeDark = 0xA0A0A0;
constexpr uint32_t kEdgeLight = 0xFFFFFF;

// A glyph as the field draws it: the box of its ink (left, top from the
// cell's top-left corner, width x height) with coverage 0..255.
struct FieldGlyph {
  // In pixels at the 14-pixel cell, never negative.
  int32_t advance = 0;
  int32_t left = 0, top = 0, width = 0, height = 0;
  std::vector<uint8_t> coverage;
};
// The square a glyph's ink is looked for in, 28 pixels a side; ink outside it is not seen.
constexpr int32_t kGlyphSide = kCell * 2;

// The face is looked up at most once, and a failed lookup is not retried. Glyphs are keyed by code
// point.
struct GlyphCache {
  bool faceTried = false;
  bool haveFace = false;
  PlatformFace face;
  std::unordered_map<uint32_t, FieldGlyph> glyphs;
};
GlyphCache g_glyphs;

// nullptr after a failed DialogFace; every glyph is then empty with advance 0, so text takes no
// room and draws nothing.
const PlatformFace* Face() {
  if (!g_glyphs.faceTried) {
    g_glyphs.faceTried = true;
    g_glyphs.haveFace = DialogFace(&g_glyphs.face);
  }
  return g_glyphs.haveFace ? &g_glyphs.face : nullptr;
}

// The glyph of a code point, made on first use.
const FieldGlyph& GlyphOf(uint32_t code) {
  auto it = g_glyphs.glyphs.find(code);
  if (it != g_glyphs.glyphs.end()) return it->second;
  // The entry exists before rendering, so a missing face or a failed render leaves an empty glyph
  // cached and never retried.
  FieldGlyph& g = g_glyphs.glyphs[code];
  const PlatformFace* face = Face();
  if (!face) return g;
  g.advance = std::max(GlyphAdvance(*face, kCell, code), 0);
  const int32_t big = kCell * kScale;
  const int32_t side = kGlyphSide * kScale;
  // 112 rows of 14 bytes, one bit a pixel; a cleared bit is read as ink below, so the buffer
  // starts with every bit set.
  std::vector<uint8_t> bits(static_cast<size_t>(side) * static_cast<size_t>(side / 8), 0xFF);
  GlyphRequest request{face, big, 0, code};
  // A nonzero render result keeps the advance but gives no ink.
  if (g_fontServices.renderGlyph(request, bits.data(), side) != 0) return g;
  std::vector<uint8_t> full(static_cast<size_t>(kGlyphSide) * kGlyphSide, 0);
  // The box starts inverted so the first inked pixel sets it; it stays inverted when no pixel has
  // ink.
  int32_t x0 = kGlyphSide, y0 = kGlyphSide, x1 = 0, y1 = 0;
  for (int32_t y = 0; y < kGlyphSide; ++y) {
    for (int32_t x = 0; x < kGlyphSide; ++x) {
      int32_t ink = 0;
      for (int32_t sy = 0; sy < kScale; ++sy) {
        const uint8_t* row = bits.data() + static_cast<size_t>(y * kScale + sy) * static_cast<size_t>(side / 8);
        for (int32_t sx = 0; sx < kScale; ++sx) {
          const int32_t col = x * kScale + sx;
          if (!(row[col / 8] & (0x80u >> (col & 7)))) ++ink;
        }
      }
      if (ink == 0) continue;
      // Each field pixel counts the ink bits of a 4x4 block: 8 of 16 gives 8 * 255 / 16 = 127, all
      // 16 gives 255.
      full[static_cast<size_t>(y) * kGlyphSide + static_cast<size_t>(x)] =
          static_cast<uint8_t>(ink * 255 / (kScale * kScale));
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
    }
  }
  if (x1 <= x0) return g;  // no ink (a space)
  g.left = x0, g.top = y0, g.width = x1 - x0, g.height = y1 - y0;
  g.coverage.resize(static_cast<size_t>(g.width) * static_cast<size_t>(g.height));
  for (int32_t y = 0; y < g.height; ++y)
    memcpy(g.coverage.data() + static_cast<size_t>(y) * static_cast<size_t>(g.width),
           full.data() + static_cast<size_t>(y0 + y) * kGlyphSide + static_cast<size_t>(x0),
           static_cast<size_t>(g.width));
  return g;
}

// The glyphs of the CP932 characters by their bytes (a lead byte in the
// high half), so a paint converts nothing once they are known.
std::unordered_map<uint32_t, const FieldGlyph*> g_byCharacter;

// Two bytes 0x82 0xA0 give the key 0x82A0, a single byte 'A' gives 0x41.
const FieldGlyph& GlyphAt(std::string_view cp932, size_t at) {
  const size_t n = SjisCharLength(cp932, at);
  const uint32_t key = n == 2 ? (static_cast<uint32_t>(static_cast<uint8_t>(cp932[at])) << 8) |
                                    static_cast<uint8_t>(cp932[at + 1])
                              : static_cast<uint8_t>(cp932[at]);
  auto it = g_byCharacter.find(key);
  if (it != g_byCharacter.end()) return *it->second;
  uint32_t code = Cp932CharToCodePoint(cp932.substr(at, n));
  // A character with no code point is drawn as '?'.
  if (code == CP932_NO_CODE_POINT) code = '?';
  const FieldGlyph* g = &GlyphOf(code);  // the map's nodes stay put
  g_byCharacter[key] = g;
  return *g;
}

// Advance of the CP932 character at `at`.
int32_t AdvanceAt(std::string_view cp932, size_t at) { return GlyphAt(cp932, at).advance; }

// Width in pixels of the first `bytes` bytes of the text.
int32_t TextWidth(std::string_view cp932, size_t bytes) {
  int32_t w = 0;
  // A character that starts before `bytes` counts whole even if it runs past it.
  for (size_t i = 0; i < bytes && i < cp932.size(); i += SjisCharLength(cp932, i)) w += AdvanceAt(cp932, i);
  return w;
}

int32_t Utf8Width(std::string_view utf8) {
  int32_t w = 0;
  for (size_t i = 0; i < utf8.size();) {
    size_t n = 0;
    const uint32_t code = Utf8CodePointAt(utf8.substr(i), &n);
    // A step of 0 still moves on one byte, so the loop always ends.
    i += n == 0 ? 1 : n;
    w += GlyphOf(code == CP932_NO_CODE_POINT ? '?' : code).advance;
  }
  return w;
}

// Offsets of the character before and after `at`.
size_t PrevBoundary(std::string_view s, size_t at) {
  size_t prev = 0;
  // Walks from the text's start, as CP932 trail bytes can fall in the lead range and cannot be
  // read backwards. E.g. 'A' followed by a two-byte character, at 3 gives 1; at 0 gives 0.
  for (size_t i = 0; i < at && i < s.size(); i += SjisCharLength(s, i)) prev = i;
  return prev;
}
size_t NextBoundary(std::string_view s, size_t at) {
  // At or past the end it gives the end.
  return at >= s.size() ? s.size() : at + SjisCharLength(s, at);
}

// The caret is the moving end and the anchor the fixed one; equal offsets mean no selection.
bool HasSelection(const EditField& f) { return f.anchor != f.caret; }
size_t SelStart(const EditField& f) { return std::min(f.anchor, f.caret); }
size_t SelEnd(const EditField& f) { return std::max(f.anchor, f.caret); }

void DeleteSelection(EditField& f) {
  if (!HasSelection(f)) return;
  const size_t a = SelStart(f);
  f.text.erase(a, SelEnd(f) - a);
  f.caret = f.anchor = a;
}

// With `extend` the anchor stays, so the selection grows or shrinks from it.
void MoveCaret(EditField& f, size_t to, bool extend) {
  f.caret = to;
  if (!extend) f.anchor = to;
}

std::string SelectedText(const EditField& f) { return f.text.substr(SelStart(f), SelEnd(f) - SelStart(f)); }

void Fill(uint8_t* bgra, int32_t stride, int32_t w, int32_t h, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
          uint32_t colour) {
  // Clipped to the canvas, so rectangles partly or wholly outside are safe to pass.
  x0 = std::max(x0, 0), y0 = std::max(y0, 0), x1 = std::min(x1, w), y1 = std::min(y1, h);
  if (x1 <= x0) return;
  // BGRA bytes in memory: one little-endian word a pixel.
  const uint32_t pixel = 0xFF000000u | colour;
  for (int32_t y = y0; y < y1; ++y) {
    uint8_t* row = bgra + static_cast<size_t>(y) * static_cast<size_t>(stride) + static_cast<size_t>(x0) * 4;
    for (int32_t x = x0; x < x1; ++x, row += 4) memcpy(row, &pixel, 4);
  }
}

// Blends a glyph with its cell at (x, y), clipped to [clipL, clipR) and the
// canvas.
void DrawGlyph(uint8_t* bgra, int32_t stride, int32_t w, int32_t h, const FieldGlyph& g, int32_t x, int32_t y,
               int32_t clipL, int32_t clipR, uint32_t colour) {
  const int32_t ink[3] = {static_cast<int32_t>(colour & 0xFF), static_cast<int32_t>((colour >> 8) & 0xFF),
                          static_cast<int32_t>((colour >> 16) & 0xFF)};
  // The glyph's box clipped once to the field and the canvas.
  const int32_t left = std::max({x + g.left, clipL, 0}), right = std::min({x + g.left + g.width, clipR, w});
  const int32_t top = std::max(y + g.top, 0), bottom = std::min(y + g.top + g.height, h);
  for (int32_t py = top; py < bottom; ++py) {
    const uint8_t* cov = g.coverage.data() + static_cast<size_t>(py - y - g.top) * static_cast<size_t>(g.width) +
                         static_cast<size_t>(left - x - g.left);
    uint8_t* p = bgra + static_cast<size_t>(py) * static_cast<size_t>(stride) + static_cast<size_t>(left) * 4;
    for (int32_t px = left; px < right; ++px, ++cov, p += 4) {
      const int32_t a = *cov;
      if (a == 0) continue;
      // Rounded blend: coverage 255 gives the ink exactly, and coverage 0 was skipped above.
      for (int32_t c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>((ink[c] * a + p[c] * (255 - a) + 127) / 255);
    }
  }
}

// The field's presented pixels (main thread), kept between presents.
std::vector<uint8_t> g_canvas;

// The caret's phase: 0 shown, 1 hidden, 2 none (the field has no focus).
uint8_t CaretPhase(const EditField& f, uint32_t nowMs) {
  // Elapsed time since blinkStart in whole blink periods: even periods show the caret, odd ones
  // hide it.
  return f.focused ? static_cast<uint8_t>(((nowMs - f.blinkStart) / EDIT_FIELD_BLINK_MS) % 2) : 2;
}
// The phase the field was last presented with (main thread).
uint8_t g_caretPresented = 2;

void Redraw() {
  if (!g_editField.open) return;
  PresentEditField();
}

// Text input (and the input method's preedit) runs while the field has the
// focus, with the candidate window at the caret.
void UpdateTextInput() {
  // Without SDL video, text input is not touched at all.
  if (SDL_WasInit(SDL_INIT_VIDEO) == 0) return;
  if (g_editField.open && g_editField.focused) {
    // In window coordinates: the field's left edge, its inset and the caret's offset in the
    // scrolled text, with the composition's width included.
    SDL_Rect r{g_editField.x + kInset + EditFieldCaretX(g_editField), g_editField.y, 1, g_editField.height};
    SDL_SetTextInputRect(&r);
    if (!SDL_IsTextInputActive()) SDL_StartTextInput();
  } else if (SDL_IsTextInputActive()) {
    SDL_StopTextInput();
  }
}

// Whether the field is there: it goes with the main window it was made in.
bool FieldAlive() {
  // A new main window drops the field, and text input is stopped with it.
  if (g_editField.open && g_editField.window != MainWindowId()) {
    g_editField = EditField{};
    UpdateTextInput();
  }
  return g_editField.open;
}

}  // namespace

// Counts characters, not bytes: "ab" and one two-byte character give 3.
int64_t EditFieldLength(std::string_view cp932) {
  int64_t n = 0;
  for (size_t i = 0; i < cp932.size(); i += SjisCharLength(cp932, i)) ++n;
  return n;
}

void EditFieldInsert(EditField& f, std::string_view utf8) {
  DeleteSelection(f);
  int64_t count = EditFieldLength(f.text);
  std::string add;
  std::string one;
  for (size_t i = 0; i < utf8.size();) {
    size_t n = 0;
    Utf8CodePointAt(utf8.substr(i), &n);
    if (n == 0) n = 1;
    const std::string_view ch = utf8.substr(i, n);
    i += n;
    // Control characters and DEL are dropped, and characters with no CP932 form are skipped. Input
    // stops at EDIT_FIELD_LIMIT characters, e.g. a field one short of it keeps only the 'x' of
    // "xyz". The selection is deleted first, so it does not count.
    if (static_cast<uint8_t>(ch[0]) < 0x20 || ch[0] == 0x7F) continue;
    if (!Utf8ToCp932(ch, one) || one.empty()) continue;
    if (count + 1 > EDIT_FIELD_LIMIT) break;
    ++count;
    add += one;
  }
  // The selection is gone even when nothing was added; the caret ends after the insert.
  f.text.insert(f.caret, add);
  f.caret += add.size();
  f.anchor = f.caret;
}

bool EditFieldKey(EditField& f, int32_t key, uint16_t mod) {
  const bool shift = (mod & KMOD_SHIFT) != 0;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  switch (key) {
    case SDLK_LEFT:
      // With a selection and no Shift, Left and Right collapse it to its near end without moving
      // further.
      if (HasSelection(f) && !shift) MoveCaret(f, SelStart(f), false);
      else MoveCaret(f, PrevBoundary(f.text, f.caret), shift);
      break;
    case SDLK_RIGHT:
      if (HasSelection(f) && !shift) MoveCaret(f, SelEnd(f), false);
      else MoveCaret(f, NextBoundary(f.text, f.caret), shift);
      break;
    case SDLK_HOME:
      MoveCaret(f, 0, shift);
      break;
    case SDLK_END:
      MoveCaret(f, f.text.size(), shift);
      break;
    case SDLK_BACKSPACE:
      if (HasSelection(f)) {
        DeleteSelection(f);
      } else if (f.caret > 0) {
        const size_t from = PrevBoundary(f.text, f.caret);
        f.text.erase(from, f.caret - from);
        f.caret = f.anchor = from;
      }
      break;
    case SDLK_DELETE:
      if (HasSelection(f)) {
        DeleteSelection(f);
      } else if (f.caret < f.text.size()) {
        f.text.erase(f.caret, NextBoundary(f.text, f.caret) - f.caret);
      }
      break;
    case SDLK_a:
      // Selects all with the caret at the end.
      if (ctrl) f.anchor = 0, f.caret = f.text.size();
      break;
    case SDLK_c:
    case SDLK_x:
      if (ctrl && HasSelection(f)) {
        // The clipboard gets UTF-8; characters that do not convert are lost.
        g_platform.clipboardPut(Cp932ToUtf8Lossy(SelectedText(f)).c_str());
        if (key == SDLK_x) DeleteSelection(f);
      }
      break;
    case SDLK_v:
      if (ctrl) {
        std::string pasted;
        if (g_platform.clipboardGet(&pasted)) {
          // A one-line field takes the first line.
          const size_t end = pasted.find_first_of("\r\n");
          // Without a line break find_first_of gives npos and the whole text is taken.
          EditFieldInsert(f, std::string_view(pasted).substr(0, end));
        }
      }
      break;
    default:
      break;
  }
  // Every key counts as handled, known or not.
  return true;
}

void EditFieldClick(EditField& f, int32_t px, int32_t, bool shift) {
  // The click in text coordinates; the caret goes before the first character whose middle lies
  // right of it. With advances of 8 and a target of 11, 11 is not under 4 and is under 12, so the
  // caret lands at 1.
  const int32_t target = px - f.x - kInset + f.scroll;
  size_t at = 0;
  int32_t left = 0;
  while (at < f.text.size()) {
    const int32_t adv = AdvanceAt(f.text, at);
    if (target < left + adv / 2) break;
    left += adv;
    at = NextBoundary(f.text, at);
  }
  MoveCaret(f, at, shift);
}

void EditFieldSetText(EditField& f, std::string_view cp932) {
  // Whole characters only: a lone lead byte at the end is dropped.
  std::string text(cp932);
  if (!text.empty()) {
    const size_t last = PrevBoundary(text, text.size());
    // E.g. "A\x82": the walk ends with last at 1, which is the final byte and a lead byte, so it
    // is dropped.
    if (last + 1 == text.size() && IsSjisLead(text[last])) text.pop_back();
  }
  f.text = std::move(text);
  f.caret = f.anchor = 0;
  f.scroll = 0;
  f.preedit.clear();
}

// Cut to EDIT_FIELD_READ_MAX bytes on a whole character.
std::string EditFieldRead(const EditField& f) { return CutOnCharacter(f.text, EDIT_FIELD_READ_MAX); }

// Relative to the visible text's left edge; the composition sits before the caret.
int32_t EditFieldCaretX(const EditField& f) { return TextWidth(f.text, f.caret) - f.scroll + Utf8Width(f.preedit); }

// g_byCharacter points into g_glyphs.glyphs, so the two must be cleared together.
void ClearEditFieldGlyphs() {
  g_byCharacter.clear();
  g_glyphs.glyphs.clear();
}

void PaintEditField(EditField& f, uint8_t* bgra, int32_t stride, uint32_t nowMs) {
  const int32_t w = f.width, h = f.height;
  if (w <= 0 || h <= 0) return;
  Fill(bgra, stride, w, h, 0, 0, w, h, kPaper);
  // The static edge: dark above and left, light below and right.
  Fill(bgra, stride, w, h, 0, 0, w, 1, kEdgeDark);
  Fill(bgra, stride, w, h, 0, 0, 1, h, kEdgeDark);
  Fill(bgra, stride, w, h, 0, h - 1, w, h, kEdgeLight);
  Fill(bgra, stride, w, h, w - 1, 0, w, h, kEdgeLight);
  // clipR is never left of clipL, so a very narrow field gives a visible width of 0, not a
  // negative one.
  const int32_t clipL = kInset, clipR = std::max(w - kInset, kInset);
  const int32_t visible = clipR - clipL;
  // The caret stays in view.
  const int32_t caretAt = TextWidth(f.text, f.caret) + Utf8Width(f.preedit);
  // E.g. visible 100, caretAt 150, scroll 0: 150 > 99, so scroll becomes 51 and the caret sits on
  // the last visible column.
  if (caretAt - f.scroll > visible - 1) f.scroll = caretAt - visible + 1;
  if (caretAt < f.scroll) f.scroll = caretAt;
  f.scroll = std::max(f.scroll, 0);
  // Centres the cell; for fields under 14 pixels top goes negative and the drawing is clipped.
  const int32_t top = (h - kCell) / 2;
  int32_t x = clipL - f.scroll;
  const size_t s0 = SelStart(f), s1 = SelEnd(f);
  // Runs up to the end inclusive, so a composition at a caret at the end is drawn; the step of 1
  // there only leads to the break.
  for (size_t i = 0; i <= f.text.size(); i += i < f.text.size() ? SjisCharLength(f.text, i) : 1) {
    if (i == f.caret && !f.preedit.empty()) {
      // The composition at the caret, underlined.
      const int32_t start = x;
      for (size_t k = 0; k < f.preedit.size();) {
        size_t n = 0;
        uint32_t code = Utf8CodePointAt(std::string_view(f.preedit).substr(k), &n);
        k += n == 0 ? 1 : n;
        if (code == CP932_NO_CODE_POINT) code = '?';
        const FieldGlyph& g = GlyphOf(code);
        DrawGlyph(bgra, stride, w, h, g, x, top, clipL, clipR, kInk);
        x += g.advance;
      }
      // One-pixel underline just below the cell, clipped to the field.
      Fill(bgra, stride, w, h, std::max(start, clipL), top + kCell, std::min(x, clipR), top + kCell + 1, kInk);
    }
    if (i >= f.text.size()) break;
    const FieldGlyph& g = GlyphAt(f.text, i);
    const bool selected = i >= s0 && i < s1;
    if (selected) Fill(bgra, stride, w, h, std::max(x, clipL), top, std::min(x + g.advance, clipR), top + kCell, kHighlight);
    DrawGlyph(bgra, stride, w, h, g, x, top, clipL, clipR, selected ? kHighlightInk : kInk);
    x += g.advance;
  }
  // caretAt includes the composition, so the caret blinks after the composed text.
  if (f.focused && ((nowMs - f.blinkStart) / EDIT_FIELD_BLINK_MS) % 2 == 0) {
    const int32_t cx = clipL + caretAt - f.scroll;
    if (cx >= clipL && cx < clipR) Fill(bgra, stride, w, h, cx, top, cx + 1, top + kCell, kInk);
  }
}

void PresentEditField() {
  EditField& f = g_editField;
  if (!FieldAlive() || f.width <= 0 || f.height <= 0) return;
  const PlatformWindowId window = MainWindowId();
  if (window == 0) return;
  const size_t stride = static_cast<size_t>(f.width) * 4;
  // Over 2^24 pixels (64 MiB of canvas) nothing is presented.
  if (static_cast<int64_t>(f.width) * f.height > (int64_t{1} << 24)) return;
  g_canvas.resize(stride * static_cast<size_t>(f.height));
  const uint32_t now = timeGetTime();
  PaintEditField(f, g_canvas.data(), static_cast<int32_t>(stride), now);
  // Remembered so the blink check presents only on a change.
  g_caretPresented = CaretPhase(f, now);
  PresentPixels(window, g_canvas.data(), f.width, f.height, 0, 0, f.width, f.height, f.x, f.y);
}

namespace {
// Whether a focused field's caret blinks, as the main loop last saw it (read
// by the frame's still test, which runs on the main thread too).
bool g_caretBlinking = false;
}  // namespace

// The value seen by the last BlinkEditFieldCaret.
bool EditFieldBlinking() { return g_caretBlinking; }

// Presents again only when the caret's phase differs from the last present, not on every frame.
void BlinkEditFieldCaret() {
  const bool blinking = FieldAlive() && g_editField.focused;
  g_caretBlinking = blinking;
  if (blinking && CaretPhase(g_editField, timeGetTime()) != g_caretPresented) PresentEditField();
}

void CreateEditField(const std::string& text, int32_t x, int32_t y, int32_t width, int32_t height) {
  RunOnMainThread(
      [&] {
        // A second field replaces the first: the old one leaves the screen.
        if (g_editField.open) InvalidatePlatformWindow(MainWindowId(), false);
        g_editField = EditField{};
        g_editField.open = true;
        g_editField.window = MainWindowId();
        g_editField.x = x, g_editField.y = y;
        // Negative sizes become 0, and PresentEditField then draws nothing.
        g_editField.width = std::max(width, 0), g_editField.height = std::max(height, 0);
        // Also resets the caret, selection, scroll and composition.
        EditFieldSetText(g_editField, text);
        UpdateTextInput();
        Redraw();
      },
      true);
}

void CloseEditField() {
  RunOnMainThread(
      [] {
        // With no open field there is nothing to close or invalidate.
        if (!FieldAlive()) return;
        g_editField = EditField{};
        UpdateTextInput();
        // The window's own picture comes back where the field stood.
        InvalidatePlatformWindow(MainWindowId(), false);
      },
      true);
}

void SetEditFieldText(const std::string& text) {
  RunOnMainThread(
      [&] {
        if (!FieldAlive()) return;
        EditFieldSetText(g_editField, text);
        Redraw();
      },
      true);
}

std::string EditFieldText() {
  std::string text;
  // Read on the main thread, as every change to the field happens there; with no field the text is
  // empty.
  RunOnMainThread([&] { text = FieldAlive() ? EditFieldRead(g_editField) : std::string(); }, true);
  return text;
}

void FocusEditField(bool on) {
  RunOnMainThread(
      [on] {
        if (!FieldAlive()) return;
        g_editField.focused = on;
        // Restarting the blink shows the caret at once.
        g_editField.blinkStart = timeGetTime();
        // Losing focus drops any composition.
        if (!on) g_editField.preedit.clear();
        UpdateTextInput();
        Redraw();
      },
      true);
}

bool EditFieldInput(const SDL_Event& e) {
  EditField& f = g_editField;
  if (!FieldAlive()) return false;
  const PlatformWindowId main = MainWindowId();
  switch (e.type) {
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (e.button.button != SDL_BUTTON_LEFT || e.button.windowID != main) return false;
      // A release is taken only if its press was, so a press in the field and a release outside it
      // still pair up.
      if (e.type == SDL_MOUSEBUTTONUP) {
        const bool taken = f.pressTaken;
        f.pressTaken = false;
        return taken;
      }
      const bool inside = e.button.x >= f.x && e.button.x < f.x + f.width && e.button.y >= f.y &&
                          e.button.y < f.y + f.height;
      if (!inside) return false;
      f.pressTaken = true;
      // A click inside moves the caret, with Shift extending the selection, and gives the field
      // the focus.
      EditFieldClick(f, e.button.x, e.button.y, (SDL_GetModState() & KMOD_SHIFT) != 0);
      f.focused = true;
      f.blinkStart = timeGetTime();
      UpdateTextInput();
      Redraw();
      return true;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP:
      if (!f.focused || e.key.windowID != main) return false;
      // While a composition is open the keys go to the input method. Key releases are taken but do
      // nothing.
      if (e.type == SDL_KEYDOWN && f.preedit.empty()) EditFieldKey(f, e.key.keysym.sym, e.key.keysym.mod);
      break;
    case SDL_TEXTINPUT:
      if (!f.focused) return false;
      // Committed text replaces the composition at the caret.
      f.preedit.clear();
      EditFieldInsert(f, e.text.text);
      break;
    case SDL_TEXTEDITING:
      if (!f.focused) return false;
      f.preedit = e.edit.text;
      break;
    default:
      return false;
  }
  // Every event taken restarts the blink, moves the candidate window and repaints.
  f.blinkStart = timeGetTime();
  UpdateTextInput();
  Redraw();
  return true;
}

void InstallEditFieldHooks() {
  // Routes SDL input to the field first and presents it after each main frame.
  g_textFieldInput = EditFieldInput;
  g_afterMainFrame = PresentEditField;
}
