/*
 * Draws a message box itself in a plain X11 window on a display connection of its own. Measure
 * breaks the UTF-8 text into wrapped lines, measures the button labels with the dialog face and
 * computes the layout. Paint renders that layout in software into a 32-bit canvas, and the canvas
 * is pushed to the window as one XImage. RunBox creates and decorates the window and then polls
 * its connection; on the main thread it keeps the engine's modal pump, main-thread tasks and
 * desktop events running between polls. ShowDrawnMessageBox ties measuring and running together,
 * and MessageBoxRequest builds a request from Windows-style flags.
 */
#include "platform/msgbox.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <poll.h>

#include "platform/desktop_loop.h"
#include "platform/dialogs.h"
#include "platform/fonts.h"
#include "platform/messages.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/window.h"

// Xlib last: its macros (None, Bool, Status) collide with names elsewhere.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace {

constexpr int32_t kTextSize = 16;       // the render size of the text
constexpr int32_t kLineHeight = 20;
constexpr int32_t kIconTextSize = 24;   // the letter inside the icon
constexpr int32_t kIconSize = 32;
constexpr int32_t kMargin = 16;
constexpr int32_t kMaxTextWidth = 520;  // longer lines wrap
constexpr int32_t kMinWidth = 220;
constexpr int32_t kButtonWidth = 88;    // at least
constexpr int32_t kButtonHeight = 26;
constexpr int32_t kButtonGap = 8;
// 46 pixels: the 26-pixel button centred with 10 pixels above and below it.
constexpr int32_t kBandHeight = kButtonHeight + 20;  // the strip the buttons stand on

// Colours are 0x00RRGGBB, the canvas's own pixel layout.
constexpr uint32_t kPaper = 0xFFFFFF;
constexpr uint32_t kBand = 0xF0F0F0;
constexpr uint32_t kInk = 0x000000;
constexpr uint32_t kButtonFace = 0xE1E1E1;
constexpr uint32_t kButtonEdge = 0xADADAD;
constexpr uint32_t kFocusEdge = 0x0078D7;

// The code points of UTF-8 text; a byte that starts no valid sequence
// stands for the missing glyph.
std::vector<uint32_t> CodePoints(std::string_view s) {
  std::vector<uint32_t> out;
  // Each step moves i on by the byte count that Utf8CodePointAt stores in n.
  for (size_t i = 0, n = 0; i < s.size(); i += n) out.push_back(Utf8CodePointAt(s.substr(i), &n));
  return out;
}

// One drawn line: its code points, the advance of each at kTextSize, and their sum as the width.
struct TextLine {
  std::vector<uint32_t> codes;
  std::vector<int32_t> advances;
  int32_t width = 0;
};

// Everything Measure works out once, which Paint reuses on every repaint.
struct Measured {
  PlatformFace face;
  std::vector<TextLine> lines;
  std::vector<TextLine> labels;
  DrawnBoxLayout layout;
};

TextLine MeasureRun(const PlatformFace& face, const std::vector<uint32_t>& codes, size_t from, size_t to) {
  TextLine line;
  for (size_t i = from; i < to; ++i) {
    // A negative advance counts as 0, so a glyph never pulls the line back.
    const int32_t a = std::max(GlyphAdvance(face, kTextSize, codes[i]), 0);
    line.codes.push_back(codes[i]);
    line.advances.push_back(a);
    line.width += a;
  }
  return line;
}

