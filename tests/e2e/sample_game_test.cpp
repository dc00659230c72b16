// The sample game (examples/sample), built by its own build script and
// played through in the real program like a player, on a private X server
// under openbox with the desktop's dialogs on, its sound recorded by SDL's
// disk driver: the title screen's buttons (continue dimmed without a save),
// the player's name typed into the input dialog, the story in its message
// window, a save from the menu bar, a line further, a load by the L key
// that brings the saved line back, the save file's contents (the name, the
// line built from it, the story task's snapshot), full screen and back, the
// choice that leads to the beach, the movie in its frame, the end back at
// the title, continue from the save file to the choice's other scene, and
// quit from the menu: status 0, no debug log, and music that plays on past
// its own length (it loops).
//
// Every wait is for what the screen or a file shows, with a deadline. A
// click or key that finds the game's window not yet active (just after the
// dialog, or after the window manager moved the focus) is lost, so each one
// is repeated until its answer shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "e2e_run.h"
#include "platform/text.h"
#include "save_files.h"

// Xlib last: its macros (None, Bool, Status) collide with names in gtest.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include "support/x11_probe.h"
#undef None
#undef Bool
#undef Status

namespace {

using namespace std::chrono_literals;

const std::string kTitle = "\xE7\x81\xAF\xE5\x8F\xB0\xE3\x81\xAE\xE5\xA4\x9C - kestrel sample";  // 灯台の夜
const std::string kNameDialog = "\xE3\x81\x8A\xE5\x90\x8D\xE5\x89\x8D";                          // お名前
constexpr int kBar = 19;  // the menu bar's rows above the 640 x 480 client

// The client's pixels in a rectangle, 0xRRGGBB, row by row; empty when the
// window cannot be read.
std::vector<uint32_t> Grab(Display* d, Window w, int x, int y, int width, int height) {
  XImage* image = XGetImage(d, w, x, kBar + y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes,
                            ZPixmap);
  std::vector<uint32_t> out;
  if (!image) return out;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) out.push_back(static_cast<uint32_t>(XGetPixel(image, col, row)) & 0xFFFFFF);
  }
  XDestroyImage(image);
  return out;
}

// The message window's text area (msg/text: 560 x 76 at 40, 376), read
// until two reads in a row agree, so that a frame being drawn is not taken.
std::vector<uint32_t> Message(Display* d, Window w) {
  std::vector<uint32_t> last = Grab(d, w, 40, 376, 560, 76);
  for (int i = 0; i < 100; ++i) {
    std::vector<uint32_t> now = Grab(d, w, 40, 376, 560, 76);
    if (now == last) return now;
    last = std::move(now);
  }
  return last;
}

uint32_t ClientPixel(Display* d, Window w, int x, int y) { return PixelOf(d, w, x, kBar + y); }

// Whether a pixel is within `tolerance` of a colour in each channel.
bool Near(uint32_t pixel, uint32_t colour, int tolerance = 12) {
  if (pixel == kNoPixel) return false;
  for (int shift : {0, 8, 16}) {
    const int a = static_cast<int>(pixel >> shift & 0xFF), b = static_cast<int>(colour >> shift & 0xFF);
    if (std::abs(a - b) > tolerance) return false;
  }
  return true;
}

// Does `act` until `answered` holds (each try waits five seconds for the
// answer); false when a minute passed without one.
bool Until(const std::function<void()>& act, const std::function<bool()>& answered) {
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    act();
    if (WaitFor(answered, 5s)) return true;
  }
  return false;
}

// Where a click moves the story on: below the choice buttons, above the
// message window.
constexpr int kStoryX = 320, kStoryY = 290;

// One click into the story: the next line replaces `line` (which then
// holds it).
bool Advance(Display* d, Window w, std::vector<uint32_t>& line) {
  const std::vector<uint32_t> before = line;
  return Until([&] { ClickIn(d, w, kStoryX, kBar + kStoryY); },
               [&] {
                 line = Message(d, w);
                 return !line.empty() && line != before;
               });
}

// Opens the menu bar's game menu and takes the item of its mnemonic.
bool MenuItem(Display* d, Window w, KeySym mnemonic) {
  if (!Until([&] { ClickIn(d, w, 20, 9); }, [&] { return OpenMenu(d) != 0; })) return false;
  Tap(d, mnemonic);
  return WaitFor([&] { return OpenMenu(d) == 0; });
}

// The texts of a save's text group (record 2), by variable number, as CP932.
std::map<uint16_t, std::string> SavedTexts(const fs::path& file, std::string* why) {
  std::map<uint16_t, std::string> out;
  const std::string raw = ReadRealFile(file.string());
  savefile::File f;
  *why = savefile::Parse(savefile::Bytes(raw.begin(), raw.end()), f);
  const savefile::Record* group = why->empty() ? savefile::Find(f, 2) : nullptr;
  if (!group) {
    if (why->empty()) *why = "no record 2";
    return out;
  }
  std::vector<savefile::SubEntry> entries;
  *why = savefile::ParseGroup(*group, entries);
  for (const savefile::SubEntry& e : entries) {
    // A whole text variable of no dimensions: type 3, 0 dimensions, the data
    // size, then the one element's length and bytes.
    if (e.payload.size() < 16 || savefile::U32(e.payload, 0) != 3 || savefile::U32(e.payload, 4) != 0) continue;
    const uint32_t length = savefile::U32(e.payload, 12);
    if (16 + length > e.payload.size()) continue;
    out[e.var] = std::string(e.payload.begin() + 16, e.payload.begin() + 16 + length);
  }
  return out;
}

