// The program's own message box: a small X11 window on a display connection
// of its own (so any thread may show one) that draws its text and buttons
// with the program's fonts, which cover Japanese. SDL's X11 box draws with a
// Latin-1 core font and turns Japanese into mojibake; it stays the fall-back
// for when this box cannot open.
#pragma once

#include <cstdint>

// One button: its label (UTF-8) and the value it answers.
struct DrawnBoxButton {
  const char* label;
  int32_t result;
};

struct DrawnBoxRequest {
  const char* caption = "";  // UTF-8
  const char* text = "";     // UTF-8; lines end with LF (a CR is dropped)
  uint32_t icon = 0;         // MB_FLAG_ICON* (platform/platform.h); 0 none
  const DrawnBoxButton* buttons = nullptr;
  int32_t buttonCount = 0;     // 1 to 3, left to right
  int32_t defaultButton = 0;   // the button that has the focus first
  int32_t escapeResult = 0;    // what Escape and closing the box answer
  uint32_t owner = 0;          // the X window it belongs to and is centred on; 0 none
  // A fatal report's box: shown while the program quits (the report has set
  // the quit flag), ended only by a quit signal. Other boxes also end when
  // the program is asked to quit (g_dialogQuitRequested).
  bool outlivesQuit = false;
};

// Where things lie in the box, in its own pixels; right and bottom exclusive.
struct DrawnBoxRect {
  int32_t left, top, right, bottom;
};
struct DrawnBoxLayout {
  int32_t width, height;
  DrawnBoxRect text;        // the lines
  DrawnBoxRect icon;        // empty without an icon
  DrawnBoxRect buttons[3];  // buttonCount of them
};

// Lays the box out with the dialog font; false when there is no font, or the
// request has no buttons or more than three.
bool LayoutDrawnMessageBox(const DrawnBoxRequest& request, DrawnBoxLayout* out);

// Shows the box modally on the calling thread and returns the result of the
// button pressed (a click, or Enter or Space on the focused one; Tab and the
// arrow keys move the focus), `escapeResult` for Escape, for closing the box
// and for its window destroyed by another client, or 0 when it ended because
// the program was asked to end (see DialogShouldEnd). -1 when it cannot
// open: no X display, no font, or a display whose pixels are not 24-bit true
// colour. It waits in polls of its connection on every thread, so a quit
// signal ends it within one poll; on the main thread it also runs the modal
// pump, the main-thread tasks (a window video's pictures) and the desktop
// loop between polls.
int32_t ShowDrawnMessageBox(const DrawnBoxRequest& request);

// The box a message-box request of the seam (g_platform.messageBox) shows:
// the buttons of its MB_FLAG_* button set (Yes No Cancel, Yes No, OK Cancel,
// or OK) with their MB_RESULT_* answers, the MB_FLAG_DEFBUTTON* one focused
// (the first when the set has no such button), its icon, and the last
// button's answer for Escape and closing. No owner.
DrawnBoxRequest MessageBoxRequest(const char* captionUtf8, const char* textUtf8, uint32_t flags);
