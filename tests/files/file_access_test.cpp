#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "core/appended.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/pack.h"
#include "core/settings.h"
#include "file_fixture.h"

namespace {

// キャッシュ読み込みエラーです。
const std::string kCacheError =
    "\x83\x4c\x83\x83\x83\x62\x83\x56\x83\x85\x93\xc7\x82\xdd\x8d\x9e\x82\xdd\x83\x47\x83\x89\x81\x5b\x82\xc5\x82\xb7"
    "\x81\x42";

// Requests are CP932 names with backslash separators, while the folder holds UTF-8 names with '/'.
// The disk lookup must fold case and must not take a CP932 trail byte 0x5C as a separator.
TEST_F(FileAccessTest, DiskFilesWithMixedCaseAndShiftJisNames) {
  folder.Write("BG/Title.PNG", "title");
  folder.Write("\xe8\xa1\xa8.png", "hyou");            // 表.png, trail byte 0x5C
  folder.Write("Voice/\xe3\x82\xa2.OGG", "a-sound");   // ア.OGG, trail byte 'A'
  folder.Write("empty.bin", "");
  struct Case {
    const char* name;
    int32_t result;
    const char* bytes;
  };
  const Case cases[] = {
      {"bg\\title.png", 0, "title"},
      {"BG\\TITLE.PNG", 0, "title"},
      {"\x95\x5c.png", 0, "hyou"},
      {"voice\\\x83\x41.ogg", 0, "a-sound"},
      {"voice\\\x83\x61.ogg", -1, ""},  // ヂ is not ア folded
      {"empty.bin", 0, ""},
      {"bg", -1, ""},  // a folder is not a file
      {"missing.png", -1, ""},
  };
  for (const Case& c : cases) {
    fake.errors.clear();
    ResetErrorState();  // a fatal report would end the reader with the next request
    uint8_t kind = 0;
    // Load asks with lookup and reporting on and hands back the source kind it found.
    auto [r, bytes] = Load(c.name, &kind);
    EXPECT_EQ(r, c.result) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
    // A hit must come from disk and report nothing. Every miss, a folder name included, gives
    // exactly one fatal report numbered 104060.
    if (r == 0) {
      EXPECT_EQ(kind, FILE_SOURCE_DISK);
      EXPECT_TRUE(fake.errors.empty());
    } else {
      EXPECT_EQ(ErrorNumbers(), std::vector<uint32_t>{104060}) << c.name;
      EXPECT_EQ(fake.errors[0].fatal, 1);
    }
  }
}

// With all order flags zero, a registered file wins over pack and disk, and the pack wins over
// disk. A name held by a single source is found wherever that source sits in the order.
TEST_F(FileAccessTest, TheFirstSourceThatHasTheNameAnswers) {
  folder.Write("data/x.bin", "disk");
  folder.Write("data/disk-only.bin", "disk only");
  WritePack("data.kar", {StoredEntry("data\\x.bin", "pack"), StoredEntry("data\\pack-only.bin", "pack only")});
  // The registered name differs from the request only in case, so the registered lookup also folds
  // case.
  AddRegistered("DATA\\X.BIN", "registered");
  struct Case {
    uint8_t dataPacked, diskFirstDev, diskFirstPacked;
    const char* name;
    const char* bytes;
    uint8_t kind;
  };
  const Case cases[] = {
      {0, 0, 0, "data\\x.bin", "registered", FILE_SOURCE_REGISTERED},
      {0, 0, 0, "data\\pack-only.bin", "pack only", FILE_SOURCE_PACK},
      {0, 0, 0, "data\\disk-only.bin", "disk only", FILE_SOURCE_DISK},
  };
  for (const Case& c : cases) {
    uint8_t kind = 0;
    auto [r, bytes] = Load(c.name, &kind);
    EXPECT_EQ(r, 0) << c.name;
    EXPECT_EQ(bytes, c.bytes) << c.name;
    EXPECT_EQ(kind, c.kind) << c.name;
  }

  // Packs and disk in both orders, for a name both hold.
  registered.clear();
  // The registered list is emptied so the second table compares only packs against disk.
  g_registeredFiles = nullptr;
  g_registeredFileCount = 0;
  // Trace of the flags: with g_dataPacked 0, only g_diskFirstDev decides, so {0,0,1} still reads
  // the pack. With g_dataPacked 1, only g_diskFirstPacked decides, so {1,1,0} reads the pack and
  // {1,0,1} reads the disk.
  const Case orders[] = {
      {0, 0, 0, "data\\x.bin", "pack", FILE_SOURCE_PACK},
      {0, 1, 0, "data\\x.bin", "disk", FILE_SOURCE_DISK},
      {0, 0, 1, "data\\x.bin", "pack", FILE_SOURCE_PACK},
      {1, 0, 1, "data\\x.bin", "disk", FILE_SOURCE_DISK},
      {1, 1, 0, "data\\x.bin", "pack", FILE_SOURCE_PACK},
      {1, 0, 0, "data\\pack-only.bin", "pack only", FILE_SOURCE_PACK},
      {1, 1, 1, "data\\pack-only.bin", "pack only", FILE_SOURCE_PACK},
      {0, 1, 0, "data\\disk-only.bin", "disk only", FILE_SOURCE_DISK},
  };
  for (const Case& c : orders) {
    g_dataPacked = c.dataPacked;
    g_diskFirstDev = c.diskFirstDev;
    g_diskFirstPacked = c.diskFirstPacked;
    // With packed data the packs are read from the program folder as named.
    uint8_t kind = 0;
    auto [r, bytes] = Load(c.name, &kind);
    SCOPED_TRACE(testing::Message() << int(c.dataPacked) << int(c.diskFirstDev) << int(c.diskFirstPacked) << " "
                                    << c.name);
    EXPECT_EQ(r, 0);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(kind, c.kind);
  }
}

TEST(FileSourceOrder, AppendedPacksAlwaysComeFirst) {
  struct Case {
    uint8_t inProgram, dataPacked, diskFirstDev, diskFirstPacked;
    bool diskFirst;
  };
  // DiskBeforePacks is false whenever packs are in the program. Otherwise it follows
  // g_diskFirstDev when g_dataPacked is 0, and g_diskFirstPacked when it is 1.
  const Case cases[] = {
      {0, 0, 0, 0, false}, {0, 0, 1, 0, true},  {0, 0, 0, 1, false}, {0, 1, 0, 1, true},
      {0, 1, 1, 0, false}, {1, 0, 1, 1, false}, {1, 1, 1, 1, false},
  };
  for (const Case& c : cases) {
    g_packsInProgram = c.inProgram;
    g_dataPacked = c.dataPacked;
    g_diskFirstDev = c.diskFirstDev;
    g_diskFirstPacked = c.diskFirstPacked;
    EXPECT_EQ(DiskBeforePacks(), c.diskFirst) << int(c.inProgram) << int(c.dataPacked) << int(c.diskFirstDev)
                                              << int(c.diskFirstPacked);
  }
  // Resets the globals so later tests start with every order flag at zero.
  g_packsInProgram = g_dataPacked = g_diskFirstDev = g_diskFirstPacked = 0;
}

// LocateFile returns the source kind, or 0 when nothing matches. A type code is taken from the
// name's ending only when wantType is non-zero. A pack entry's own type code overrides the name,
// and a registered file gets none even when its name ends in .png.
TEST_F(FileAccessTest, TypeCodesComeFromTheNameOrThePackEntry) {
  folder.Write("a.WEBP", "w");
  folder.Write("plain.txt", "t");
  WritePack("data.kar", {StoredEntry("hidden.dat", "k", FILE_TYPE_KIM)});
  AddRegistered("reg.png", "r");
  struct Case {
    const char* name;
    uint8_t wantType;
    int32_t result;
    uint8_t type;
  };
  const Case cases[] = {
      {"a.webp", 1, FILE_SOURCE_DISK, FILE_TYPE_WEBP},
      {"a.webp", 0, FILE_SOURCE_DISK, FILE_TYPE_NONE},
      {"plain.txt", 1, FILE_SOURCE_DISK, FILE_TYPE_NONE},
      {"hidden.dat", 1, FILE_SOURCE_PACK, FILE_TYPE_KIM},
      {"reg.png", 1, FILE_SOURCE_REGISTERED, FILE_TYPE_NONE},
      {"none.png", 1, 0, FILE_TYPE_NONE},
  };
  for (const Case& c : cases) {
    FileLocation loc;
    EXPECT_EQ(LocateFile(loc, c.name, c.wantType), c.result) << c.name;
    EXPECT_EQ(loc.typeCode, c.type) << c.name;
  }
  // Endings are matched without regard to case. ".jpeg" and a name with no dot give
  // FILE_TYPE_NONE.
  const std::pair<const char*, uint8_t> names[] = {
      {"x.BMP", FILE_TYPE_BMP}, {"x.png", FILE_TYPE_PNG}, {"x.jpg", FILE_TYPE_JPG}, {"x.gif", FILE_TYPE_GIF},
      {"x.wav", FILE_TYPE_WAV}, {"x.OGG", FILE_TYPE_OGG}, {"x.psd", FILE_TYPE_PSD}, {"x.kim", FILE_TYPE_KIM},
      {"x.psb", FILE_TYPE_PSB}, {"x.webp", FILE_TYPE_WEBP}, {"x.jpeg", FILE_TYPE_NONE}, {"png", FILE_TYPE_NONE},
  };
  for (const auto& [name, code] : names) EXPECT_EQ(GetFileTypeCode(name), code) << name;
}

TEST_F(FileAccessTest, ACachedImageCannotBeReadAsAFile) {
  folder.Write("cg/face.png", "disk");
  // The cache entry shares its name with a disk file but differs in case. The test checks that the
  // cache answers first.
  AddCached("CG\\Face.png", FILE_TYPE_PNG);
  FileLocation loc;
  EXPECT_EQ(LocateFile(loc, "cg\\face.png", 1), FILE_SOURCE_CACHE);
  EXPECT_EQ(loc.cacheSlot, 0);
  EXPECT_EQ(loc.typeCode, FILE_TYPE_PNG);
  auto [r, bytes] = Load("cg\\face.png");
  // Loading a cached name fails with -1 and shows a box with an empty caption instead of making an
  // error report.
  EXPECT_EQ(r, -1);
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].caption, "");
  EXPECT_EQ(fake.boxes[0].text, kCacheError);
  EXPECT_TRUE(fake.errors.empty());
}

