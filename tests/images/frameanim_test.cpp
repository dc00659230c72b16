// JPEG frame sequences on layers in an assembled game run in process: the
// frame-sequence commands load a file read through the file reader, show
// frames decoded by libjpeg into the layer, report the header values and
// free the animation; bad files are refused before anything changes.
#include <memory>

#include "core/globals.h"
#include "image_files.h"
#include "image_game.h"
#include "layer/frameanim.h"

namespace {

// Variables the scripts write into. The tests expect after (1000) to be 1 once the commands ran
// through, and 0 after a missing-layer report. q holds the queries' four answers, and fq and tq
// are the float and text targets used on a layer without an animation.
const char kVars[] =
    "var 1000 int global as after\n"
    "var 1001 int global dims 4 as q\n"
    "var 1002 float global as fq\n"
    "var 1003 text global as tq\n";

// Builds a three-component JPEG without 4:2:0 subsampling whose colour climbs 0x0C in red per
// column and 0x0A in green per row. With base 0x204060, pixel (1, 2) is 0x204060 + 0x0C0000 +
// 0x001400 = 0x2C5460, and no picture built here carries out of a byte.
std::string Colour(int32_t w, int32_t h, uint32_t base) {
  JpegPicture p;
  p.width = w;
  p.height = h;
  p.subsample420 = false;
  p.colour = [base](int32_t x, int32_t y) { return base + static_cast<uint32_t>(x * 0x0C0000 + y * 0x000A00); };
  return WriteJpeg(p);
}

// A one-component JPEG whose sample is base + 9x + 17y kept to its low byte, so it wraps: base 200
// at (7, 7) gives 382 & 0xFF = 126.
std::string Grey(int32_t w, int32_t h, uint32_t base) {
  JpegPicture p;
  p.width = w;
  p.height = h;
  p.components = 1;
  p.colour = [base](int32_t x, int32_t y) { return (base + static_cast<uint32_t>(x * 9 + y * 17)) & 0xFF; };
  return WriteJpeg(p);
}

// The pixels a frame must show: libjpeg's own decode of the JPEG part, with
// the alpha picture's samples as alpha (clipped to the frame) or opaque.
std::vector<uint32_t> Expected(const FrameAnimFile::Frame& f, bool withAlpha, int32_t* w, int32_t* h) {
  std::vector<uint32_t> colour, alpha;
  // The reference decode also sets *w and *h, the size ExpectFrame holds the layer's size to.
  EXPECT_TRUE(ReferenceJpegPixels(f.jpeg, w, h, &colour));
  if (!withAlpha) return colour;
  int32_t aw = 0, ah = 0;
  EXPECT_TRUE(ReferenceJpegPixels(f.alpha, &aw, &ah, &alpha));
  // Both loops stop at the smaller of the two sizes, so a larger alpha picture is cut off and
  // pixels it does not cover keep the alpha the colour decode gave.
  for (int32_t y = 0; y < *h && y < ah; ++y) {
    for (int32_t x = 0; x < *w && x < aw; ++x) {
      uint32_t& p = colour[static_cast<size_t>(y) * *w + x];
      // Keeps the colour's RGB and puts the alpha sample's low byte in the top byte; the alpha
      // picture is indexed with its own width aw, not the frame's.
      p = (p & 0x00FFFFFFu) | (alpha[static_cast<size_t>(y) * aw + x] & 0xFF) << 24;
    }
  }
  return colour;
}

// The physical and logical sizes must both equal the decoded size, and differing pixels are
// counted so a failure reports one count instead of one line per pixel. Its ASSERTs only return
// from this helper, so callers still guard the record themselves.
void ExpectFrame(const LayerRecord* rec, const FrameAnimFile::Frame& f, bool withAlpha, const char* what) {
  ASSERT_NE(rec, nullptr) << what;
  int32_t w = 0, h = 0;
  const std::vector<uint32_t> want = Expected(f, withAlpha, &w, &h);
  ASSERT_EQ(rec->width, w) << what;
  ASSERT_EQ(rec->height, h) << what;
  EXPECT_EQ(rec->logicalWidth, w) << what;
  EXPECT_EQ(rec->logicalHeight, h) << what;
  int32_t wrong = 0;
  for (int32_t y = 0; y < h; ++y) {
    // Each differing pixel adds 1 through the bool comparison.
    for (int32_t x = 0; x < w; ++x) wrong += PixelAt(rec, x, y) != want[static_cast<size_t>(y) * w + x];
  }
  EXPECT_EQ(wrong, 0) << what;
}

// Three frames: colour 8 x 8, grey 16 x 8 (another size), colour 8 x 8,
// each with an alpha picture of its own size.
FrameAnimFile ThreeFrames() {
  FrameAnimFile file;
  file.header[0] = 30;
  // header[1] is queried only together with count, where the frame count must win.
  file.header[1] = 0x7FFFFFFF;
  file.header[2] = 7;
  // Each frame is a pair of a JPEG part and an alpha part.
  file.frames = {{Colour(8, 8, 0x204060), Grey(8, 8, 10)},
                 {Grey(16, 8, 0x50), Grey(16, 8, 200)},
                 {Colour(8, 8, 0x802010), Grey(8, 8, 90)}};
  return file;
}

}  // namespace

