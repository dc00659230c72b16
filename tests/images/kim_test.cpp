// kim images through the real decoder thread, the codec modules (bound from
// build/bin) and the drawing workers: our writer's files in every codec on
// 1, 2 and 4 workers give the source picture; a wrong magic is shown and
// still decodes; the one-worker unpack failures show their boxes; a failed
// plane on a worker is cleared; and malformed headers, and planes that
// cannot give the image they claim, are refused alike whatever the number
// of workers, before the image is made. Every box names the file, once.
#include "core/codecs.h"
#include "core/fileaccess.h"
#include "image_files.h"
#include "image_test_support.h"
#include "kim_writer.h"
#include "layer/workers.h"
#include "support/test_platform.h"

using namespace kimwriter;

namespace {

// The drawing workers for a scope; the count is restored afterwards.
struct WorkerScope {
  explicit WorkerScope(uint8_t count) : saved(g_workerCount) {
    g_workerCount = count;
    if (count >= 2) {
      EXPECT_EQ(StartWorkerThreads(), 0);
    }
  }
  ~WorkerScope() {
    StopWorkerThreads();
    g_workerCount = saved;
  }
  uint8_t saved;
};

class KimImages : public ::testing::Test {
 protected:
  void SetUp() override {
    g_programFolder[0] = 0;  // the current folder
    ASSERT_EQ(LoadCodecLibraries(), 0);
    LoadWebpCodec();
    ASSERT_TRUE(fake.boxes.empty());
    ASSERT_EQ(g_webpLoaded, 1);
    ASSERT_NE(g_snpUncompress, nullptr);
  }
  void TearDown() override {
    FreeCodecLibraries();
    g_quit.store(0);
  }

  int32_t Load(const std::string& bytes, ScratchLayer& layer) {
    return DecodeOnThread(bytes, FILE_TYPE_KIM, layer, "pic.kim");
  }

  FakePlatform fake;
  DecoderThreadScope thread;
};

// 0xAARRGGBB: runs of one pixel (which the Snappy writer turns into copies)
// between varying ones, with opaque, half and fully transparent alpha.
std::vector<uint32_t> Picture(int32_t w, int32_t h, bool opaque = false) {
  std::vector<uint32_t> p;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const uint32_t a = opaque ? 0xFFu : (x + y) % 3 == 0 ? 0x00u : (x + y) % 3 == 1 ? 0x80u : 0xFFu;
      const uint32_t rgb = x < w / 2 ? 0x204060u + static_cast<uint32_t>(y) : static_cast<uint32_t>(x * 40) << 16 |
                                                                                   static_cast<uint32_t>(y * 50) << 8 | 0x33u;
      p.push_back(a << 24 | rgb);
    }
  }
  return p;
}

uint32_t AfterFill(uint32_t argb) { return (argb >> 24) == 0 ? LAYER_TRANSPARENT_FILL : argb; }

// Pixels of the layer that differ from the picture after the fill.
int32_t Mismatches(const ScratchLayer& layer, const std::vector<uint32_t>& argb, int32_t w, int32_t h) {
  int32_t bad = 0;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) bad += layer.At(x, y) != AfterFill(argb[static_cast<size_t>(y) * w + x]);
  }
  return bad;
}

const char* const kCodecNames[] = {"raw", "deflate", "snappy", "webp"};

}  // namespace

TEST_F(KimImages, EveryCodecOnOneTwoAndFourWorkersGivesTheSourcePicture) {
  struct Size {
    int32_t w, h;
  } sizes[] = {{7, 5}, {16, 2}, {33, 21}};
  for (uint8_t workers : {1, 2, 4}) {
    WorkerScope pool(workers);
    for (uint32_t codec = 0; codec < 4; ++codec) {
      for (const Size& s : sizes) {
        for (bool opaque : {false, true}) {
          SCOPED_TRACE(Numbered("workers ", workers) + " " + kCodecNames[codec] + Numbered(" width ", s.w) +
                       Numbered(" height ", s.h) + (opaque ? " opaque" : " with alpha"));
          const std::vector<uint32_t> argb = Picture(s.w, s.h, opaque);
          ScratchLayer layer;
          // A larger stale image: nothing of it may show through.
          layer.Fill(40, 40, 0xFF00FF00u);
          layer.rec->hasAlpha = 0;
          ASSERT_EQ(Load(WriteKim(s.w, s.h, argb, codec), layer), 0);
          ASSERT_EQ(layer.rec->width, s.w);
          ASSERT_EQ(layer.rec->height, s.h);
          EXPECT_EQ(layer.rec->logicalWidth, s.w);
          EXPECT_EQ(layer.rec->logicalHeight, s.h);
          EXPECT_EQ(layer.rec->hasAlpha, 1) << "set whatever the alpha bytes hold";
          EXPECT_EQ(Mismatches(layer, argb, s.w, s.h), 0);
          EXPECT_TRUE(fake.boxes.empty());
          EXPECT_TRUE(fake.errors.empty());
        }
      }
    }
  }
}