// The text as lines: broken at LF, wrapped where a line grows too wide.
std::vector<TextLine> BreakLines(const PlatformFace& face, std::string_view text) {
  std::vector<uint32_t> codes;
  // CR is dropped so that CRLF breaks as a single LF; a tab is drawn as one space.
  for (uint32_t c : CodePoints(text))
    if (c != '\r') codes.push_back(c == '\t' ? ' ' : c);
  std::vector<TextLine> lines;
  size_t start = 0;
  // The loop runs to codes.size() inclusive so the last segment, which has no LF after it, is
  // emitted too. Empty text gives one empty line, and a trailing LF gives an empty last line.
  for (size_t i = 0; i <= codes.size(); ++i) {
    if (i < codes.size() && codes[i] != '\n') continue;
    TextLine whole = MeasureRun(face, codes, start, i);
    TextLine part;
    for (size_t k = 0; k < whole.codes.size(); ++k) {
      // Wrapping happens glyph by glyph, not at word boundaries. The non-empty check lets one
      // glyph wider than 520 px stand on a line of its own, so no empty line is ever pushed.
      if (part.width + whole.advances[k] > kMaxTextWidth && !part.codes.empty()) {
        lines.push_back(std::move(part));
        part = TextLine{};
      }
      part.codes.push_back(whole.codes[k]);
      part.advances.push_back(whole.advances[k]);
      part.width += whole.advances[k];
    }
    lines.push_back(std::move(part));
    start = i + 1;
  }
  return lines;
}

bool Measure(const DrawnBoxRequest& request, Measured* m) {
  // The count must be 1 to 3, with a button array given; anything else refuses the box.
  if (request.buttonCount < 1 || request.buttonCount > 3 || !request.buttons) return false;
  // A face that gives 'A' no advance cannot be measured, so the box is refused.
  if (!DialogFace(&m->face) || GlyphAdvance(m->face, kTextSize, 'A') <= 0) return false;
  m->lines = BreakLines(m->face, request.text ? request.text : "");
  m->labels.clear();
  int32_t buttonWidth = kButtonWidth;
  for (int32_t b = 0; b < request.buttonCount; ++b) {
    const char* label = request.buttons[b].label ? request.buttons[b].label : "";
    // A '&' marks the next letter as the button's access key; "&&" is one '&'.
    std::vector<uint32_t> codes;
    const std::vector<uint32_t> all = CodePoints(label);
    for (size_t i = 0; i < all.size(); ++i) {
      // For example, "&Yes" becomes "Yes" and "A&&B" becomes "A&B"; a '&' at the very end is kept
      // as it is.
      if (all[i] == '&' && i + 1 < all.size()) ++i;
      codes.push_back(all[i]);
    }
    m->labels.push_back(MeasureRun(m->face, codes, 0, codes.size()));
    // Every button takes the width of the widest label plus 24 px of padding, and never less than
    // 88.
    buttonWidth = std::max(buttonWidth, m->labels.back().width + 24);
  }
  DrawnBoxLayout& l = m->layout;
  l = DrawnBoxLayout{};
  int32_t textWidth = 0;
  for (const TextLine& line : m->lines) textWidth = std::max(textWidth, line.width);
  const int32_t textHeight = static_cast<int32_t>(m->lines.size()) * kLineHeight;
  const bool icon = request.icon != 0;
  // An icon pushes the text right by its own width plus a 12-px gap.
  const int32_t textLeft = icon ? kMargin + kIconSize + 12 : kMargin;
  const int32_t bodyHeight = std::max(textHeight, icon ? kIconSize : 0);
  // The text is centred vertically against the icon when the icon is the taller of the two.
  const int32_t textTop = kMargin + 4 + (bodyHeight - textHeight) / 2;
  const int32_t buttonsWidth = request.buttonCount * buttonWidth + (request.buttonCount - 1) * kButtonGap;
  // Example: an icon, one 100-px line and one 88-px button. Width = max(60+100+24, 88+32, 220) =
  // 220. Height = 20+32+20+46 = 118. Text top = 20 + (32-20)/2 = 26.
  l.width = std::max({textLeft + textWidth + kMargin + 8, buttonsWidth + 2 * kMargin, kMinWidth});
  l.height = kMargin + 4 + bodyHeight + kMargin + 4 + kBandHeight;
  l.text = {textLeft, textTop, textLeft + textWidth, textTop + textHeight};
  if (icon) l.icon = {kMargin, kMargin + 4 + (bodyHeight - kIconSize) / 2, 0, 0};
  if (icon) l.icon.right = l.icon.left + kIconSize, l.icon.bottom = l.icon.top + kIconSize;
  // Buttons are right-aligned in the band. In the example above the button goes at x = 220-16-88 =
  // 116 and y = 72+10 = 82.
  int32_t x = l.width - kMargin - buttonsWidth;
  const int32_t y = l.height - kBandHeight + (kBandHeight - kButtonHeight) / 2;
  for (int32_t b = 0; b < request.buttonCount; ++b) {
    l.buttons[b] = {x, y, x + buttonWidth, y + kButtonHeight};
    x += buttonWidth + kButtonGap;
  }
  return true;
}