TEST(FrameAnim, FramesAreClampedAndMatchLibjpeg) {
  const FrameAnimFile file = ThreeFrames();
  struct Case {
    const char* layer;
    int32_t frame;
    size_t shows;
  } cases[] = {{"a", -5, 0}, {"b", 0, 0}, {"c", 1, 1}, {"d", 2, 2}, {"e", 6, 2}};
  std::string body;
  for (const Case& c : cases) {
    // The name differs in case and separators from the stored anim/walk.fsq, so a successful load
    // shows the lookup accepts it.
    body += std::string("  layer path=\"") + c.layer + "\", z=1, image=\"\"\n" + "  frameanimsetup path=\"" + c.layer +
            "\", file=\"Anim/Walk.FSQ\", frame=" + std::to_string(c.frame) + "\n";
  }
  ImageGame g(body, {{"anim/walk.fsq", WriteFrameAnim(file)}}, kVars);
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  // after is 1, so no command stopped the script.
  EXPECT_EQ(g.game->Int(1000), 1);
  for (const Case& c : cases) {
    // Layers are looked up under the W0/ prefix.
    const LayerRecord* rec = g.tree.Record((std::string("W0/") + c.layer).c_str());
    ExpectFrame(rec, file.frames[c.shows], true, c.layer);
    if (rec) {
      // hasAlpha is read only when the record exists, because ExpectFrame's ASSERT on a null
      // record does not end this test.
      EXPECT_EQ(rec->hasAlpha, 1) << c.layer;
    }
  }
}

TEST(FrameAnim, StepsThroughFramesOfOtherSizesOnOneLayer) {
  const FrameAnimFile file = ThreeFrames();
  // The later setups name no file and show frames of the animation loaded first, so one layer goes
  // through the sizes 8 x 8, 16 x 8 and 8 x 8.
  ImageGame g(
      "  layer path=\"f\", z=1, image=\"\"\n"
      "  frameanimsetup path=\"f\", file=\"walk.fsq\", frame=0\n"
      "  pageend\n"
      "  frameanimsetup path=\"f\", frame=1\n"
      "  pageend\n"
      "  frameanimsetup path=\"f\", frame=2",
      {{"walk.fsq", WriteFrameAnim(file)}}, kVars);
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  for (size_t i = 0; i < 3; ++i) {
    ExpectFrame(g.tree.Record("W0/f"), file.frames[i], true, Numbered("frame ", static_cast<int>(i)).c_str());
    // Advancing one game frame takes the script past the next pageend, so the following check sees
    // frame i + 1.
    g.game->Frames(1);
  }
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
}

