// Window records: their defaults for the main window against sub windows,
// what a closed window keeps, and the window image record's failures.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/window.h"
#include "layer/layer.h"
#include "support/test_platform.h"

namespace {

struct WindowRecords : ::testing::Test {
  FakePlatform fake;
  void SetUp() override { ASSERT_EQ(CreateWindowRecords(), 0); }
  void TearDown() override { FreeWindowRecords(); }
};

std::string ErrorList(const FakePlatform& fake) {
  std::string s;
  for (const RecordedError& e : fake.errors) s += Numbered(e.fatal ? "fatal " : "", e.number) + " ";
  return s;
}

}  // namespace

TEST_F(WindowRecords, MadeRecordsHoldOnlyTheirNumber) {
  for (int32_t i = 0; i < WINDOW_COUNT; ++i) {
    const WindowRecord* r = g_windows[i];
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->index, i);
    EXPECT_EQ(g_windowState[i], WINDOW_STATE_NONE);
    EXPECT_EQ(r->x | r->y | r->width | r->height | r->opacity, 0) << i;
    EXPECT_EQ(r->shown | r->classRegistered | r->closeMode | r->systemMaximize | r->minimizeAllowed, 0) << i;
    EXPECT_EQ(r->title[0] | r->menuPath[0], 0) << i;
    EXPECT_EQ(r->rootLayer, nullptr);
    EXPECT_EQ(r->frameImage, nullptr);
    EXPECT_EQ(r->hwnd, 0u);
    EXPECT_EQ(r->active.load() | r->mouseOutsideView.load(), 0) << i;
    EXPECT_EQ(r->mouseX.load() | r->mouseY.load(), 0) << i;
    EXPECT_EQ(r->reshowOnMove | r->reshowOnButton | r->reshowOnWheel | r->autoHideArmed, 0) << i;
    EXPECT_EQ(r->autoHideStart, 0u);
  }
  // Made again (a second start-up in one process): fresh records, every
  // window gone again.
  g_windows[1]->opacity = 77;
  g_windowState[1] = WINDOW_STATE_CREATED;
  ASSERT_EQ(CreateWindowRecords(), 0);
  EXPECT_EQ(g_windows[1]->opacity, 0);
  EXPECT_EQ(g_windowState[1], WINDOW_STATE_NONE);
}

TEST_F(WindowRecords, InitGivesTheMainWindowAndSubWindowsTheirDefaults) {
  struct Case {
    int32_t index;
    uint8_t shownBefore;  // what the configuration (window 0) or a script left
    uint8_t shown;
    uint8_t systemMaximize;
  } cases[] = {
      {0, 0, 0, 1},  // window 0 keeps its configured show mode
      {0, 1, 1, 1},
      {1, 0, 1, 0},  // sub windows are shown and only request maximising
      {2, 0, 1, 0},
      {3, 1, 1, 0},
  };
  for (const Case& c : cases) {
    WindowRecord* r = g_windows[c.index];
    // What scripts may have changed on an earlier life of the window.
    r->shown = c.shownBefore;
    r->opacity = 12;
    r->closeMode = WINDOW_CLOSE_WINDOW_ONLY;
    r->minimizeAllowed = 0;
    r->systemMaximize = c.systemMaximize ^ 1;
    r->reshowOnMove = r->reshowOnButton = r->reshowOnWheel = 0;
    EXPECT_EQ(InitWindowRecord(r, "Demo"), 0);
    EXPECT_EQ(r->shown, c.shown) << c.index;
    EXPECT_EQ(r->systemMaximize, c.systemMaximize) << c.index;
    EXPECT_EQ(r->opacity, WINDOW_OPACITY_OPAQUE) << c.index;
    EXPECT_EQ(r->closeMode, WINDOW_CLOSE_CONFIRM) << c.index;
    EXPECT_EQ(r->minimizeAllowed, 1) << c.index;
    EXPECT_EQ(r->reshowOnMove + r->reshowOnButton + r->reshowOnWheel, 3) << c.index;
    EXPECT_STREQ(r->title, "Demo");
  }
}

TEST_F(WindowRecords, LongTitlesAreCutAtACharacterBoundary) {
  const std::string a261(261, 'a');
  struct Case {
    std::string title;
    std::string kept;
  } cases[] = {
      {"", ""},
      {std::string(262, 'a'), std::string(262, 'a')},
      {std::string(300, 'a'), std::string(262, 'a')},
      // "ソ" (83 5C) would take bytes 262 and 263: it goes whole.
      {a261 + "\x83\x5c" + "b", a261},
      {a261 + "b\x83\x5c", a261 + "b"},
      {"\x83\x5c\x83\x5c", "\x83\x5c\x83\x5c"},
  };
  for (const Case& c : cases) {
    InitWindowRecord(g_windows[1], c.title.c_str());
    EXPECT_EQ(std::string(g_windows[1]->title), c.kept) << c.title.size();
  }
  InitWindowRecord(g_windows[1], nullptr);
  EXPECT_STREQ(g_windows[1]->title, "");
}