TEST_F(FileAccessTest, FailedSourcesGiveTheirErrorNumbers) {
  // The pack is indexed and then deleted, so the lookup still points into a pack that can no
  // longer be opened.
  WritePack("gone.kar", {StoredEntry("in-gone.bin", "x")});
  std::filesystem::remove(folder.dir.path + "/gone.kar");
  auto [r, bytes] = Load("in-gone.bin");
  EXPECT_EQ(r, -1);
  // This failure is reported as 901040 and also sets g_quit to 1.
  EXPECT_EQ(ErrorNumbers(), std::vector<uint32_t>{901040});
  EXPECT_EQ(g_quit.load(), 1);

  // Without reporting, failures are only returned.
  ResetErrorState();
  fake.errors.clear();
  FileLocation loc;
  // The third argument turns reporting off and the fourth turns lookup on. Both failures return
  // -1, and neither leaves a report nor sets g_quit.
  EXPECT_EQ(LoadFileData(loc, "in-gone.bin", 0, 1), -1);
  EXPECT_EQ(LoadFileData(loc, "nowhere.bin", 0, 1), -1);
  EXPECT_TRUE(fake.errors.empty());
  EXPECT_EQ(g_quit.load(), 0);
}

// The registered bytes hold an embedded NUL, so the check also shows that the length comes from
// the size field rather than from the text.
TEST_F(FileAccessTest, RegisteredFilesAreCopied) {
  AddRegistered("ktbin\\ktt.kbc", std::string("abc\0def", 7));
  AddRegistered("ktbin\\empty.kbc", "");
  auto [r, bytes] = Load("KTBIN\\KTT.KBC");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(bytes, std::string("abc\0def", 7));
  // The fixture's stored bytes are changed after the load, while the loaded bytes keep their first
  // character.
  registered[0].second[0] = 'X';  // the copy is the caller's own
  EXPECT_EQ(bytes[0], 'a');
  FileLocation loc;
  // An empty registered file still succeeds, with size 0 and a non-null buffer.
  EXPECT_EQ(LoadFileData(loc, "ktbin\\empty.kbc", 1, 1), 0);
  EXPECT_EQ(loc.size, 0u);
  EXPECT_NE(loc.data, nullptr);
}