TEST(FrameAnim, TheAlphaFlagDecidesAlphaAndHasAlpha) {
  struct Case {
    uint32_t flag;
    bool alphaDecoded;
    uint8_t hasAlpha;
  } cases[] = {{0, false, 0}, {1, true, 1}, {2, true, 0}};
  for (const Case& c : cases) {
    // A fresh file per case, as only the alpha flag changes.
    FrameAnimFile file = ThreeFrames();
    file.alphaFlag = c.flag;
    ImageGame g(
        "  layer path=\"f\", z=1, image=\"\"\n"
        "  frameanimsetup path=\"f\", file=\"walk.fsq\", frame=2",
        {{"walk.fsq", WriteFrameAnim(file)}}, kVars);
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    const LayerRecord* rec = g.tree.Record("W0/f");
    ExpectFrame(rec, file.frames[2], c.alphaDecoded, Numbered("flag ", static_cast<int>(c.flag)).c_str());
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->hasAlpha, c.hasAlpha) << c.flag;
  }
}

TEST(FrameAnim, QueryReportsCountAndHeaderValuesAndZeroWithoutAnimation) {
  // q and fq start at 5 and 2.5 so that every value a query writes, 0 included, shows.
  ImageGame g(
      "  layer path=\"f\", z=1, image=\"\"\n"
      "  layer path=\"plain\", z=2, image=\"\"\n"
      "  frameanimsetup path=\"f\", file=\"walk.fsq\"\n"
      "  q[0] = 5\n  q[1] = 5\n  q[2] = 5\n  q[3] = 5\n  fq = 2.5\n"
      "  frameanimquery path=\"f\", var=q[0], count=1\n"
      "  frameanimquery path=\"f\", var=q[1], value1=1\n"
      "  frameanimquery path=\"f\", var=q[2], value2=1, count=1\n"
      "  frameanimquery path=\"f\", var=q[3], value3=1\n"
      "  frameanimquery path=\"plain\", var=fq, count=1\n"
      "  after = 1\n"
      "  frameanimquery path=\"plain\", var=tq, count=1",
      {{"walk.fsq", WriteFrameAnim(ThreeFrames())}}, kVars);
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  // count=1 gives the frame count, 3, and value1 gives header[0], 30.
  EXPECT_EQ(g.game->Int(1001, 0), 3);
  EXPECT_EQ(g.game->Int(1001, 1), 30);
  EXPECT_EQ(g.game->Int(1001, 2), 3) << "the frame count comes first";
  EXPECT_EQ(g.game->Int(1001, 3), 7);
  // A layer without an animation answers 0 to a float variable.
  EXPECT_EQ(g.game->Float(1002), 0.0);
  EXPECT_TRUE(g.game->HasError(101140)) << "a text variable without animation: " << g.game->Errors();
  // The query does not load: the layer that was only set up shows the empty image.
  const LayerRecord* f = g.tree.Record("W0/f");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->width, 1);
}

TEST(FrameAnim, ASecondFileReplacesTheFirstAndFreeDropsIt) {
  FrameAnimFile two;
  two.header[0] = 99;
  // Two 4 x 4 frames and header[0] 99, so the count and value1 after the second setup tell which
  // file is loaded.
  two.frames = {{Colour(4, 4, 0x102030), Grey(4, 4, 1)}, {Colour(4, 4, 0x304050), Grey(4, 4, 2)}};
  ImageGame g(
      "  layer path=\"f\", z=1, image=\"\"\n"
      "  frameanimsetup path=\"f\", file=\"walk.fsq\", frame=0\n"
      "  frameanimsetup path=\"f\", file=\"run.fsq\", frame=1\n"
      "  frameanimquery path=\"f\", var=q[0], count=1\n"
      "  frameanimquery path=\"f\", var=q[1], value1=1\n"
      "  frameanimfree path=\"f\"\n"
      "  frameanimfree\n"
      "  frameanimquery path=\"f\", var=q[2], count=1\n"
      "  frameanimsetup path=\"f\", frame=0",
      {{"walk.fsq", WriteFrameAnim(ThreeFrames())}, {"run.fsq", WriteFrameAnim(two)}}, kVars);
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  // Neither the pathless frameanimfree nor the setup after the free is reported.
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  EXPECT_EQ(g.game->Int(1001, 0), 2);
  EXPECT_EQ(g.game->Int(1001, 1), 99);
  EXPECT_EQ(g.game->Int(1001, 2), 0) << "freed";
  // Showing a frame without an animation leaves the last frame shown.
  ExpectFrame(g.tree.Record("W0/f"), two.frames[1], true, "after free");
  // The free also clears the record's animation pointer.
  EXPECT_EQ(g.tree.Record("W0/f")->frameAnim, nullptr);
}