// The loudest sample of a second of the recording (S16 stereo, 44100 Hz).
int Loudest(const std::string& raw, int second) {
  const size_t perSecond = 44100 * 4;
  int loudest = 0;
  for (size_t at = perSecond * second; at + 1 < raw.size() && at < perSecond * (second + 1); at += 2) {
    const auto v = static_cast<int16_t>(static_cast<uint8_t>(raw[at]) | static_cast<uint8_t>(raw[at + 1]) << 8);
    loudest = std::max(loudest, std::abs(static_cast<int>(v)));
  }
  return loudest;
}

}  // namespace

TEST(SampleGame, PlaysThroughLikeAPlayer) {
  XServer x(1024, 768);
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  Openbox openbox(x.display);
  if (openbox.missing) GTEST_SKIP() << "openbox is not installed";
  ASSERT_TRUE(openbox.ready) << "openbox does not frame windows";

  // The game, made by its build script from the sources in the repository.
  TempFolder dir;
  const fs::path game = fs::path(dir.path) / "sample";
  const fs::path script = BinFolder().parent_path().parent_path() / "examples" / "sample" / "build.sh";
  const fs::path buildLog = fs::path(dir.path) / "build.log";
  ASSERT_EQ(WaitExit(Start({"/bin/bash", script.string(), BinFolder().string(), game.string()}, dir.path, buildLog,
                           dir.path)),
            0)
      << ReadRealFile(buildLog.string());

  const fs::path log = fs::path(dir.path) / "sample.log", raw = fs::path(dir.path) / "sound.raw";
  const pid_t pid = Start({"/usr/bin/env", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + raw.string(),
                           (game / "kestrel").string()},
                          game, log, dir.path, x.display, true);
  auto why = [&] {
    return ReadRealFile(log.string()) + Cp932ToUtf8Lossy(ReadRealFile((game / "debuglog.txt").string()));
  };
  XConnection c(x.display);
  Display* d = c.d;
  ASSERT_NE(d, nullptr);
  Window w = 0;
  ASSERT_TRUE(WaitFor([&] { return (w = FindTitled(d, DefaultRootWindow(d), kTitle)) != 0; })) << why();
  EXPECT_EQ(BoxOf(d, w).width, 640);
  EXPECT_EQ(BoxOf(d, w).height, 480 + kBar);

  // The title: the start button, and continue dimmed while there is no save.
  ASSERT_TRUE(WaitFor([&] { return Near(ClientPixel(d, w, 226, 270), 0x2C4A7A); }))
      << std::hex << ClientPixel(d, w, 226, 270) << why();
  EXPECT_TRUE(Near(ClientPixel(d, w, 226, 325), 0x000636)) << std::hex << ClientPixel(d, w, 226, 325);

  // Start: the name dialog; "kei" and Return.
  Window dialog = 0;
  ASSERT_TRUE(Until([&] { ClickIn(d, w, 320, kBar + 270); },
                    [&] { return (dialog = FindTitled(d, DefaultRootWindow(d), kNameDialog)) != 0; }))
      << why();
  ASSERT_TRUE(WaitFor([&] { return Focused(d, dialog); }));
  // The dialog offers the name the game holds, selected: typing replaces it.
  Type(d, "kei");
  Tap(d, XK_Return);

  // The shore at dusk, the first line in the message window.
  ASSERT_TRUE(WaitFor([&] { return Near(ClientPixel(d, w, 10, 10), 0xF0A060); }))
      << std::hex << ClientPixel(d, w, 10, 10) << why();
  std::vector<uint32_t> first;
  ASSERT_TRUE(WaitFor([&] {
    first = Message(d, w);
    return std::any_of(first.begin(), first.end(), [](uint32_t p) { return Near(p, 0xFFFFFF, 40); });
  })) << "no text in the message window";
  std::vector<uint32_t> saved = first;
  ASSERT_TRUE(Advance(d, w, saved)) << why();

  // Saved from the menu: the line shown stays (the bar's click is not the
  // story's), and the save file holds it.
  const fs::path saveFile = game / "save" / "save1.sd";
  ASSERT_TRUE(MenuItem(d, w, XK_s)) << why();
  ASSERT_TRUE(WaitForFile(saveFile)) << why();
  EXPECT_EQ(Message(d, w), saved) << "the line moved on while the menu was used";
  std::string problem;
  std::map<uint16_t, std::string> texts = SavedTexts(saveFile, &problem);
  EXPECT_EQ(problem, "");
  EXPECT_EQ(texts[1010], "kei");
  EXPECT_EQ(texts[1011], "shore.png");
  EXPECT_EQ(texts[1013], "kei" + Utf8ToCp932Lossy("\xE3\x81\x95\xE3\x82\x93\xE3\x80\x81"
                                                  "\xE6\x9D\xA5\xE3\x81\xA6\xE3\x81\x8F\xE3\x82\x8C\xE3\x81\x9F"
                                                  "\xE3\x82\x93\xE3\x81\xA0\xE3\x81\xAD\xE3\x80\x82"))  // さん、来てくれたんだね。
      << Cp932ToUtf8Lossy(texts[1013]);
  EXPECT_EQ(texts[1017].substr(0, 8), std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8)) << "no task snapshot";

  // A line further, then L brings the saved line back.
  std::vector<uint32_t> line = saved;
  ASSERT_TRUE(Advance(d, w, line)) << why();
  ASSERT_TRUE(Until([&] { Tap(d, XK_l); }, [&] { return Message(d, w) == saved; })) << "the load did not resume" << why();

  // Full screen covers the screen; F again brings the window back.
  ASSERT_TRUE(Until([&] { Tap(d, XK_f); }, [&] { return BoxOf(d, w).width == 1024 && BoxOf(d, w).height == 768; }))
      << BoxOf(d, w).width << " x " << BoxOf(d, w).height << why();
  ASSERT_TRUE(Until([&] { Tap(d, XK_f); }, [&] { return BoxOf(d, w).width == 640; }))
      << BoxOf(d, w).width << " x " << BoxOf(d, w).height << why();
  ASSERT_TRUE(WaitFor([&] { return BoxOf(d, w).height == 480 + kBar && Message(d, w) == saved; }));

  // On to the choice (three lines), then the second button: the beach.
  line = saved;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Advance(d, w, line)) << "line " << i << why();
  ASSERT_TRUE(Until([&] { ClickIn(d, w, kStoryX, kBar + kStoryY); },
                    [&] { return Near(ClientPixel(d, w, 176, 150), 0x203C70); }))
      << std::hex << ClientPixel(d, w, 176, 150) << why();
  ASSERT_TRUE(Until([&] { ClickIn(d, w, 320, kBar + 212); }, [&] { return Near(ClientPixel(d, w, 10, 10), 0x0A3040); }))
      << std::hex << ClientPixel(d, w, 10, 10) << why();

  // The movie plays in its frame: the night sky of its frames over the
  // empty layer's black.
  line = Message(d, w);
  ASSERT_TRUE(Advance(d, w, line)) << why();
  EXPECT_TRUE(WaitFor([&] { return Near(ClientPixel(d, w, 300, 168), 0x182F60, 20); }))
      << std::hex << ClientPixel(d, w, 300, 168) << why();
  EXPECT_TRUE(Near(ClientPixel(d, w, 194, 62), 0xE0D0A0)) << "the movie's frame " << std::hex << ClientPixel(d, w, 194, 62);

  // The rest of the story, and the title again: continue is lit now.
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(Advance(d, w, line)) << "line " << i << why();
  ASSERT_TRUE(Until([&] { ClickIn(d, w, kStoryX, kBar + kStoryY); },
                    [&] { return Near(ClientPixel(d, w, 226, 325), 0x2C4A7A); }))
      << std::hex << ClientPixel(d, w, 226, 325) << why();

  // Continue: the saved line from the file; on to the choice again, and
  // this time the lighthouse.
  ASSERT_TRUE(Until([&] { ClickIn(d, w, 320, kBar + 325); }, [&] { return Message(d, w) == saved; }))
      << "continue did not resume" << why();
  line = saved;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Advance(d, w, line)) << "line " << i << why();
  ASSERT_TRUE(Until([&] { ClickIn(d, w, kStoryX, kBar + kStoryY); },
                    [&] { return Near(ClientPixel(d, w, 176, 150), 0x203C70); }))
      << why();
  ASSERT_TRUE(Until([&] { ClickIn(d, w, 320, kBar + 142); }, [&] { return Near(ClientPixel(d, w, 10, 10), 0x10204A); }))
      << std::hex << ClientPixel(d, w, 10, 10) << why();

  // The music loops: it still sounds past its eight seconds, two seconds
  // after the last click's sound and long after the movie stopped.
  constexpr uintmax_t kSecond = 44100 * 4;
  auto recorded = [&] {
    std::error_code error;
    const uintmax_t size = fs::file_size(raw, error);
    return error ? uintmax_t{0} : size;
  };
  const uintmax_t wanted = std::max<uintmax_t>(recorded() + 2 * kSecond, 11 * kSecond);
  ASSERT_TRUE(WaitFor([&] { return recorded() >= wanted; })) << recorded() << why();

  // Quit from the menu.
  ASSERT_TRUE(MenuItem(d, w, XK_x)) << why();
  EXPECT_EQ(WaitExit(pid), 0) << why();
  EXPECT_FALSE(fs::exists(game / "debuglog.txt")) << why();
  const std::string sound = ReadRealFile(raw.string());
  EXPECT_GT(Loudest(sound, 2), 1000);
  EXPECT_GT(Loudest(sound, static_cast<int>(wanted / kSecond) - 1), 1000) << "the music stopped after one play";
}