// The box's picture: 0x00RRGGBB pixels, rows top-down.
struct Canvas {
  int32_t width, height;
  std::vector<uint32_t> pixels;
  // Clipped to the canvas, so a rectangle that reaches past an edge draws only the part inside it.
  void Fill(const DrawnBoxRect& r, uint32_t colour) {
    for (int32_t y = std::max(r.top, 0); y < std::min(r.bottom, height); ++y)
      for (int32_t x = std::max(r.left, 0); x < std::min(r.right, width); ++x)
        pixels[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = colour;
  }
  // The four edges are drawn inside the rectangle, so a thicker frame eats into the button face
  // rather than growing it.
  void Frame(const DrawnBoxRect& r, int32_t thickness, uint32_t colour) {
    Fill({r.left, r.top, r.right, r.top + thickness}, colour);
    Fill({r.left, r.bottom - thickness, r.right, r.bottom}, colour);
    Fill({r.left, r.top, r.left + thickness, r.bottom}, colour);
    Fill({r.right - thickness, r.top, r.right, r.bottom}, colour);
  }
  // One glyph with its cell's top-left at (x, y).
  void Glyph(const PlatformFace& face, int32_t size, uint32_t code, int32_t x, int32_t y, uint32_t colour) {
    // The bitmap cell is twice the size, rounded up to a multiple of 8: 16 gives 32 and 24 gives
    // 48. Each row takes side/8 bytes.
    const int32_t side = (size * 2 + 7) / 8 * 8;
    // Every bit starts set; the loop below inks only clear bits, so untouched bits stay blank.
    std::vector<uint8_t> bits(static_cast<size_t>(side) * static_cast<size_t>(side / 8), 0xFF);
    GlyphRequest request{&face, size, 0, code};
    // When the renderer reports failure, that glyph draws nothing.
    if (g_fontServices.renderGlyph(request, bits.data(), side) != 0) return;
    for (int32_t row = 0; row < side; ++row) {
      for (int32_t col = 0; col < side; ++col) {
        if (bits[static_cast<size_t>(row * (side / 8) + col / 8)] & (0x80u >> (col & 7))) continue;
        Fill({x + col, y + row, x + col + 1, y + row + 1}, colour);
      }
    }
  }
  void Line(const PlatformFace& face, const TextLine& line, int32_t x, int32_t y, uint32_t colour) {
    for (size_t i = 0; i < line.codes.size(); ++i) {
      // Spaces are not rendered, but they still advance the pen.
      if (line.codes[i] != ' ') Glyph(face, kTextSize, line.codes[i], x, y, colour);
      x += line.advances[i];
    }
  }
};

// A filled circle with a white letter in it; any icon value other than question, warning or error
// gets the blue 'i'.
void DrawIcon(Canvas& c, const PlatformFace& face, uint32_t icon, const DrawnBoxRect& r) {
  uint32_t colour = 0x0063B1, letter = 'i';
  if (icon == MB_FLAG_ICONQUESTION) letter = '?';
  if (icon == MB_FLAG_ICONWARNING) colour = 0xE8A800, letter = '!';
  if (icon == MB_FLAG_ICONERROR) colour = 0xD0312D, letter = 0xD7;  // the multiplication sign
  const int32_t radius2 = (kIconSize / 2) * (kIconSize / 2);
  for (int32_t y = 0; y < kIconSize; ++y) {
    for (int32_t x = 0; x < kIconSize; ++x) {
      // Doubled offsets of the pixel centre from the circle centre, compared with (2r)². For x=0,
      // y=15 this is 31²+1² = 962 ≤ 1024, so that pixel is inside.
      const int32_t dx = 2 * x + 1 - kIconSize, dy = 2 * y + 1 - kIconSize;
      if (dx * dx + dy * dy <= 4 * radius2) c.Fill({r.left + x, r.top + y, r.left + x + 1, r.top + y + 1}, colour);
    }
  }
  // The letter is centred across by its advance and down by its render size.
  const int32_t advance = std::max(GlyphAdvance(face, kIconTextSize, letter), 0);
  c.Glyph(face, kIconTextSize, letter, r.left + (kIconSize - advance) / 2, r.top + (kIconSize - kIconTextSize) / 2,
          0xFFFFFF);
}

// Redraws the whole picture each time; the focused button gets a 2-px frame in the focus colour.
void Paint(Canvas& c, const DrawnBoxRequest& request, const Measured& m, int32_t focus) {
  const DrawnBoxLayout& l = m.layout;
  c.Fill({0, 0, l.width, l.height}, kPaper);
  c.Fill({0, l.height - kBandHeight, l.width, l.height}, kBand);
  if (request.icon != 0) DrawIcon(c, m.face, request.icon, l.icon);
  for (size_t i = 0; i < m.lines.size(); ++i)
    c.Line(m.face, m.lines[i], l.text.left, l.text.top + static_cast<int32_t>(i) * kLineHeight + 2, kInk);
  for (int32_t b = 0; b < request.buttonCount; ++b) {
    const DrawnBoxRect& r = l.buttons[b];
    c.Fill(r, kButtonFace);
    c.Frame(r, b == focus ? 2 : 1, b == focus ? kFocusEdge : kButtonEdge);
    const TextLine& label = m.labels[static_cast<size_t>(b)];
    c.Line(m.face, label, r.left + (r.right - r.left - label.width) / 2, r.top + (kButtonHeight - kTextSize) / 2, kInk);
  }
}

// The display connection, window and image of one box, closed in every case.
struct BoxWindow {
  Display* d = nullptr;
  Window w = 0;
  XImage* image = nullptr;
  // Releases in reverse order of creation: image, then window, then the connection.
  ~BoxWindow() {
    if (image) {
      image->data = nullptr;  // the canvas owns the pixels
      XDestroyImage(image);
    }
    if (d && w) XDestroyWindow(d, w);
    if (d) XCloseDisplay(d);
  }
};

// Stores the string as 8-bit UTF8_STRING data, which the EWMH name property expects.
void SetUtf8Property(Display* d, Window w, const char* name, const std::string& value) {
  XChangeProperty(d, w, XInternAtom(d, name, False), XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
}

// Index of the button under the point, or -1 when there is none; right and bottom edges are
// exclusive.
int32_t ButtonAt(const DrawnBoxLayout& l, int32_t count, int32_t x, int32_t y) {
  for (int32_t b = 0; b < count; ++b)
    if (x >= l.buttons[b].left && x < l.buttons[b].right && y >= l.buttons[b].top && y < l.buttons[b].bottom) return b;
  return -1;
}

}  // namespace

// The same layout the shown box would get, worked out without opening any window.
bool LayoutDrawnMessageBox(const DrawnBoxRequest& request, DrawnBoxLayout* out) {
  Measured m;
  if (!Measure(request, &m)) return false;
  *out = m.layout;
  return true;
}

namespace {

// The box from its window's making to its answer; the window is gone when
// it returns.
int32_t RunBox(const DrawnBoxRequest& request, Measured& m) {
  BoxWindow box;
  box.d = XOpenDisplay(nullptr);
  if (!box.d) return -1;
  Display* d = box.d;
  const int screen = DefaultScreen(d);
  Visual* visual = DefaultVisual(d, screen);
  const int depth = DefaultDepth(d, screen);
  // The canvas's pixels go to the server unconverted. Only a TrueColor visual with these exact
  // masks shows them right; any other visual refuses the box with -1.
  if (visual->c_class != TrueColor || (depth != 24 && depth != 32) || visual->red_mask != 0xFF0000 ||
      visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF) {
    return -1;
  }
  const DrawnBoxLayout& l = m.layout;
  Canvas canvas{l.width, l.height, std::vector<uint32_t>(static_cast<size_t>(l.width) * static_cast<size_t>(l.height))};
  // Focus starts on the default button, clamped into the range of buttons.
  int32_t focus = std::clamp(request.defaultButton, 0, request.buttonCount - 1);
  Paint(canvas, request, m, focus);
  box.image = XCreateImage(d, visual, static_cast<unsigned>(depth), ZPixmap, 0,
                           reinterpret_cast<char*>(canvas.pixels.data()), static_cast<unsigned>(l.width),
                           static_cast<unsigned>(l.height), 32, l.width * 4);
  // The image stride of width*4 assumes 32-bit pixel units; anything else refuses the box.
  if (!box.image || box.image->bits_per_pixel != 32) return -1;
  box.image->byte_order = LSBFirst;  // the canvas holds the pixels in this machine's order

  // Centred on the owner when it can be found, else on the screen; kept on
  // the screen either way.
  int32_t areaX = 0, areaY = 0, areaW = DisplayWidth(d, screen), areaH = DisplayHeight(d, screen);
  if (request.owner != 0) {
    XWindowAttributes a{};
    Window child = 0;
    int ox = 0, oy = 0;
    if (XGetWindowAttributes(d, request.owner, &a) &&
        XTranslateCoordinates(d, request.owner, RootWindow(d, screen), 0, 0, &ox, &oy, &child)) {
      areaX = ox, areaY = oy, areaW = a.width, areaH = a.height;
    }
  }
  // Example: an owner at (100,50) sized 800x600 and a box of 220x118 give x = 100+290 = 390 and y
  // = 50+241 = 291. The clamp pulls the box back onto the screen, and to 0 when it is larger than
  // the screen.
  const int32_t x = std::clamp(areaX + (areaW - l.width) / 2, 0,
                               std::max(DisplayWidth(d, screen) - l.width, 0));
  const int32_t y = std::clamp(areaY + (areaH - l.height) / 2, 0,
                               std::max(DisplayHeight(d, screen) - l.height, 0));
  XSetWindowAttributes attributes{};
  attributes.background_pixel = kPaper;
  // StructureNotifyMask delivers the MapNotify and DestroyNotify handled in the loop.
  attributes.event_mask = ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask | StructureNotifyMask;
  box.w = XCreateWindow(d, RootWindow(d, screen), x, y, static_cast<unsigned>(l.width),
                        static_cast<unsigned>(l.height), 0, depth, InputOutput, visual, CWBackPixel | CWEventMask,
                        &attributes);
  const Window w = box.w;
  // A fixed-size dialog above the other windows, placed by us.
  XSizeHints* size = XAllocSizeHints();
  if (size) {
    size->flags = PPosition | PMinSize | PMaxSize;
    size->x = x;
    size->y = y;
    // Equal minimum and maximum sizes keep the window from being resized.
    size->min_width = size->max_width = l.width;
    size->min_height = size->max_height = l.height;
    XSetWMNormalHints(d, w, size);
    XFree(size);
  }
  XWMHints* wm = XAllocWMHints();
  if (wm) {
    wm->flags = InputHint;
    // Asks the window manager to give the box keyboard input.
    wm->input = True;
    XSetWMHints(d, w, wm);
    XFree(wm);
  }
  XClassHint cls{const_cast<char*>("kestrel"), const_cast<char*>("kestrel-messagebox")};
  XSetClassHint(d, w, &cls);
  if (request.owner != 0) XSetTransientForHint(d, w, request.owner);
  const std::string caption = request.caption ? request.caption : "";
  SetUtf8Property(d, w, "_NET_WM_NAME", caption);
  // Both names are set so that window managers reading either one show the caption.
  SetUtf8Property(d, w, "WM_NAME", caption);
  Atom type = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&type), 1);
  Atom state = XInternAtom(d, "_NET_WM_STATE_ABOVE", False);
  XChangeProperty(d, w, XInternAtom(d, "_NET_WM_STATE", False), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&state), 1);
  // _MOTIF_WM_HINTS: it can be moved and closed, nothing else.
  unsigned long motif[5] = {1, 4 | 32, 0, 0, 0};
  Atom motifAtom = XInternAtom(d, "_MOTIF_WM_HINTS", False);
  XChangeProperty(d, w, motifAtom, motifAtom, 32, PropModeReplace, reinterpret_cast<unsigned char*>(motif), 5);
  Atom deleteWindow = XInternAtom(d, "WM_DELETE_WINDOW", False);
  // With WM_DELETE_WINDOW registered, the close button sends a ClientMessage instead of killing
  // the connection.
  XSetWMProtocols(d, w, &deleteWindow, 1);
  XMapRaised(d, w);

  const GC gc = DefaultGC(d, screen);
  int32_t pressed = -1;  // the button the mouse went down on
  // The box waits in polls of its own connection. On the game's main thread
  // the game windows keep painting (and take no input), the main-thread
  // tasks run (the pictures of a window video) and the desktop's other
  // events (the tray item's D-Bus calls) are served between polls. On every
  // thread the program's request to end closes it another way (0, no
  // button).
  const bool pumps = OnMainThread();
  for (;;) {
    XEvent e;
    // Waits only while no event is queued, so queued events are handled without any delay.
    while (!XPending(d)) {
      if (pumps) {
        PumpModalMessages();
        RunMainThreadTasks();
        if (g_dialogModalPump) g_dialogModalPump();
        PumpDesktopEvents();
      }
      // Checked after pumping, so a quit request made during the pump ends the box before the next
      // sleep.
      if (DialogShouldEnd(request.outlivesQuit)) return 0;
      pollfd p{ConnectionNumber(d), POLLIN, 0};
      // The 16-ms timeout keeps the pumps running even when no X event arrives.
      poll(&p, 1, 16);
    }
    XNextEvent(d, &e);
    // Events for other windows on this connection are ignored.
    if (e.xany.window != w) continue;
    bool repaint = false;
    switch (e.type) {
      case Expose:
        // A count of 0 marks the last Expose of a series, so each series causes only one repaint.
        if (e.xexpose.count == 0) repaint = true;
        break;
      case MapNotify: {
        // The keys go to the box (a window manager may give it the focus
        // already; without one nobody else does).
        XWindowAttributes a{};
        if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable)
          XSetInputFocus(d, w, RevertToParent, CurrentTime);
        break;
      }
      case ClientMessage:
        // A close from the window manager answers as Escape would.
        if (static_cast<Atom>(e.xclient.data.l[0]) == deleteWindow) return request.escapeResult;
        break;
      case DestroyNotify:
        // Another client destroyed the box: it answers as closed, and there
        // is no window left to destroy.
        box.w = 0;
        return request.escapeResult;
      case ButtonPress:
        if (e.xbutton.button == Button1) {
          // The press is remembered, and focus moves at once to the pressed button.
          pressed = ButtonAt(l, request.buttonCount, e.xbutton.x, e.xbutton.y);
          if (pressed >= 0 && pressed != focus) focus = pressed, repaint = true;
        }
        break;
      case ButtonRelease:
        if (e.xbutton.button == Button1) {
          const int32_t at = ButtonAt(l, request.buttonCount, e.xbutton.x, e.xbutton.y);
          // A click counts only when the release lands on the same button as the press; sliding
          // off cancels it.
          if (at >= 0 && at == pressed) return request.buttons[at].result;
          pressed = -1;
        }
        break;
      case KeyPress: {
        // Index 0 gives the unshifted keysym, so Shift+Tab is read from the state bits;
        // ISO_Left_Tab is checked as well.
        const KeySym key = XLookupKeysym(&e.xkey, 0);
        if (key == XK_Return || key == XK_KP_Enter || key == XK_space) return request.buttons[focus].result;
        if (key == XK_Escape) return request.escapeResult;
        const bool back = key == XK_Left || key == XK_Up || key == XK_ISO_Left_Tab ||
                          (key == XK_Tab && (e.xkey.state & ShiftMask));
        const bool forward = !back && (key == XK_Right || key == XK_Down || key == XK_Tab);
        if (back || forward) {
          // Going back adds count-1 so that it wraps: with 3 buttons, back from 0 gives 2 and
          // forward from 2 gives 0.
          focus = (focus + (back ? request.buttonCount - 1 : 1)) % request.buttonCount;
          repaint = true;
        }
        break;
      }
      default: break;
    }
    // The whole canvas is repainted and the whole image is sent.
    if (repaint) {
      Paint(canvas, request, m, focus);
      XPutImage(d, w, gc, box.image, 0, 0, 0, 0, static_cast<unsigned>(l.width), static_cast<unsigned>(l.height));
      XFlush(d);
    }
  }
}

}  // namespace

