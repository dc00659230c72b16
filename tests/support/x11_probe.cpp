/*
 * Lets a test inspect a running X server's window tree, properties and screen, and drive it with
 * XTest input. Most functions take an open Display* and a window id, make one or a few Xlib
 * requests, and free what Xlib allocated before returning copies such as strings, window vectors
 * or pixel values. The window searches walk the tree through ChildrenOf and test each window with
 * ClassOf, Viewable or PropertyText. Pixel and input helpers translate window points to root
 * coordinates before reading the root image or faking events. PressUntil and WaitForViewable poll
 * through WaitFor until a condition holds or a deadline passes.
 */
#include "support/x11_probe.h"

#include "support/wait.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// XOpenDisplay gives null when the server cannot be reached; d then stays null and the destructor
// skips closing it.
XConnection::XConnection(const std::string& display) : d(XOpenDisplay(display.c_str())) {}

XConnection::~XConnection() {
  if (d) XCloseDisplay(d);
}

bool EndsWith(const std::string& s, const std::string& end) {
  // The size check comes first so that the offset s.size() - end.size() cannot wrap around; an
  // empty `end` matches any string, e.g. EndsWith("abc", "") is true.
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string ClassOf(Display* d, Window w) {
  // Zero-initialised so each string pointer stays null unless Xlib filled it, which the null
  // checks before XFree rely on.
  XClassHint hint{};
  if (!XGetClassHint(d, w, &hint)) return "";
  // The class is copied before both strings are freed; a hint that has a name but no class still
  // gives "".
  std::string cls = hint.res_class ? hint.res_class : "";
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return cls;
}

std::vector<Window> ChildrenOf(Display* d, Window w) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  std::vector<Window> out;
  // The list Xlib allocates is copied and then freed, so callers own only the vector; a failed
  // query or a window with no children gives an empty vector.
  if (XQueryTree(d, w, &root, &parent, &children, &count) && children) {
    out.assign(children, children + count);
    XFree(children);
  }
  return out;
}

Window FindByClass(Display* d, Window from, const std::string& end) {
  // Each child is tested before its own subtree is searched, so a match deep under a lower child
  // wins over a match directly under a later child.
  for (Window w : ChildrenOf(d, from)) {
    if (EndsWith(ClassOf(d, w), end)) return w;
    // Zero means not found, so any nonzero result from the subtree ends the whole search.
    if (Window found = FindByClass(d, w, end)) return found;
  }
  return 0;
}

Window FindTitled(Display* d, Window w, const std::string& title, int depth) {
  for (Window child : ChildrenOf(d, w)) {
    // A window that is not viewable is skipped together with its whole subtree, so a matching
    // title inside an unmapped frame is never found.
    if (!Viewable(d, child)) continue;
    if (PropertyText(d, child, "_NET_WM_NAME") == title) return child;
    // depth counts the extra levels: with the default 2, the children, grandchildren and
    // great-grandchildren of `w` are checked, and nothing deeper.
    if (depth > 0) {
      if (Window found = FindTitled(d, child, title, depth - 1)) return found;
    }
  }
  return 0;
}

Window OpenMenu(Display* d) {
  Window found = 0;
  // Only direct children of the root are examined, and the loop does not stop at a match: children
  // come bottom to top, so the last qualifying window, the topmost, is kept.
  for (Window w : ChildrenOf(d, DefaultRootWindow(d))) {
    XWindowAttributes a{};
    // A window that is gone fails XGetWindowAttributes and is skipped in the same way as an
    // unmapped one or one without override-redirect.
    if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable || !a.override_redirect) continue;
    if (ClassOf(d, w) == "ktMenu") found = w;
  }
  return found;
}

bool Viewable(Display* d, Window w) {
  XWindowAttributes a{};
  // A failed attribute request, as for a destroyed window, counts as not viewable.
  return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
}

Box BoxOf(Display* d, Window w) {
  Box b;
  XWindowAttributes a{};
  // A window that is gone returns the default Box, whose width and height are 0 as well.
  if (!XGetWindowAttributes(d, w, &a)) return b;
  Window child = 0;
  // Translating the window's own origin (0, 0) to the root gives its place on the screen; width
  // and height are the inside size, without the border.
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &b.x, &b.y, &child);
  b.width = a.width;
  b.height = a.height;
  return b;
}

Window TopLevelOf(Display* d, Window w) {
  // Climbs one parent per request until the parent is the root. For example, a client window
  // inside a frame that is a child of the root gives the frame. A failed query at any level gives
  // 0.
  for (;;) {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, w, &root, &parent, &children, &count)) return 0;
    // Only the parent is needed, so the child list Xlib allocated is freed at once.
    if (children) XFree(children);
    if (parent == root) return w;
    w = parent;
  }
}

Window FocusOf(Display* d) {
  Window focus = 0;
  int revert = 0;
  // When no window has the focus, Xlib reports None, which is 0.
  XGetInputFocus(d, &focus, &revert);
  return focus;
}

