/*
 * Tests LocateMediaFile. It takes a name with or without an ending and a media kind, tries endings
 * in the order set by g_extPriority or g_soundExtPriority, writes the matched name in lowercase
 * with backslashes into `found`, and rewrites the caller's name in place. Results are 0 for a
 * match, 1 when no candidate exists and -1 for a failure or an unknown kind. Each match found
 * through Check is also read back with LoadFileData, to show the whole path from a script's name
 * to the bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "core/errors.h"
#include "core/globals.h"
#include "core/pack.h"
#include "core/settings.h"
#include "file_fixture.h"

namespace {

struct MediaCase {
  const char* name;
  int32_t kind;
  int32_t result;
  const char* found;
  uint8_t type;
};

class LocateMediaTest : public FileAccessTest {
 protected:
  // Both tables are zeroed first, so codes left over from an earlier call do not stay in force.
  void SetPriorities(std::initializer_list<uint8_t> image, std::initializer_list<uint8_t> sound) {
    memset(g_extPriority, 0, sizeof g_extPriority);
    memset(g_soundExtPriority, 0, sizeof g_soundExtPriority);
    std::copy(image.begin(), image.end(), g_extPriority);
    std::copy(sound.begin(), sound.end(), g_soundExtPriority);
  }
  void Check(const MediaCase& c) {
    // The name goes into a writable FILE_NAME_MAX buffer because LocateMediaFile rewrites it.
    char name[FILE_NAME_MAX];
    snprintf(name, sizeof name, "%s", c.name);
    // `found` starts as "-" so a match that never wrote it fails the comparison.
    char found[FILE_NAME_MAX] = "-";
    FileLocation loc;
    EXPECT_EQ(LocateMediaFile(loc, found, name, c.kind), c.result) << c.name;
    if (c.result == 0) {
      EXPECT_STREQ(found, c.found) << c.name;
      EXPECT_EQ(loc.typeCode, c.type) << c.name;
      // The whole road: what was found reads back.
      FileLocation read;
      EXPECT_EQ(LoadFileData(read, found, 1, 1), 0) << found;
    }
  }
};

TEST_F(LocateMediaTest, ImagesBySearchOrderAndExplicitEndings) {
  folder.Write("x.webp", "webp");
  folder.Write("x.png", "png");
  folder.Write("BG/Title.PNG", "title");
  folder.Write("face.kim.png", "kim as png");
  folder.Write("face.kim", "kim");
  // With this order, the bare name "x" matches x.webp before x.png. An explicit .PNG ending is
  // honoured regardless of the order.
  SetPriorities({6, 1}, {1, 2});
  const MediaCase cases[] = {
      {"x", MEDIA_IMAGE, 0, "x.webp", FILE_TYPE_WEBP},
      {"X.PNG", MEDIA_IMAGE, 0, "x.png", FILE_TYPE_PNG},
      {"BG\\Title", MEDIA_IMAGE, 0, "bg\\title.png", FILE_TYPE_PNG},
      {"face", MEDIA_IMAGE, 1, "", 0},
      {"face.kim", MEDIA_IMAGE, 0, "face.kim.png", FILE_TYPE_PNG},  // .kim is no explicit ending
      {"x", 5, -1, "", 0},
  };
  for (const MediaCase& c : cases) Check(c);
  SetPriorities({6}, {});
  Check({"BG\\Title", MEDIA_IMAGE, 1, "", 0});  // .png is not in the search order
  // With this order, "x" matches x.png. Names with '/' separators, "." or ".." are resolved inside
  // the program folder.
  SetPriorities({9, 0, 1, 6}, {});
  const MediaCase second[] = {
      {"x", MEDIA_IMAGE, 0, "x.png", FILE_TYPE_PNG},
      {"BG\\Title", MEDIA_IMAGE, 0, "bg\\title.png", FILE_TYPE_PNG},
      {"bg/title.PNG", MEDIA_IMAGE, 0, "bg\\title.png", FILE_TYPE_PNG},
      {"./bg/../bg/Title", MEDIA_IMAGE, 0, "bg\\title.png", FILE_TYPE_PNG},
      {"../../x", MEDIA_IMAGE, 0, "x.png", FILE_TYPE_PNG},  // cannot climb above the program folder
      {"face.kim", MEDIA_ANY, 0, "face.kim", FILE_TYPE_KIM},
      {"x.webp", MEDIA_SOUND, 1, "", 0},
  };
  for (const MediaCase& c : second) Check(c);
}

TEST_F(LocateMediaTest, SoundsBySearchOrder) {
  folder.Write("SE/a.ogg", "ogg");
  folder.Write("SE/a.wav", "wav");
  folder.Write("SE/b.wav", "wav");
  // With the sound order {1, 2}, "se\a" matches the .ogg file before the .wav. An explicit ending
  // only matches the file that exists with it, and MEDIA_IMAGE finds no sound file.
  SetPriorities({}, {1, 2});
  const MediaCase cases[] = {
      {"se\\a", MEDIA_SOUND, 0, "se\\a.ogg", FILE_TYPE_OGG},
      {"se\\a.wav", MEDIA_SOUND, 0, "se\\a.wav", FILE_TYPE_WAV},
      {"se\\b", MEDIA_SOUND, 0, "se\\b.wav", FILE_TYPE_WAV},
      {"se\\b.ogg", MEDIA_SOUND, 1, "", 0},
      {"se\\a", MEDIA_IMAGE, 1, "", 0},
  };
  for (const MediaCase& c : cases) Check(c);
  // Reversing the order picks the .wav for the same name.
  SetPriorities({}, {2, 1});
  Check({"se\\a", MEDIA_SOUND, 0, "se\\a.wav", FILE_TYPE_WAV});
  SetPriorities({}, {3, 0, 1});  // only the first two codes count
  Check({"se\\a", MEDIA_SOUND, 1, "", 0});
}

TEST_F(LocateMediaTest, ShiftJisNamesKeepTheirTrailBytes) {
  // 表\ソ.png: both characters end in 0x5C.
  folder.Write("\xe8\xa1\xa8/\xe3\x82\xbd.PNG", "sjis");
  SetPriorities({1}, {});
  // Each character's trail byte is 0x5C, so only the middle backslash is a real separator.
  char name[FILE_NAME_MAX] = "\x95\x5c\\\x83\x5c";
  char found[FILE_NAME_MAX];
  FileLocation loc;
  ASSERT_EQ(LocateMediaFile(loc, found, name, MEDIA_IMAGE), 0);
  EXPECT_STREQ(found, "\x95\x5c\\\x83\x5c.png");
  EXPECT_STREQ(name, "\x95\x5c/\x83\x5c") << "only the separator turned into '/'";
  FileLocation read;
  ASSERT_EQ(LoadFileData(read, found, 1, 1), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(read.data.get()), read.size), "sjis");
}

TEST_F(LocateMediaTest, PacksCacheAndFailures) {
  // Pack names are matched without regard to case. An entry without an ending is found by
  // MEDIA_ANY and keeps the type code stored with it.
  WritePack("data.kar", {StoredEntry("cg\\face.png", "pack png"), StoredEntry("cg\\pose", "kim", FILE_TYPE_KIM)});
  SetPriorities({1}, {});
  Check({"CG\\Face", MEDIA_IMAGE, 0, "cg\\face.png", FILE_TYPE_PNG});
  Check({"cg\\pose", MEDIA_ANY, 0, "cg\\pose", FILE_TYPE_KIM});
  AddCached("cg\\cached.png", FILE_TYPE_PNG);
  char name[FILE_NAME_MAX] = "cg/cached";
  char found[FILE_NAME_MAX];
  FileLocation loc;
  // A cached name is found through a '/' request with no ending, and its source kind is the cache.
  EXPECT_EQ(LocateMediaFile(loc, found, name, MEDIA_IMAGE), 0);
  EXPECT_EQ(loc.sourceKind, FILE_SOURCE_CACHE);
  // A pack that cannot be opened fails the search.
  WritePack("gone.kar", {StoredEntry("cg\\lost.png", "x")});
  std::filesystem::remove(folder.dir.path + "/gone.kar");
  snprintf(name, sizeof name, "cg\\lost");
  EXPECT_EQ(LocateMediaFile(loc, found, name, MEDIA_IMAGE), -1);
  // A path too long to resolve is refused by the resolver.
  std::string longName(600, 'a');
  snprintf(name, sizeof name, "%s", longName.c_str());
  EXPECT_EQ(LocateMediaFile(loc, found, name, MEDIA_IMAGE), -1);
  // The resolver's refusal is reported as 100242.
  EXPECT_EQ(fake.errors.back().number, 100242u);
}

}  // namespace