int32_t ShowDrawnMessageBox(const DrawnBoxRequest& request) {
  Measured m;
  // -1 for a request that cannot be measured. The quit check then answers 0 before any window
  // opens.
  if (!Measure(request, &m)) return -1;
  if (DialogShouldEnd(request.outlivesQuit)) return 0;
  const int32_t answer = RunBox(request, m);
  // A box that was answered gives the game window back its activity and
  // focus; a fatal report's box ends the program instead.
  if (answer > 0 && !request.outlivesQuit) ReturnToOwner();
  return answer;
}

// In the flags, the low four bits choose the buttons, the next four choose the icon, and bits 8 to
// 11 give the default button index.
DrawnBoxRequest MessageBoxRequest(const char* captionUtf8, const char* textUtf8, uint32_t flags) {
  // These are static so the pointers in the returned request stay valid after it returns.
  static const DrawnBoxButton kYesNo[] = {{"はい", MB_RESULT_YES}, {"いいえ", MB_RESULT_NO}};
  static const DrawnBoxButton kYesNoCancel[] = {
      {"はい", MB_RESULT_YES}, {"いいえ", MB_RESULT_NO}, {"キャンセル", MB_RESULT_CANCEL}};
  static const DrawnBoxButton kOkCancel[] = {{"OK", MB_RESULT_OK}, {"キャンセル", MB_RESULT_CANCEL}};
  DrawnBoxRequest request;
  request.caption = captionUtf8;
  request.text = textUtf8;
  request.icon = flags & 0xF0;
  const uint32_t kind = flags & 0xF;
  if (kind == MB_FLAG_YESNOCANCEL) {
    request.buttons = kYesNoCancel;
    request.buttonCount = 3;
  } else {
    // Any other kind gets only the first row of kOkCancel, making a one-button OK box.
    request.buttons = kind == MB_FLAG_YESNO ? kYesNo : kOkCancel;
    request.buttonCount = kind == MB_FLAG_YESNO || kind == MB_FLAG_OKCANCEL ? 2 : 1;
  }
  const int32_t defaultButton = static_cast<int32_t>((flags >> 8) & 0xF);
  // A default index past the last button falls back to the first button.
  request.defaultButton = defaultButton < request.buttonCount ? defaultButton : 0;
  // Escape and close answer with the last button: Cancel when there is one, No in a yes/no box,
  // and OK in a one-button box.
  request.escapeResult = request.buttons[request.buttonCount - 1].result;
  return request;
}