TEST_F(KimImages, AWrongMagicIsShownAndTheFileStillDecodes) {
  const std::vector<uint32_t> argb = Picture(6, 4);
  for (uint8_t workers : {1, 2}) {
    WorkerScope pool(workers);
    for (uint32_t codec = 0; codec < 4; ++codec) {
      SCOPED_TRACE(Numbered("workers ", workers) + " " + kCodecNames[codec]);
      std::string file = WriteKim(6, 4, argb, codec);
      memcpy(file.data(), "MIK!", 4);
      fake.boxes.clear();
      ScratchLayer layer;
      ASSERT_EQ(Load(file, layer), 0);
      ASSERT_EQ(fake.boxes.size(), 1u);
      EXPECT_EQ(fake.boxes[0].text, "File Check Error.\n[pic.kim]");
      EXPECT_EQ(fake.boxes[0].caption, "");
      ASSERT_EQ(layer.rec->width, 6);
      EXPECT_EQ(Mismatches(layer, argb, 6, 4), 0);
    }
  }
}

// A plane whose data do not unpack: on one worker the decode shows its box
// and fails with the image cleared; on a worker that plane's rows are
// cleared, the other plane is drawn, and the decode succeeds silently.
TEST_F(KimImages, APlaneThatDoesNotUnpackShowsItsBoxOnOneWorkerAndIsClearedOnTwo) {
  const int32_t w = 7, h = 6;
  const std::vector<uint32_t> argb = Picture(w, h, true);
  struct Case {
    const char* name;
    uint32_t codec;
    int32_t plane;  // 1 or 2
    const char* box;
  } cases[] = {
      {"deflate plane 1", 1, 1, "Uncompress Status Error 1."},
      {"deflate plane 2", 1, 2, "Uncompress Status Error 2."},
      {"snappy plane 1", 2, 1, "Uncompress Status Error 1."},
      {"snappy plane 2", 2, 2, "Uncompress Status Error 1."},
      {"webp plane 2", 3, 2, nullptr},
  };
  for (const Case& c : cases) {
    std::string file = WriteKim(w, h, argb, c.codec);
    const uint32_t p1 = static_cast<uint8_t>(file[KIM_AT_P1]) | static_cast<uint8_t>(file[KIM_AT_P1 + 1]) << 8;
    const size_t at = KIM_HEADER_SIZE + (c.plane == 1 ? 0 : p1);
    if (c.codec == 1) file[at] = 0;  // no zlib header
    if (c.codec == 2) file[at] = 0x7F;  // a length beyond the plane's room
    // WebP: plane 2 ends after the header that gives its size.
    if (c.codec == 3) {
      file.resize(at + 30);
      PutU32(file, KIM_AT_P2, 30);
    }
    for (uint8_t workers : {1, 2}) {
      SCOPED_TRACE(std::string(c.name) + Numbered(" on workers ", workers));
      WorkerScope pool(workers);
      fake.boxes.clear();
      ScratchLayer layer;
      layer.Fill(w, h, 0xFF00FF00u);
      const int32_t result = Load(file, layer);
      ASSERT_EQ(layer.rec->width, w);
      int32_t plane1Fill = 0, plane2Fill = 0, drawn = 0;
      for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
          const uint32_t got = layer.At(x, y);
          if (got == LAYER_TRANSPARENT_FILL) (y < h / 2 ? plane1Fill : plane2Fill)++;
          drawn += got == argb[static_cast<size_t>(y) * w + x];
        }
      }
      const int32_t half = w * (h / 2);
      if (workers == 1 && c.box) {
        EXPECT_EQ(result, -1);
        ASSERT_EQ(fake.boxes.size(), 1u);
        EXPECT_EQ(fake.boxes[0].text, std::string(c.box) + "\n[pic.kim]");
        EXPECT_EQ(fake.boxes[0].caption, "<null>");
        EXPECT_EQ(plane1Fill + plane2Fill, w * h) << "the image is cleared";
      } else {
        // A plane that fails on a worker (or a WebP plane) is not reported:
        // the decode succeeds with that plane cleared.
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(fake.boxes.empty());
        EXPECT_EQ(c.plane == 1 ? plane1Fill : plane2Fill, half) << "the failed plane is cleared";
        EXPECT_EQ(drawn, half) << "the other plane is drawn";
      }
    }
  }
}

