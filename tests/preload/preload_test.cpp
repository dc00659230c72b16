// The preload thread and the image cache: a same-bank hit moves to newest
// without a decode, a full bank drops its oldest image, bank order in the
// lookup, bad banks skipped, cached loads find the entry the lookup found
// (or locate again when it was dropped), leave no block behind, the thread
// states, and loads racing preloads that evict entries.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "image_files.h"
#include "image_test_support.h"
#include "layer/preload.h"
#include "support/test_files.h"
#include "support/test_platform.h"

namespace {

std::atomic<int32_t> s_bmpDecodes{0};
int32_t CountingBmp(const FileLocation& file, LayerRecord* layer, const char* path) {
  s_bmpDecodes.fetch_add(1);
  return DecodeBmp(file, layer, path);
}

void RealSleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The colour (0xRRGGBB) of the n-th test image; decoded it is opaque.
uint32_t ColourOf(int32_t n) { return 0x100000u + static_cast<uint32_t>(n) * 0x010203u; }

std::string PicName(int32_t n) { return Numbered("cg\\p", n) + ".bmp"; }

// Polls until the condition holds; false after five seconds.
template <typename F>
bool Eventually(F condition) {
  for (int32_t i = 0; i < 500; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

struct CacheView {
  int32_t count;
  std::vector<std::string> names;
  std::vector<uint32_t> serials;
  std::vector<uint8_t*> pixels;
};
CacheView Bank(int32_t bank) {
  EngineLockGuard guard(g_lockPreload);
  CacheView v{g_imageCache[bank].count, {}, {}, {}};
  for (int32_t i = 0; i < v.count; ++i) {
    const ImageCacheEntry& e = g_imageCache[bank].entries[i];
    v.names.push_back(e.name ? e.name : "<null>");
    v.serials.push_back(e.serial);
    v.pixels.push_back(e.pixels);
  }
  return v;
}

// Puts an entry into a bank directly: a w x h image of one pixel value.
void PutEntry(int32_t bank, const std::string& name, int32_t w, int32_t h, uint32_t pixel, uint32_t serial) {
  EngineLockGuard guard(g_lockPreload);
  ImageCacheBank& b = g_imageCache[bank];
  ImageCacheEntry& e = b.entries[b.count++];
  e.name = strdup(name.c_str());
  e.width = static_cast<uint32_t>(w);
  e.height = static_cast<uint32_t>(h);
  e.byteSize = e.width * 4 * (e.height + 1) + 4;
  e.pixels = static_cast<uint8_t*>(calloc(1, e.byteSize));
  for (int32_t i = 0; i < w * h; ++i) memcpy(e.pixels + i * 4, &pixel, 4);
  e.type = FILE_TYPE_BMP;
  e.hasAlpha = 1;
  e.serial = serial;
}

class PreloadTest : public testing::Test {
 protected:
  void SetUp() override {
    g_platform.sleep = RealSleep;
    g_locksReady.store(1);
    StartDecoderThread();
    g_imageDecoders[FILE_TYPE_BMP] = CountingBmp;
    s_bmpDecodes.store(0);
    ClearImageCache();
    ClearPreloadQueue();
    // The folder clears the cache hook; start-up's hook list puts the
    // cache's own lookup there.
    InstallPreloadHooks();
  }
  void TearDown() override {
    StopPreloadThread();
    StopDecoderThread();
    ResetImageDecoders();
    ClearImageCache();
    ClearPreloadQueue();
    g_preloadCacheLookup = nullptr;
  }

  // A w x h 24-bit BMP of one colour on the disk under the engine name.
  void WritePic(const std::string& engineName, int32_t w, int32_t h, uint32_t colour) {
    BmpPicture picture;
    picture.width = w;
    picture.height = h;
    picture.value = [colour](int32_t, int32_t) { return colour; };
    std::string real = engineName;
    for (char& c : real) {
      if (c == '\\') c = '/';
    }
    folder.Write(real, WriteBmp(picture));
  }
  void WritePics(int32_t count) {
    for (int32_t n = 0; n < count; ++n) WritePic(PicName(n), 2, 2, ColourOf(n));
  }

  // Loads a name into the layer the way command 1 does.
  int32_t Load(const std::string& name) {
    return Within5s([&] { return LoadLayerImageFile(layer.rec, name.c_str()); });
  }

  FakePlatform fake;
  ProgramFolder folder;
  FileReaderScope reader;
  ScratchLayer layer;
};

TEST_F(PreloadTest, ASameBankHitMovesToNewestWithoutDecoding) {
  WritePics(3);
  for (int32_t n = 0; n < 3; ++n) ASSERT_EQ(PreloadImage(1, PicName(n).c_str(), 0), 0);
  ASSERT_EQ(s_bmpDecodes.load(), 3);
  const CacheView before = Bank(1);
  ASSERT_EQ(before.count, 3);

  EXPECT_EQ(PreloadImage(1, "CG\\P0.BMP", 0), 0) << "found without case";
  EXPECT_EQ(s_bmpDecodes.load(), 3) << "a hit in the same bank is not decoded again";
  const CacheView after = Bank(1);
  ASSERT_EQ(after.count, 3);
  EXPECT_EQ(after.names, (std::vector<std::string>{"cg\\p1.bmp", "cg\\p2.bmp", "cg\\p0.bmp"}));
  EXPECT_EQ(after.serials[2], before.serials[0]) << "the moved entry keeps its serial";
  EXPECT_EQ(after.pixels[2], before.pixels[0]) << "and its pixels";

  // A cached load is a copy of the entry, pixels and size.
  ASSERT_EQ(Load("CG\\P0.bmp"), 0);
  EXPECT_EQ(s_bmpDecodes.load(), 3);
  ASSERT_EQ(layer.rec->width, 2);
  EXPECT_EQ(layer.rec->logicalHeight, 2);
  EXPECT_EQ(layer.At(1, 1), 0xFF000000u | ColourOf(0));
  EXPECT_NE(layer.rec->pixels, after.pixels[2]) << "the layer has its own copy";
}

TEST_F(PreloadTest, The129thImageDropsTheOldestAndFreesItsPixels) {
  WritePics(IMAGE_CACHE_SLOTS + 1);
  for (int32_t n = 0; n < IMAGE_CACHE_SLOTS; ++n) ASSERT_EQ(PreloadImage(0, PicName(n).c_str(), 0), 0);
  const CacheView full = Bank(0);
  ASSERT_EQ(full.count, IMAGE_CACHE_SLOTS);
  uint8_t* oldestPixels = full.pixels[0];

  ASSERT_EQ(PreloadImage(0, PicName(IMAGE_CACHE_SLOTS).c_str(), 0), 0);
  const CacheView after = Bank(0);
  ASSERT_EQ(after.count, IMAGE_CACHE_SLOTS);
  EXPECT_EQ(after.names.front(), PicName(1));
  EXPECT_EQ(after.names.back(), PicName(IMAGE_CACHE_SLOTS));
  for (uint8_t* p : after.pixels) EXPECT_NE(p, oldestPixels);
  EXPECT_EQ(s_bmpDecodes.load(), IMAGE_CACHE_SLOTS + 1);

  // The dropped name comes from the disk again.
  FileLocation loc;
  char name[FILE_NAME_MAX], found[FILE_NAME_MAX];
  snprintf(name, sizeof name, "%s", PicName(0).c_str());
  ASSERT_EQ(LocateMediaFile(loc, found, name, MEDIA_IMAGE), 0);
  EXPECT_EQ(loc.sourceKind, FILE_SOURCE_DISK);
}

// Start-up and the in-process games install the hooks from one list; the
// cache's own lookup is among them.
TEST(PreloadHooks, StartUpMakesTheCacheTheLocatorsFirstSource) {
  g_preloadCacheLookup = nullptr;
  InstallEngineHooks();
  EXPECT_EQ(g_preloadCacheLookup, LookUpCachedImage);
  g_preloadCacheLookup = nullptr;
}

TEST_F(PreloadTest, TheLowestBankHoldingANameAnswers) {
  PutEntry(2, "cg\\same.bmp", 1, 1, 0xFF000002u, 71);
  PutEntry(3, "cg\\other.bmp", 1, 1, 0xFF000003u, 72);
  PutEntry(0, "cg\\first.bmp", 1, 1, 0xFF000009u, 73);
  PutEntry(0, "cg\\same.bmp", 1, 1, 0xFF000000u, 74);
  FileLocation loc;
  ASSERT_EQ(LocateFile(loc, "CG\\Same.bmp", 1), FILE_SOURCE_CACHE);
  EXPECT_EQ(loc.cacheBank, 0);
  EXPECT_EQ(loc.cacheSlot, 1);
  EXPECT_EQ(loc.cacheSerial, 74u);
  EXPECT_EQ(loc.typeCode, FILE_TYPE_BMP);
  ASSERT_EQ(Load("cg\\same.bmp"), 0);
  EXPECT_EQ(layer.At(0, 0), 0xFF000000u);
  EXPECT_EQ(layer.rec->hasAlpha, 1);
}

TEST_F(PreloadTest, ARequestForABankOutside0To3IsSkipped) {
  WritePics(2);
  for (int32_t bank : {-1, 4, 5, 1000, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(bank);
    EXPECT_EQ(PreloadImage(bank, PicName(0).c_str(), 0), -1);
  }
  EXPECT_EQ(s_bmpDecodes.load(), 0);
  for (int32_t b = 0; b < IMAGE_CACHE_BANKS; ++b) EXPECT_EQ(Bank(b).count, 0);

  // Through the ring: the bad requests are passed over and the next served.
  StartPreloadThread();
  ASSERT_EQ(QueuePreloadImage(PicName(0).c_str(), 4), 1);
  ASSERT_EQ(QueuePreloadImage(PicName(1).c_str(), -1), 1);
  ASSERT_EQ(QueuePreloadImage(PicName(1).c_str(), 3), 1);
  ASSERT_TRUE(Eventually([] { return Bank(3).count == 1; }));
  EXPECT_TRUE(Eventually([] {
    EngineLockGuard guard(g_lockPreload);
    return g_preloadQueue.count == 0;
  }));
  EXPECT_EQ(s_bmpDecodes.load(), 1);
  for (int32_t b = 0; b < 3; ++b) EXPECT_EQ(Bank(b).count, 0);
}

TEST_F(PreloadTest, TheRingDropsRequestsBeyondItsSizeAndNamesThatDoNotFit) {
  for (int32_t i = 0; i < PRELOAD_QUEUE_SIZE; ++i) ASSERT_EQ(QueuePreloadImage("cg\\x.bmp", 0), 1);
  EXPECT_EQ(QueuePreloadImage("cg\\x.bmp", 0), 0);
  ClearPreloadQueue();
  EXPECT_EQ(QueuePreloadImage(std::string(PRELOAD_NAME_MAX - 1, 'a').c_str(), 0), 1);
  EXPECT_EQ(QueuePreloadImage(std::string(PRELOAD_NAME_MAX, 'a').c_str(), 0), 0);
  EXPECT_EQ(QueuePreloadImage(nullptr, 0), 0);
  EngineLockGuard guard(g_lockPreload);
  EXPECT_EQ(g_preloadQueue.count, 1);
}

// The lookup as the locator makes it, followed by what the preload thread
// does before the copy.
enum class Meanwhile { Nothing, MoveToNewest, Drop };
Meanwhile s_meanwhile = Meanwhile::Nothing;
int32_t s_lookups = 0;
bool LookUpThenChange(const char* name, int32_t* bank, int32_t* slot, uint8_t* type, uint32_t* serial) {
  ++s_lookups;
  const bool hit = LookUpCachedImage(name, bank, slot, type, serial);
  if (!hit || s_meanwhile == Meanwhile::Nothing) return hit;
  ImageCacheBank& b = g_imageCache[*bank];
  ImageCacheEntry e = b.entries[*slot];
  memmove(&b.entries[*slot], &b.entries[*slot + 1], sizeof e * static_cast<size_t>(b.count - *slot - 1));
  if (s_meanwhile == Meanwhile::MoveToNewest) {
    b.entries[b.count - 1] = e;
  } else {
    b.entries[--b.count] = ImageCacheEntry{};
    free(e.name);
    free(e.pixels);
  }
  s_meanwhile = Meanwhile::Nothing;
  return hit;
}

TEST_F(PreloadTest, ACachedLoadCopiesTheEntryTheLookupFoundOrLocatesAgain) {
  struct Case {
    const char* what;
    Meanwhile meanwhile;
    uint32_t pixel;        // what the layer shows
    int32_t lookups;       // locates made
    int32_t width;
  } cases[] = {
      {"untouched", Meanwhile::Nothing, 0xFF0000AAu, 1, 3},
      {"moved to newest", Meanwhile::MoveToNewest, 0xFF0000AAu, 1, 3},
      {"dropped: read from the disk", Meanwhile::Drop, 0xFF000000u | 0x00DD00u, 2, 5},
  };
  WritePic("cg\\a.bmp", 5, 1, 0x00DD00u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClearImageCache();
    PutEntry(0, "cg\\a.bmp", 3, 2, 0xFF0000AAu, 11);
    PutEntry(0, "cg\\b.bmp", 4, 4, 0xFF0000BBu, 12);
    g_preloadCacheLookup = LookUpThenChange;
    s_meanwhile = c.meanwhile;
    s_lookups = 0;
    ASSERT_EQ(Load("cg\\a.bmp"), 0);
    EXPECT_EQ(s_lookups, c.lookups);
    ASSERT_EQ(layer.rec->width, c.width);
    EXPECT_EQ(layer.At(0, 0), c.pixel);
    EXPECT_EQ(layer.At(c.width - 1, 0), c.pixel);
  }
  InstallPreloadHooks();

  // Without the re-locate: CopyCachedImage itself answers that the entry
  // is gone, and a bank outside 0..3 in the location finds nothing.
  ClearImageCache();
  PutEntry(1, "cg\\a.bmp", 1, 1, 0xFF0000AAu, 21);
  FileLocation loc;
  loc.sourceKind = FILE_SOURCE_CACHE;
  loc.cacheBank = 1;
  loc.cacheSlot = 0;
  loc.cacheSerial = 22;
  EXPECT_EQ(CopyCachedImage(&loc, layer.rec), CACHED_IMAGE_GONE);
  loc.cacheBank = 7;
  loc.cacheSerial = 21;
  EXPECT_EQ(CopyCachedImage(&loc, layer.rec), CACHED_IMAGE_GONE);
  loc.cacheBank = 1;
  EXPECT_EQ(CopyCachedImage(&loc, layer.rec), 0);
}

TEST_F(PreloadTest, CachedLoadsReuseTheLayersBlockAndLeaveNoneBehind) {
  PutEntry(0, "cg\\big.bmp", 6, 5, 0xFF0000B1u, 31);
  PutEntry(0, "cg\\small.bmp", 2, 1, 0xFF0000C1u, 32);
  // Repeated loads of differing sizes into one layer: every block but the
  // layer's one is freed (LeakSanitizer checks the ASan build).
  for (int32_t i = 0; i < 50; ++i) {
    const bool big = i % 3 != 0;
    ASSERT_EQ(Load(big ? "cg\\big.bmp" : "cg\\small.bmp"), 0);
    ASSERT_EQ(layer.rec->width, big ? 6 : 2);
    ASSERT_EQ(layer.rec->height, big ? 5 : 1);
    EXPECT_EQ(layer.rec->logicalWidth, layer.rec->width);
    EXPECT_EQ(layer.At(layer.rec->width - 1, layer.rec->height - 1), big ? 0xFF0000B1u : 0xFF0000C1u);
    EXPECT_EQ(layer.rec->pixels, layer.rec->allocation);
  }
}

TEST_F(PreloadTest, AFailedDecodeIsCachedAndItsLoadShowsTheBox) {
  std::string bad = "BM";
  bad.resize(20, '\0');
  folder.Write("cg/bad.bmp", bad);
  EXPECT_EQ(PreloadImage(2, "cg\\bad.bmp", 0), 0);
  ASSERT_EQ(Bank(2).count, 1);
  EXPECT_EQ(Bank(2).pixels[0], nullptr);
  fake.boxes.clear();
  fake.errors.clear();
  layer.Fill(1, 1, 0xFF123456u);
  EXPECT_EQ(Load("cg\\bad.bmp"), 1);
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].text, "\x82\xa0\x82\xea\x81\x48");
  EXPECT_EQ(layer.At(0, 0), 0xFF123456u) << "the layer keeps its image";
}

TEST_F(PreloadTest, APreloadOfANameCachedInAnotherBankShowsTheReadersBox) {
  PutEntry(1, "cg\\a.bmp", 1, 1, 0xFF0000AAu, 41);
  fake.boxes.clear();
  EXPECT_EQ(PreloadImage(0, "cg\\a.bmp", 0), -1);
  EXPECT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(Bank(0).count, 0);
  EXPECT_EQ(Bank(1).count, 1);
}

TEST_F(PreloadTest, ThreadStatesBeforeWhileAndAfter) {
  {
    // Holding the general lock keeps the new thread from recording that it
    // runs.
    EngineLockGuard general(g_lockGeneral);
    StartPreloadThread();
    EXPECT_EQ(PreloadThreadState(), 0xFF);
  }
  EXPECT_TRUE(Eventually([] { return PreloadThreadState() == 0; }));
  // With nothing queued it waits; shutdown's quit flag and stop end it.
  g_quit.store(1);
  StopPreloadThread();
  g_quit.store(0);
  EXPECT_EQ(PreloadThreadState(), 9);
  // Stop also ends a running thread, and a second stop does nothing.
  StartPreloadThread();
  EXPECT_TRUE(Eventually([] { return PreloadThreadState() == 0; }));
  StopPreloadThread();
  EXPECT_EQ(PreloadThreadState(), 9);
  StopPreloadThread();
}

// Loads of cached and uncached names on this thread while the preload
// thread fills one bank past its size again and again: every load shows
// its own name's picture, never another entry's.
TEST_F(PreloadTest, LoadsAgainstPreloadsThatEvictEntries) {
  constexpr int32_t kNames = IMAGE_CACHE_SLOTS + 12;
  WritePics(kNames);
  StartPreloadThread();
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    int32_t n = 0;
    while (!done.load()) {
      if (!QueuePreloadImage(PicName(n % kNames).c_str(), 0)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      ++n;
      if (n % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  int32_t cachedLoads = 0;
  for (int32_t i = 0; i < 400; ++i) {
    const int32_t n = (i * 37) % kNames;
    FileLocation loc;
    {
      EngineLockGuard guard(g_lockPreload);
      int32_t bank, slot;
      uint8_t type;
      uint32_t serial;
      if (LookUpCachedImage(PicName(n).c_str(), &bank, &slot, &type, &serial)) ++cachedLoads;
    }
    ASSERT_EQ(Load(PicName(n)), 0);
    ASSERT_EQ(layer.rec->width, 2);
    ASSERT_EQ(layer.At(1, 1), 0xFF000000u | ColourOf(n)) << PicName(n);
    if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  done.store(true);
  feeder.join();
  StopPreloadThread();
  EXPECT_GT(cachedLoads, 0) << "some loads came from the cache";
  EXPECT_GT(s_bmpDecodes.load(), kNames) << "the bank was filled past its size";
}

}  // namespace