// Files the loader refuses, each loaded over a good animation: 104010 with
// the name, and the previous animation stays (its count and its frames).
TEST(FrameAnim, BadFilesAreRefusedAndThePreviousAnimationStays) {
  // Each case damages a copy of this file and loads it over an animation loaded from it.
  const std::string good = WriteFrameAnim(ThreeFrames());
  // 32 header bytes plus 12 table bytes for each of the 3 frames end at 68.
  const uint32_t tablesEnd = 32 + 12 * 3;
  // The damages write 32-bit values at offset 8, which the first case calls the frame count, and
  // at words from offset 32. A count of size / 12 puts 32 + 12 * count past the end. 0x15555556 *
  // 12 is 0x100000008, only 8 once cut to 32 bits. The value 60 (tablesEnd - 8) lies inside the
  // tables and 4 inside the header. The cut file's 20 bytes fall short of the 32-byte header.
  struct Case {
    const char* what;
    std::function<void(std::string&)> damage;
  } cases[] = {
      {"no frames", [](std::string& f) { PutU32(f, 8, 0); }},
      {"tables past the end", [](std::string& f) { PutU32(f, 8, static_cast<uint32_t>(f.size() / 12)); }},
      {"tables overflowing 32 bits", [](std::string& f) { PutU32(f, 8, 0x15555556u); }},
      {"a part past the end", [&](std::string& f) { PutU32(f, 32 + 4 * 2, static_cast<uint32_t>(f.size()) - 10); }},
      {"an alpha part past the end", [&](std::string& f) { PutU32(f, 32 + 4 * 8, 0xFFFFFFF0u); }},
      {"a part over the tables", [&](std::string& f) { PutU32(f, 32 + 4 * 1, tablesEnd - 8); }},
      {"a part over the header", [&](std::string& f) { PutU32(f, 32, 4); }},
      {"shorter than the header", [](std::string& f) { f.resize(20); }},
      {"no such file", nullptr},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> files = {{"walk.fsq", good}};
    // Without a damage function bad.fsq is never added, so that case loads a name the reader
    // cannot find.
    if (c.damage) {
      std::string bad = good;
      c.damage(bad);
      files["bad.fsq"] = bad;
    }
    ImageGame g(
        "  layer path=\"f\", z=1, image=\"\"\n"
        "  frameanimsetup path=\"f\", file=\"walk.fsq\", frame=1\n"
        "  frameanimsetup path=\"f\", file=\"bad.fsq\", frame=0\n"
        "  frameanimquery path=\"f\", var=q[0], count=1",
        files, kVars);
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    EXPECT_TRUE(g.game->HasError(104010)) << c.what << ": " << g.game->Errors();
    const LayerRecord* rec = g.tree.Record("W0/f");
    ASSERT_NE(rec, nullptr);
    ASSERT_NE(rec->frameAnim, nullptr) << c.what;
    EXPECT_EQ(rec->frameAnim->frameCount, 3u) << c.what;
    // The refused load leaves frame 1, the 16 x 8 grey one, still drawn.
    ExpectFrame(rec, ThreeFrames().frames[1], true, c.what);
  }
}