bool Focused(Display* d, Window w) {
  Window focus = FocusOf(d);
  // Up the focus window's parents: frames nest only a few deep.
  for (int i = 0; i < 8 && focus != 0; ++i) {
    // The focus window itself is checked first and then each ancestor; the walk stops after 8
    // levels, at a child of the root, or when a query fails.
    if (focus == w) return true;
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, focus, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

void PointerAt(Display* d, int* x, int* y) {
  Window root = 0, child = 0;
  int wx = 0, wy = 0;
  unsigned int mask = 0;
  *x = *y = -1;
  // The query is made relative to the default root window, so x and y come back in the same root
  // coordinates that MoveTo and Click use.
  XQueryPointer(d, DefaultRootWindow(d), &root, &child, x, y, &wx, &wy, &mask);
}

namespace {

// The property's items in its own format (8 or 32); false when it is
// missing.
bool ReadProperty(Display* d, Window w, const char* name, int* format, std::vector<unsigned char>* bytes,
                  std::vector<unsigned long>* items) {  // NOLINT: Xlib's type
  Atom type = 0;
  unsigned long count = 0, after = 0;  // NOLINT: Xlib's types
  unsigned char* data = nullptr;
  // Reads up to 4096 items (the length is counted in 32-bit units) of any type, and does not
  // delete the property. XInternAtom with False creates the name's atom if the server lacks it. A
  // failed request, or one that returns no data, gives false.
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 4096, False, AnyPropertyType, &type, format, &count,
                         &after, &data) != Success || !data) {
    return false;
  }
  // Format 16 data fills neither vector, so both public readers return empty for it.
  if (*format == 8) bytes->assign(data, data + count);
  // Xlib hands 32-bit items over in longs.
  if (*format == 32) items->assign(reinterpret_cast<unsigned long*>(data), reinterpret_cast<unsigned long*>(data) + count);  // NOLINT
  XFree(data);
  return true;
}

}  // namespace

// The result of ReadProperty is dropped, so a missing property and an 8-bit one both give an empty
// vector.
std::vector<unsigned long> PropertyItems(Display* d, Window w, const char* name) {  // NOLINT: Xlib's type
  int format = 0;
  std::vector<unsigned char> bytes;
  std::vector<unsigned long> items;  // NOLINT
  ReadProperty(d, w, name, &format, &bytes, &items);
  return items;
}

// Only 8-bit data reaches the string, so a 32-bit property gives "". Bytes are copied as they are,
// including any zero bytes.
std::string PropertyText(Display* d, Window w, const char* name) {
  int format = 0;
  std::vector<unsigned char> bytes;
  std::vector<unsigned long> items;  // NOLINT: Xlib's type
  ReadProperty(d, w, name, &format, &bytes, &items);
  return std::string(bytes.begin(), bytes.end());
}

bool HasAtom(Display* d, Window w, const char* property, const char* atom) {
  // Interning creates an atom the server has never seen instead of failing; such a new atom then
  // matches no item.
  const Atom wanted = XInternAtom(d, atom, False);
  for (unsigned long a : PropertyItems(d, w, property)) {  // NOLINT: Xlib's type
    if (a == wanted) return true;
  }
  return false;
}

uint32_t PixelOf(Display* d, Window w, int x, int y) {
  XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
  if (!image) return kNoPixel;
  // Masking to the low 24 bits means the result can never equal kNoPixel, whose top byte is set.
  const uint32_t c = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFFu;
  XDestroyImage(image);
  return c;
}

uint32_t ScreenPixel(Display* d, Window w, int x, int y) {
  int rx = 0, ry = 0;
  Window child = 0;
  // Reading from the root rather than from `w` returns whatever is on top at that point; the
  // translation also works for a client window nested inside a frame.
  XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
  return PixelOf(d, DefaultRootWindow(d), rx, ry);
}

int32_t DarkPixels(Display* d, Window w, int left, int top, int right, int bottom) {
  // An empty or inverted rectangle returns 0 without any request; e.g. left 10 and right 10 count
  // nothing.
  if (right <= left || bottom <= top) return 0;
  XImage* image = XGetImage(d, w, left, top, static_cast<unsigned>(right - left), static_cast<unsigned>(bottom - top),
                            AllPlanes, ZPixmap);
  if (!image) return -1;
  int32_t dark = 0;
  for (int y = 0; y < bottom - top; ++y) {
    for (int x = 0; x < right - left; ++x) {
      const unsigned long p = XGetPixel(image, x, y);  // NOLINT: Xlib's type
      // A pixel counts only when red, green and blue are each below 0x80; e.g. 0x7F7F7F counts,
      // but 0x807F7F does not.
      if (((p >> 16) & 0xFF) < 0x80 && ((p >> 8) & 0xFF) < 0x80 && (p & 0xFF) < 0x80) ++dark;
    }
  }
  XDestroyImage(image);
  return dark;
}