TEST_F(WindowRecords, AClosedSubWindowKeepsWhatItsNextCreationNeeds) {
  WindowRecord* r = g_windows[2];
  TreeNode* root = reinterpret_cast<TreeNode*>(&fake);  // only compared, never read
  InitWindowRecord(r, "Sub");
  g_windowState[2] = WINDOW_STATE_CREATED;
  r->width = 320;
  r->height = 200;
  r->x = 40;
  r->y = 50;
  r->rootLayer = root;
  snprintf(r->menuPath, sizeof r->menuPath, "M1");
  r->hwnd = 9;
  r->active.store(1);
  r->opacity = 100;
  r->closeMode = WINDOW_CLOSE_WINDOW_ONLY;
  ASSERT_EQ(ReallocWindowImage(2, r->width, r->height), 0);

  ForgetClosedWindow(2);
  EXPECT_EQ(g_windowState[2], WINDOW_STATE_NONE);
  EXPECT_EQ(r->hwnd, 0u);
  EXPECT_EQ(r->active.load(), 0);
  EXPECT_EQ(r->width, 320);
  EXPECT_EQ(r->height, 200);
  EXPECT_EQ(r->x, 40);
  EXPECT_EQ(r->rootLayer, root);
  EXPECT_STREQ(r->menuPath, "M1");
  EXPECT_EQ(g_windowState[0], WINDOW_STATE_NONE) << "only its own state";

  // Created again from the kept record: its size places the window, its
  // image record is remade at that size, the script's switches are reset.
  const ScreenRect work{0, 0, 1920, 1040};
  const WindowPlacement p = PlaceEngineWindow(2, r->width, r->height, 1, &work, {4, 30, 4, 4});
  EXPECT_EQ(p.clientWidth, 320);
  EXPECT_EQ(p.clientHeight, 200);
  ASSERT_EQ(ReallocWindowImage(2, r->width, r->height), 0);
  EXPECT_EQ(r->frameImage->width, 320);
  InitWindowRecord(r, "Sub");
  EXPECT_EQ(r->opacity, WINDOW_OPACITY_OPAQUE);
  EXPECT_EQ(r->closeMode, WINDOW_CLOSE_CONFIRM);
  EXPECT_EQ(r->rootLayer, root);
  EXPECT_STREQ(r->menuPath, "M1");
  EXPECT_TRUE(fake.errors.empty()) << ErrorList(fake);
}

TEST_F(WindowRecords, WindowImageRecordAndItsFailures) {
  const std::string tooWide =
      "\x82\x62\x82\x66\x83\x54\x83\x43\x83\x59\x82\xaa\x91\xe5\x82\xab\x82\xb7\x82\xac\x82\xdc\x82\xb7\x81\x42"
      "X=8193, Y=600";  // ＣＧサイズが大きすぎます。X=8193, Y=600
  struct Case {
    int32_t index, width, height;
    int32_t result;
    std::vector<std::string> boxes;  // texts; every caption is empty
    std::string errors;
  } cases[] = {
      {0, 640, 480, 0, {}, ""},
      {3, 8192, 16, 0, {}, ""},
      {1, 8193, 600, 1, {tooWide}, "fatal 100010 "},
      // Beyond what the engine's 32-bit sizes hold: reported like a failed
      // allocation, the buffer's error first.
      {0, 8192, 65536, 1, {}, "fatal 104030 fatal 100010 "},
      {2, 16, -1, 1, {}, "fatal 104030 fatal 100010 "},
      {4, 640, 480, 1, {}, ""},
      {-1, 640, 480, 1, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Numbered("index ", c.index) + Numbered(" width ", c.width));
    fake.boxes.clear();
    fake.errors.clear();
    ResetErrorState();
    if (c.index >= 0 && c.index < WINDOW_COUNT) {
      // A record from an earlier creation is always replaced.
      ASSERT_EQ(ReallocWindowImage(c.index, 32, 32), 0);
    }
    EXPECT_EQ(ReallocWindowImage(c.index, c.width, c.height), c.result);
    ASSERT_EQ(fake.boxes.size(), c.boxes.size());
    for (size_t i = 0; i < c.boxes.size(); ++i) {
      EXPECT_EQ(fake.boxes[i].caption, "");
      EXPECT_EQ(fake.boxes[i].text, c.boxes[i]);
    }
    EXPECT_EQ(ErrorList(fake), c.errors);
    if (c.index < 0 || c.index >= WINDOW_COUNT) continue;
    const LayerRecord* image = g_windows[c.index]->frameImage;
    if (c.result != 0) {
      EXPECT_EQ(image, nullptr) << "a failed remake leaves no image record";
      continue;
    }
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->logicalWidth, c.width);
    EXPECT_EQ(image->logicalHeight, c.height);
    EXPECT_EQ(image->visible, 1);
    EXPECT_EQ(image->alpha, 256);
    EXPECT_EQ(image->maskProgress, 256);
    EXPECT_EQ(image->toneLevel, 128);
    EXPECT_EQ(image->toneColor, 0x808080);
    EXPECT_EQ(image->hasAlpha, 0);
    EXPECT_EQ(image->scaleX, 0) << "zero-filled apart from the above";
    EXPECT_EQ(image->maskPath, nullptr);
    ASSERT_NE(image->pixels, nullptr);
    EXPECT_EQ(image->pixels, image->allocation);
    // The buffer's last byte: width x 4 x height + width x 4 + 4 bytes.
    const size_t last = static_cast<size_t>(c.width) * 4 * c.height + c.width * 4 + 3;
    EXPECT_EQ(image->pixels[last], 0);
  }
}