TEST(FrameAnim, BrokenPartsLeaveTheDecoderUsableAndLargeAlphaIsClipped) {
  FrameAnimFile file;
  std::string broken = Colour(8, 8, 0x112233);
  // A colour JPEG cut to half its length.
  broken.resize(broken.size() / 2);
  std::string garbage(40, '\x5A');
  // Frames 0 to 2 are a cut JPEG, garbage and empty parts. Frame 3 puts a 20 x 30 alpha picture
  // over a 6 x 5 JPEG, and frame 4 has an empty alpha part.
  file.frames = {{broken, Grey(8, 8, 3)},
                 {garbage, garbage},
                 {"", ""},
                 {Colour(6, 5, 0x445566), Grey(20, 30, 77)},
                 {Colour(8, 8, 0x778899), ""}};
  ImageGame g(
      "  layer path=\"f\", z=1, image=\"\"\n"
      "  frameanimsetup path=\"f\", file=\"broken.fsq\", frame=0\n"
      "  frameanimsetup path=\"f\", frame=1\n"
      "  frameanimsetup path=\"f\", frame=2\n"
      "  frameanimsetup path=\"f\", frame=3\n"
      "  layer path=\"g\", z=2, image=\"\"\n"
      "  frameanimsetup path=\"g\", file=\"broken.fsq\", frame=4",
      {{"broken.fsq", WriteFrameAnim(file)}}, kVars);
  ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
  // Parts that fail to decode are not reported as errors.
  EXPECT_TRUE(g.game->fake.errors.empty()) << g.game->Errors();
  EXPECT_EQ(g.game->Int(1000), 1);
  // Only the last frame shown on f is checked, so the earlier failures must leave frame 3
  // decodable.
  ExpectFrame(g.tree.Record("W0/f"), file.frames[3], true, "a larger alpha picture after broken and empty parts");
  // A frame without an alpha part keeps the opaque alpha its JPEG gave.
  ExpectFrame(g.tree.Record("W0/g"), file.frames[4], false, "no alpha part");
}

TEST(FrameAnim, MissingLayersAreReportedAndNoPathDoesNothing) {
  // The report names the command and the layer's path, and speaks of a
  // missing layer, not of a layer to share (the number's own text).
  struct Case {
    const char* line;
    const char* message;  // null: no report
  } cases[] = {
      {"  frameanimsetup path=\"nothing\", file=\"walk.fsq\", frame=0", "frameanimsetup: "},
      {"  frameanimfree path=\"nothing\"", "frameanimfree: "},
      {"  frameanimquery path=\"nothing\", var=q[0], count=1", "frameanimquery: "},
      {"  frameanimsetup file=\"walk.fsq\", frame=0", nullptr},
      {"  frameanimsetup path=\"f\", num=2, file=\"walk.fsq\", frame=0", nullptr},
  };
  for (const Case& c : cases) {
    // The layer is named f.2, and the num=2 case expects no report, so path f with num=2 reaches
    // it.
    ImageGame g(std::string("  layer path=\"f.2\", z=1, image=\"\"\n") + c.line,
               {{"walk.fsq", WriteFrameAnim(ThreeFrames())}}, kVars);
    ASSERT_TRUE(g.Run()) << g.game->assembleErrors;
    // Only the three cases on the missing path nothing report 101250, and for them after stays 0;
    // a setup without a path does nothing.
    EXPECT_EQ(g.game->HasError(101250), c.message != nullptr) << c.line << ": " << g.game->Errors();
    EXPECT_EQ(g.game->Int(1000), c.message ? 0 : 1) << c.line;
    if (c.message && !g.game->fake.errors.empty()) {
      const std::string& m = g.game->fake.errors[0].message;
      EXPECT_NE(m.find(c.message), std::string::npos) << m;
      // The path appears with its W0/ prefix in brackets.
      EXPECT_NE(m.find("[W0/nothing]"), std::string::npos) << m;
      EXPECT_EQ(m.find("\x8b\xa4\x97\x4c"), std::string::npos) << "speaks of a layer to share: " << m;
    }
  }
}