// A name longer than FILE_NAME_MAX is reported as not found (104060), and the report's message
// stays below ERROR_TEXT_MAX.
TEST_F(FileAccessTest, NamesLongerThanTheRequestBufferAreNotFound) {
  std::string name(FILE_NAME_MAX + 100, 'n');
  auto [r, bytes] = Load(name);
  EXPECT_EQ(r, -1);
  ASSERT_EQ(ErrorNumbers(), std::vector<uint32_t>{104060});
  EXPECT_LT(fake.errors[0].message.size(), static_cast<size_t>(ERROR_TEXT_MAX));
}

TEST_F(FileAccessTest, AFileThatCannotBeOpenedShowsABox) {
  folder.Write("vanishing.bin", "x");
  FileLocation loc;
  // The file is located while it still exists and is removed before the read. Lookup is off at the
  // next call, so the read uses the stale location.
  ASSERT_EQ(LocateFile(loc, "vanishing.bin", 0), FILE_SOURCE_DISK);
  std::filesystem::remove(folder.dir.path + "/vanishing.bin");
  // A read failure gives -3, leaves no buffer and shows a box that starts with the file name.
  EXPECT_EQ(LoadFileData(loc, "vanishing.bin", 1, 0), -3);
  EXPECT_EQ(loc.data, nullptr);
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].caption, "");
  EXPECT_EQ(fake.boxes[0].text, "vanishing.bin \x83\x74\x83\x40\x83\x43\x83\x8b\x82\xf0\x93\xc7\x82\xdd\x8d\x9e\x82\xdf"
                                "\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81\x42");
  EXPECT_TRUE(fake.errors.empty()) << "disk read failures are not error reports";
  // A location from no lookup is no source.
  FileLocation none;
  // A default FileLocation read with lookup off returns -2.
  EXPECT_EQ(LoadFileData(none, "vanishing.bin", 1, 0), -2);
}

