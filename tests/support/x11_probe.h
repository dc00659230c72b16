// Reading and driving a test's private X server (support/xserver.h) from the
// test: the windows the program made (by class, title, place, state), the
// pixels the server shows, properties, and XTest's keys, clicks and pointer
// moves as a player makes them.
//
// Include it with the other X headers, after gtest's: Xlib's macros (None,
// Bool, Status) collide with names in gtest, so a test includes X last and
// takes the three macros back after its last X header.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

// An X connection of a test, closed at its end. Windows of the program come
// and go while a test reads them; the test's XServer already made an error
// about one that is gone answer as empty instead of ending the program (the
// connection leaves the handler alone: GTK's or SDL's in the same process
// keep theirs).
struct XConnection {
  Display* d = nullptr;
  explicit XConnection(const std::string& display);
  ~XConnection();
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
};

bool EndsWith(const std::string& s, const std::string& end);

// The window's class (WM_CLASS's second string); "" when it has none.
std::string ClassOf(Display* d, Window w);
// The window's children, bottom to top.
std::vector<Window> ChildrenOf(Display* d, Window w);
// The first window below `from` (depth first, `from` itself not counted)
// whose class ends with `end`, framed or not; 0 when there is none.
Window FindByClass(Display* d, Window from, const std::string& end);
// The viewable window below `w`, at most `depth` levels of frames deeper
// than its children, whose _NET_WM_NAME is `title`; 0 when there is none.
Window FindTitled(Display* d, Window w, const std::string& title, int depth = 2);
// The program's open menu: a viewable override-redirect child of the root
// of its menu class (the topmost one); 0 when none is open.
Window OpenMenu(Display* d);

bool Viewable(Display* d, Window w);
// The window's rectangle on the root (x and y -1 when it is gone).
struct Box {
  int x = -1, y = -1, width = 0, height = 0;
};
Box BoxOf(Display* d, Window w);
// The child of the root holding `w`: its frame under a window manager, `w`
// itself without one; 0 when it is gone.
Window TopLevelOf(Display* d, Window w);
// The window with the keyboard focus (0 none).
Window FocusOf(Display* d);
// Whether the keyboard focus is on `w` or on a window inside it.
bool Focused(Display* d, Window w);
// Where the pointer is on the root (-1, -1 when it cannot be read).
void PointerAt(Display* d, int* x, int* y);

// A property's 32-bit items (as Xlib hands them: longs), or its 8-bit text;
// empty when it is missing or of the other format.
std::vector<unsigned long> PropertyItems(Display* d, Window w, const char* name);  // NOLINT: Xlib's type
std::string PropertyText(Display* d, Window w, const char* name);
// Whether the atom property `property` of the window holds the atom `atom`.
bool HasAtom(Display* d, Window w, const char* property, const char* atom);

// A pixel of the window as 0xRRGGBB; kNoPixel when it cannot be read (the
// window is gone or not viewable, or the point is outside it).
constexpr uint32_t kNoPixel = 0xFFFFFFFFu;
uint32_t PixelOf(Display* d, Window w, int x, int y);
// The screen's pixel at the window's point (x, y), 0xRRGGBB: what shows
// there, whatever window covers it.
uint32_t ScreenPixel(Display* d, Window w, int x, int y);

// Pixels of the window's rectangle (right and bottom exclusive) darker than
// mid grey on every channel: ink on a light box. -1 when it cannot be read.
int32_t DarkPixels(Display* d, Window w, int left, int top, int right, int bottom);
// What the screen shows in the window's rectangle (w x h from x, y), as
// 0xRRGGBB rows; empty when it cannot be read.
std::vector<uint32_t> ScreenArea(Display* d, Window w, int x, int y, int width, int height);

// XTest as a player: the pointer moved to a point of the root, a click there
// with `button`, a key pressed and let go, a string of letters typed (each
// byte its own key symbol). Each waits until the server has the events.
void MoveTo(Display* d, int x, int y);
void Click(Display* d, int x, int y, unsigned int button = 1);
// A click at the window's point (x, y).
void ClickIn(Display* d, Window w, int x, int y);
// The first button pressed at the window's point (x, y), or let go where
// the pointer is: a click split in two.
void PressIn(Display* d, Window w, int x, int y);
void Release(Display* d);
void Tap(Display* d, KeySym key);
void Type(Display* d, const std::string& letters);
// Asks the window to close, as a window manager's close button does
// (WM_DELETE_WINDOW).
void AskToClose(Display* d, Window w);
// Asks the window manager to activate the window, as a pager does.
void AskToActivate(Display* d, Window w);

// Presses and releases the digit key `digit` in window `w` until `reacted`
// holds; false when it did not within a minute. The window gets the
// keyboard first, as a user clicks into it. The program takes keys only
// while it counts one of its windows as active, which it learns a little
// after the X server moved the focus (after a window of its own was hidden,
// the window manager takes the focus away and gives it back): a press that
// found no active window is lost, so one without an answer within five
// seconds is repeated.
bool PressUntil(Display* d, Window w, int digit, const std::function<bool()>& reacted);

// Waits for the window whose class ends with `classEnd` to be viewable; it,
// or 0 when `ended` held first (the program ended) or the time ran out.
Window WaitForViewable(Display* d, const std::string& classEnd, const std::function<bool()>& ended,
                       std::chrono::milliseconds limit = std::chrono::seconds(60));
