// Which X errors end the game: an error that says a window of ours is gone
// (BadWindow, BadDrawable naming it, on the connection our windows live
// on) is handed to the program once, from the pump; any other error is
// ignored. The real program losing its display runs in tests/e2e.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/x11_errors.h"

// Xlib last: its macros (None, Bool, Status) collide with names in gtest.
#include <X11/X.h>
#include <X11/Xproto.h>
#undef None
#undef Bool
#undef Status

namespace {

std::vector<X11Failure> s_delivered;
void Record(const X11Failure& f) { s_delivered.push_back(f); }

// Display pointers are only compared: two distinct addresses stand for two
// connections.
char s_ours, s_other;
_XDisplay* Ours() { return reinterpret_cast<_XDisplay*>(&s_ours); }
_XDisplay* Other() { return reinterpret_cast<_XDisplay*>(&s_other); }

struct Handlers {
  Handlers() {
    ResetX11Failures();
    s_delivered.clear();
    g_x11WindowLostHandler = Record;
  }
  ~Handlers() {
    g_x11WindowLostHandler = nullptr;
    ResetX11Failures();
  }
};

}  // namespace

TEST(X11Errors, OnlyAnErrorNamingOurWindowIsAFailure) {
  constexpr uint32_t kGame = 0x400002, kBox = 0x400009, kForeign = 0x1200001;
  struct Case {
    const char* name;
    _XDisplay* display;
    uint8_t error;
    uint32_t resource;
    bool failure;
  } cases[] = {
      {"our window destroyed (draw)", Ours(), BadDrawable, kGame, true},
      {"our window destroyed (window request)", Ours(), BadWindow, kBox, true},
      {"another client's window", Ours(), BadWindow, kForeign, false},
      {"our window id on another connection", Other(), BadWindow, kGame, false},
      {"another kind of error on our window", Ours(), BadMatch, kGame, false},
      {"an allocation error", Ours(), BadAlloc, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handlers handlers;
    WatchX11WindowId(Ours(), ":7", kGame);
    WatchX11WindowId(Ours(), ":7", kBox);
    EXPECT_EQ(HandleX11Error(c.display, c.error, X_PutImage, c.resource), c.failure ? 1 : 0);
    EXPECT_TRUE(s_delivered.empty()) << "handed over by the pump, not inside Xlib";
    DeliverX11Failure();
    ASSERT_EQ(s_delivered.size(), c.failure ? 1u : 0u);
    if (c.failure) {
      EXPECT_EQ(std::string(s_delivered[0].display), ":7");
      EXPECT_EQ(s_delivered[0].window, c.resource);
      EXPECT_EQ(s_delivered[0].errorCode, c.error);
      EXPECT_EQ(s_delivered[0].requestCode, X_PutImage);
    }
  }
}

TEST(X11Errors, TheFirstFailureIsHandedOverOnce) {
  Handlers handlers;
  WatchX11WindowId(Ours(), ":7", 0x400002);
  EXPECT_EQ(HandleX11Error(Ours(), BadDrawable, 130, 0x400002), 1);
  // The shutdown's own requests on the dead window fail too.
  EXPECT_EQ(HandleX11Error(Ours(), BadWindow, X_DestroyWindow, 0x400002), 0);
  DeliverX11Failure();
  DeliverX11Failure();
  ASSERT_EQ(s_delivered.size(), 1u);
  EXPECT_EQ(s_delivered[0].requestCode, 130);
}