TEST_F(KimImages, ACodecWithoutItsModuleIsRefusedBeforeTheImageIsMade) {
  const std::vector<uint32_t> argb = Picture(4, 4);
  struct Case {
    uint32_t codec;
    const char* box;
    const char* caption;
  } cases[] = {
      {1, "Uncompress Status Error 1.", "<null>"},
      {2, "Uncompress Status Error 1.", "<null>"},
      {3, "WebP \x82\xcc\x93\xc7\x8d\x9e\x82\xc9\x91\xce\x89\x9e\x82\xb5\x82\xc4\x82\xa2\x82\xdc\x82\xb9\x82\xf1\x81\x42",
       ""},
  };
  for (uint8_t workers : {1, 2}) {
    WorkerScope pool(workers);
    for (const Case& c : cases) {
      SCOPED_TRACE(Numbered("workers ", workers) + " " + kCodecNames[c.codec]);
      const ZlbUncompressFn zlb = g_zlbUncompress;
      const SnpUncompressFn snp = g_snpUncompress;
      if (c.codec == 1) g_zlbUncompress = nullptr;
      if (c.codec == 2) g_snpUncompress = nullptr;
      if (c.codec == 3) g_webpLoaded = 0;
      fake.boxes.clear();
      ScratchLayer layer;
      layer.Fill(2, 2, 0xFF00FF00u);
      const uint8_t* before = layer.rec->pixels;
      EXPECT_EQ(Load(WriteKim(4, 4, argb, c.codec), layer), -1);
      g_zlbUncompress = zlb;
      g_snpUncompress = snp;
      g_webpLoaded = 1;
      ASSERT_EQ(fake.boxes.size(), 1u);
      EXPECT_EQ(fake.boxes[0].text, std::string(c.box) + "\n[pic.kim]");
      EXPECT_EQ(fake.boxes[0].caption, c.caption);
      EXPECT_EQ(layer.rec->pixels, before);
      EXPECT_EQ(layer.rec->width, 2);
      EXPECT_EQ(layer.At(1, 1), 0xFF00FF00u);
    }
  }
}