std::vector<uint32_t> ScreenArea(Display* d, Window w, int x, int y, int width, int height) {
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
  XImage* image = XGetImage(d, DefaultRootWindow(d), rx, ry, static_cast<unsigned>(width),
                            static_cast<unsigned>(height), AllPlanes, ZPixmap);
  std::vector<uint32_t> out;
  if (!image) return out;
  // Pixels are stored row by row, so column c of row r is at out[r * width + c]; e.g. with width
  // 4, row 1, column 2 is index 6.
  out.reserve(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) out.push_back(static_cast<uint32_t>(XGetPixel(image, col, row)) & 0xFFFFFFu);
  }
  XDestroyImage(image);
  return out;
}

void MoveTo(Display* d, int x, int y) {
  // Screen -1 makes XTest use the screen the pointer is on, and delay 0 sends the motion at once;
  // XSync then waits until the server has handled it.
  XTestFakeMotionEvent(d, -1, x, y, 0);
  XSync(d, False);
}

void Click(Display* d, int x, int y, unsigned int button) {
  MoveTo(d, x, y);
  // The pointer is moved first, so both the press and the release go to the window under (x, y).
  XTestFakeButtonEvent(d, button, True, 0);
  XTestFakeButtonEvent(d, button, False, 0);
  XSync(d, False);
}

void ClickIn(Display* d, Window w, int x, int y) {
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
  // Translated to root coordinates because Click moves the pointer on the root; the default button
  // 1 is used.
  Click(d, rx, ry);
}

void PressIn(Display* d, Window w, int x, int y) {
  int rx = 0, ry = 0;
  Window child = 0;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), x, y, &rx, &ry, &child);
  MoveTo(d, rx, ry);
  // Only the press is sent: button 1 stays down until Release is called, wherever the pointer is
  // by then.
  XTestFakeButtonEvent(d, 1, True, 0);
  XSync(d, False);
}

void Release(Display* d) {
  XTestFakeButtonEvent(d, 1, False, 0);
  XSync(d, False);
}

void Tap(Display* d, KeySym key) {
  const KeyCode code = XKeysymToKeycode(d, key);
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 0);
  XSync(d, False);
}

void Type(Display* d, const std::string& letters) {
  // Each byte is cast straight to a KeySym; for printable ASCII the keysym values equal the
  // character codes, e.g. 'a' is XK_a, 0x61.
  for (char c : letters) Tap(d, static_cast<KeySym>(c));
}

namespace {

// Sends a client message of 32-bit items about window `w` to `to`.
void SendClientMessage(Display* d, Window to, Window w, const char* type, long first, long mask) {  // NOLINT: Xlib's type
  XEvent e{};
  e.xclient.type = ClientMessage;
  // The event's window field names the window the message is about, which can differ from the
  // destination `to`.
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, type, False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = first;
  // The second item is the timestamp slot in both messages this file sends; CurrentTime is 0.
  e.xclient.data.l[1] = CurrentTime;
  // With NoEventMask the event goes to the client that created `to`; with a mask, it goes to the
  // clients selecting those events on `to`.
  XSendEvent(d, to, False, mask, &e);
  XSync(d, False);
}

}  // namespace

void AskToClose(Display* d, Window w) {
  // WM_PROTOCOLS is the message type, and WM_DELETE_WINDOW in the first item names the protocol;
  // the message is sent to the window itself.
  SendClientMessage(d, w, w, "WM_PROTOCOLS", static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False)),  // NOLINT
                    NoEventMask);
}

// Sent to the root with both substructure masks, which is how a window manager receives such
// requests from other clients.
void AskToActivate(Display* d, Window w) {
  // Source indication 2: a pager.
  SendClientMessage(d, DefaultRootWindow(d), w, "_NET_ACTIVE_WINDOW", 2,
                    SubstructureRedirectMask | SubstructureNotifyMask);
}

bool PressUntil(Display* d, Window w, int digit, const std::function<bool()>& reacted) {
  // One deadline bounds all attempts; with up to five seconds of waiting per press, about twelve
  // presses fit in the minute.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < end) {
    // The focus is set again before a press only if something took it away since the previous one.
    if (FocusOf(d) != w) XSetInputFocus(d, w, RevertToParent, CurrentTime);
    // XK_0 to XK_9 are consecutive keysyms, so XK_0 + 3 is the keysym of the digit 3.
    Tap(d, static_cast<KeySym>(XK_0 + digit));
    if (WaitFor(reacted, std::chrono::seconds(5))) return true;
  }
  return false;
}

Window WaitForViewable(Display* d, const std::string& classEnd, const std::function<bool()>& ended,
                       std::chrono::milliseconds limit) {
  Window w = 0;
  bool shown = false;
  // `w` is searched for only until it is found and is then kept, so each later poll only checks
  // whether that window is viewable.
  WaitFor(
      [&] {
        // `ended` is checked first, so a program that has exited stops the wait even when its
        // window was already found.
        if (ended()) return true;
        if (w == 0) w = FindByClass(d, DefaultRootWindow(d), classEnd);
        shown = w != 0 && Viewable(d, w);
        return shown;
      },
      limit);
  // WaitFor's own result is not used; `shown` alone decides, so both an ended program and a
  // timeout give 0.
  return shown ? w : 0;
}