TEST_F(FileAccessTest, FilesTooLargeForTheSizeFieldAreRefused) {
  // A sparse file one byte past 4 GiB: refused before anything is allocated.
  std::string path = folder.Write("huge.bin", "");
  std::error_code ec;
  // The size is 2^32 + 1 = 4294967297 bytes, one more than a 32-bit size field can hold.
  std::filesystem::resize_file(path, (uint64_t{1} << 32) + 1, ec);
  if (ec) GTEST_SKIP() << "no sparse files here";
  auto [r, bytes] = Load("huge.bin");
  EXPECT_EQ(r, -3);
  ASSERT_EQ(fake.boxes.size(), 1u);
  // メモリ不足のためファイルを読み込めませんでした。
  EXPECT_EQ(fake.boxes[0].text.rfind("\x83\x81\x83\x82\x83\x8a\x95\x73\x91\xab", 0), 0u);
}

// Three threads each load 40 times. A thread reads the shared pack entry when (i + t) % 4 == 0
// (for thread 1, at i = 3, 7, 11 and so on) and its own disk file of 1000 + t copies of 'a' + t
// otherwise. Each mismatch or failure is counted in an atomic.
TEST_F(FileAccessTest, ConcurrentReadersAreServedOneAtATime) {
  const int kThreads = 3, kRounds = 40;
  for (int t = 0; t < kThreads; ++t) {
    folder.Write(Numbered("f", t) + ".bin", std::string(1000 + t, static_cast<char>('a' + t)));
  }
  WritePack("data.kar", {StoredEntry("p0.bin", std::string(500, 'p'))});
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        FileLocation loc;
        bool pack = (i + t) % 4 == 0;
        std::string name = pack ? "p0.bin" : Numbered("f", t) + ".bin";
        std::string want = pack ? std::string(500, 'p') : std::string(1000 + t, static_cast<char>('a' + t));
        if (LoadFileData(loc, name, 1, 1) != 0 ||
            std::string(reinterpret_cast<const char*>(loc.data.get()), loc.size) != want) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(fake.errors.empty());
}

TEST_F(FileAccessTest, RequestsFailOnceTheReaderHasEnded) {
  folder.Write("x.bin", "data");
  // Quitting: the reader takes the request, leaves without serving it, and
  // the request fails instead of reporting success with no data.
  g_quit.store(1);
  FileLocation loc;
  EXPECT_EQ(LoadFileData(loc, "x.bin", 1, 1), -3);
  EXPECT_EQ(loc.data, nullptr);
  EXPECT_FALSE(FileReaderRunning());
  // Later requests fail at once instead of waiting for ever.
  g_quit.store(0);
  FileLocation later;
  EXPECT_EQ(LoadFileData(later, "x.bin", 1, 1), -3);
  // Started again, the reader serves requests.
  StopFileReaderThread();
  StartFileReaderThread();
  auto [r, bytes] = Load("x.bin");
  EXPECT_EQ(r, 0);
  EXPECT_EQ(bytes, "data");
}

}  // namespace