// Headers whose sizes leave the file or the image, or that name no codec:
// refused with the same answer on one and on two workers, the previous
// image kept, nothing read or written outside (ASan).
TEST_F(KimImages, MalformedHeadersAreRefusedAlikeOnOneAndTwoWorkers) {
  const int32_t w = 7, h = 5;  // planes of 2 and 3 rows
  const uint32_t total = w * 4 * h, u1 = w * 4 * 2, u2 = total - u1;
  const std::vector<uint32_t> argb = Picture(w, h);
  const std::string raw = WriteKim(w, h, argb, 0);
  const std::string deflate = WriteKim(w, h, argb, 1);
  const std::string snappy = WriteKim(w, h, argb, 2);
  const std::string webp = WriteKim(w, h, argb, 3);
  auto patched = [](std::string file, std::initializer_list<std::pair<uint32_t, uint32_t>> fields) {
    for (const auto& [at, value] : fields) PutU32(file, at, value);
    return file;
  };
  struct Case {
    const char* name;
    std::string file;
    uint32_t error;  // 0: the "File Check Error." box
  } cases[] = {
      {"shorter than the header", raw.substr(0, KIM_HEADER_SIZE - 1), 0},
      {"empty", "", 0},
      {"header only", raw.substr(0, KIM_HEADER_SIZE), 0},
      {"width 8193", patched(raw, {{KIM_AT_WIDTH, 8193}}), 100091},
      {"height above 2^31", patched(raw, {{KIM_AT_HEIGHT, 0x80000000u}}), 100091},
      {"codec 4", patched(raw, {{KIM_AT_CODEC, 4}}), 0},
      {"codec 0xFFFFFFFF", patched(deflate, {{KIM_AT_CODEC, 0xFFFFFFFFu}}), 0},
      {"planes larger than the image", patched(deflate, {{KIM_AT_U2, u2 + 4}}), 0},
      {"plane sizes wrapping 32 bits", patched(deflate, {{KIM_AT_U1, 0xFFFFFFFFu}, {KIM_AT_U2, 2}}), 0},
      {"packed sizes past the file", patched(deflate, {{KIM_AT_P2, static_cast<uint32_t>(deflate.size())}}), 0},
      {"packed sizes wrapping 32 bits", patched(deflate, {{KIM_AT_P1, 0xFFFFFFF0u}}), 0},
      {"raw one byte short", patched(raw.substr(0, raw.size() - 1), {{KIM_AT_P2, u2 - 1}}), 0},
      {"raw plane 2 read past the file", patched(raw, {{KIM_AT_P1, u1 + 4}, {KIM_AT_P2, u2 - 4}}), 0},
      {"raw plane 1 read past the file", patched(raw.substr(0, KIM_HEADER_SIZE + 8), {{KIM_AT_P1, 4}, {KIM_AT_P2, 4}}),
       0},
      {"large image, tiny file", patched(raw, {{KIM_AT_WIDTH, 8192}, {KIM_AT_HEIGHT, 8192}}), 0},
      // Packed planes that cannot unpack to the image they claim: deflate
      // gives at most 1032 bytes a byte, Snappy 64 bytes for 3.
      {"8192 x 8192 from tiny deflated planes",
       patched(deflate, {{KIM_AT_WIDTH, 8192}, {KIM_AT_HEIGHT, 8192}, {KIM_AT_U1, 1u << 27}, {KIM_AT_U2, 1u << 27}}),
       100091},
      {"8192 x 8192 from tiny Snappy planes",
       patched(snappy, {{KIM_AT_WIDTH, 8192}, {KIM_AT_HEIGHT, 8192}, {KIM_AT_U1, 1u << 27}, {KIM_AT_U2, 1u << 27}}),
       100091},
      {"planes that do not cover the image", patched(deflate, {{KIM_AT_U2, u2 - 4}}), 0},
      {"raw planes that do not cover the image", patched(raw, {{KIM_AT_U2, u2 - 4}}), 0},
      {"planes that do not cover a large image",
       patched(deflate, {{KIM_AT_WIDTH, 2048}, {KIM_AT_HEIGHT, 1024}, {KIM_AT_U1, 1u << 22}, {KIM_AT_U2, 1u << 22}}),
       100091},
      {"webp plane narrower than the image", patched(webp, {{KIM_AT_WIDTH, w + 1}}), 0},
      {"webp plane 1 taller than its room", patched(webp, {{KIM_AT_U1, u1 - w * 4}}), 0},
      {"webp plane 2 taller than the room left", patched(webp, {{KIM_AT_U1, u1 + w * 4}, {KIM_AT_U2, 0}}), 0},
      {"webp plane 1 empty", patched(webp, {{KIM_AT_P1, 0}}), 0},
  };
  std::string notWebp = webp;
  notWebp[KIM_HEADER_SIZE] = 'X';
  for (uint8_t workers : {1, 2}) {
    WorkerScope pool(workers);
    auto check = [&](const char* name, const std::string& file, uint32_t error) {
      SCOPED_TRACE(std::string(name) + Numbered(" on workers ", workers));
      fake.boxes.clear();
      fake.errors.clear();
      ScratchLayer layer;
      layer.Fill(2, 2, 0xFF00FF00u);
      const uint8_t* before = layer.rec->pixels;
      EXPECT_EQ(Load(file, layer), -1);
      EXPECT_EQ(layer.rec->pixels, before);
      EXPECT_EQ(layer.rec->width, 2);
      EXPECT_EQ(layer.rec->height, 2);
      EXPECT_EQ(layer.At(1, 1), 0xFF00FF00u);
      if (error) {
        ASSERT_EQ(fake.errors.size(), 1u);
        EXPECT_EQ(fake.errors[0].number, error);
        EXPECT_TRUE(fake.boxes.empty());
      } else {
        EXPECT_TRUE(fake.errors.empty());
        ASSERT_EQ(fake.boxes.size(), 1u) << "one box, whatever else is wrong";
        EXPECT_EQ(fake.boxes[0].text, "File Check Error.\n[pic.kim]");
        EXPECT_EQ(fake.boxes[0].caption, "");
      }
      // A fatal report ends the decoder thread; start it again for the next.
      g_quit.store(0);
      if (!DecoderThreadRunning()) {
        StopDecoderThread();
        StartDecoderThread();
      }
    };
    for (const Case& c : cases) check(c.name, c.file, c.error);
    check("webp plane 1 not a WebP", notWebp, 0);
    // A wrong magic as well: still one box.
    std::string both = patched(deflate, {{KIM_AT_CODEC, 4}});
    memcpy(both.data(), "MIK!", 4);
    check("wrong magic and codec 4", both, 0);
  }
}
