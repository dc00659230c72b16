/*
 * Checks the screen-saver entry point: which argument lists open a preview, which show the version
 * box, which return 0 so that the game runs, and how a preview bitmap is parsed. The real preview
 * is swapped for FakePreview, which counts its calls and posts a quit at once, so a preview case
 * returns straight away.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/screensaver.h"
#include "app/startup.h"
#include "platform/messages.h"
#include "support/test_platform.h"

namespace {

int g_previews = 0;
// Counts the previews started; posting a quit stands for the host closing the preview.
int32_t FakePreview() {
  ++g_previews;
  PostQuitMessage(0);  // the host closes the preview at once
  return 0;
}

}  // namespace

TEST(ScreenSaver, CommandLines) {
  struct Case {
    std::vector<std::string> args;
    int32_t result;
    bool preview;
    uint64_t parent;
    bool versionBox;
  };
  // Switch letters are matched in either case; "/p" takes the parent handle from the next
  // argument, "/c" and an empty list show the version box, and "/s", unknown switches and any
  // three arguments give 0.
  const Case cases[] = {
      {{"/p", "1234"}, -1, true, 1234, false},
      {{"-P", "1234"}, -1, true, 1234, false},
      {{"/a", "99"}, -1, false, 0, false},
      {{"-A", "99"}, -1, false, 0, false},
      {{"/c"}, -1, false, 0, true},
      {{"-C:5678"}, -1, false, 0, true},
      {{}, -1, false, 0, true},
      {{"/s"}, 0, false, 0, false},
      {{"/p", "1", "x"}, 0, false, 0, false},  // three arguments run the game
      {{"/x", "1"}, 0, false, 0, false},
      {{"/"}, 0, false, 0, false},
      {{"c"}, 0, false, 0, false},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    ClearEngineMessages();
    g_previews = 0;
    g_previewParent = 0;
    // The hook is restored to the real preview after the loop.
    g_runScreenSaverPreview = FakePreview;
    // argv carries the program name first and ends with a null, and argc counts the name, so
    // {"/p", "1234"} is passed as argc 3.
    std::vector<std::string> store = {"kestrel"};
    store.insert(store.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& s : store) argv.push_back(s.data());
    argv.push_back(nullptr);
    EXPECT_EQ(RunScreenSaverCommand(static_cast<int32_t>(store.size()), argv.data()), c.result)
        << (c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(g_previews, c.preview ? 1 : 0);
    EXPECT_EQ(g_previewParent, c.parent);
    // A version-box case must show exactly one message box, with fixed caption and text bytes;
    // every other case shows none.
    if (c.versionBox) {
      ASSERT_EQ(fake.boxes.size(), 1u);
      EXPECT_EQ(fake.boxes[0].caption, "\x8f\xee\x95\xf1");  // 情報
      EXPECT_EQ(fake.boxes[0].text,
                "\x83X\x83N\x83\x8a\x81[\x83\x93\x83Z\x81[\x83o\x81[\n\nVersion 1.00");  // スクリーンセーバー
    } else {
      EXPECT_TRUE(fake.boxes.empty());
    }
  }
  // Puts the real preview back for the tests that follow.
  g_runScreenSaverPreview = RunScreenSaverPreview;
}

namespace {

// Builds a 24-bit BMP with a 54-byte header (14 file bytes plus a 40-byte info header). Each pixel
// byte holds its own offset truncated to 8 bits, so a parsed byte shows where it was read from.
// cutRows drops whole rows from the end while the header still claims h rows.
std::vector<uint8_t> Bmp24(int32_t w, int32_t h, size_t cutRows = 0) {
  // Rows are padded to a multiple of 4 bytes: w = 3 gives 9 bytes, rounded up to 12.
  int32_t stride = (w * 3 + 3) & ~3;
  std::vector<uint8_t> b(54 + static_cast<size_t>(stride) * static_cast<size_t>(h), 0);
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  // Header fields in little-endian order: file size at 2, pixel offset at 10, info size at 14,
  // width at 18, height at 22, planes at 26 and bits per pixel at 28.
  put32(2, static_cast<uint32_t>(b.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(w));
  put32(22, static_cast<uint32_t>(h));
  b[26] = 1;
  b[28] = 24;
  for (size_t i = 54; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i);
  b.resize(b.size() - cutRows * static_cast<size_t>(stride));
  return b;
}

}  // namespace

TEST(ScreenSaver, PreviewRowsComeFromOffset54AndMustLieInsideThePicture) {
  PreviewPicture p;
  std::vector<uint8_t> good = Bmp24(3, 2);  // rows of 9 bytes padded to 12
  ASSERT_TRUE(ParsePreviewBitmap(good, p));
  EXPECT_EQ(p.width, 3);
  EXPECT_EQ(p.height, 2);
  // 2 rows of 12 bytes, padding included, give 24 bytes, which run from offset 54 to 54 + 23 = 77.
  ASSERT_EQ(p.rows.size(), 24u);
  EXPECT_EQ(p.rows[0], 54);
  EXPECT_EQ(p.rows[23], 77);

  std::vector<uint8_t> shortRows = Bmp24(3, 2, 1);  // claims 2 rows, holds 1
  EXPECT_FALSE(ParsePreviewBitmap(shortRows, p));
  std::vector<uint8_t> eightBit = Bmp24(3, 2);
  // Only 24 bits per pixel is accepted.
  eightBit[28] = 8;
  EXPECT_FALSE(ParsePreviewBitmap(eightBit, p));
  std::vector<uint8_t> huge = Bmp24(3, 2);
  // Byte 25 is the top byte of the height, which makes it 0x7F000002, far more rows than the data
  // holds.
  huge[25] = 0x7F;  // height far beyond the data
  EXPECT_FALSE(ParsePreviewBitmap(huge, p));
  // 20 bytes is shorter than the 54-byte header.
  EXPECT_FALSE(ParsePreviewBitmap(std::vector<uint8_t>(20, 0), p));
}
