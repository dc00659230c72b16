// Names the engine cannot tell apart: the pack writer and `ktpack` refuse a
// folder holding two of them (naming both), exactly where the engine's index
// would refuse the pack with 104150; names the engine keeps apart are packed.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "pack_fixture.h"
#include "platform/text.h"

namespace {

struct NameCase {
  const char* what;
  const char* first;   // UTF-8 paths below the source folder
  const char* second;
  bool collide;
};

const NameCase kNameCases[] = {
    {"ASCII case of a file", "ktbin/KTC.kbc", "ktbin/ktc.kbc", true},
    {"ASCII case of a folder", "BG/title.png", "bg/title.png", true},
    {"ASCII case of an ending", "voice/a.OGG", "voice/a.ogg", true},
    // ア (83 41) and ヂ (83 61): trail bytes are not letters to lower.
    {"double-byte characters whose trail bytes differ in case", "\xe3\x82\xa2.ogg", "\xe3\x83\x82.ogg", false},
    // Ａ and ａ (full width) are not ASCII letters.
    {"full-width letters", "\xef\xbc\xa1.png", "\xef\xbd\x81.png", false},
    {"different names", "ktbin/ktc.kbc", "ktbin/kte.kbc", false},
};

TEST_F(PackTest, WriterRefusesNamesTheEngineTakesForOne) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.what);
    TempFolder source;
    source.Write(c.first, Bytes("first"));
    source.Write(c.second, Bytes("second"));
    std::vector<PackWriterEntry> entries;
    std::string error;
    EXPECT_EQ(CollectPackFolder(source.path, 1, entries, &error), !c.collide) << error;
    if (c.collide) {
      std::string first = c.first, second = c.second;
      std::replace(first.begin(), first.end(), '/', '\\');
      std::replace(second.begin(), second.end(), '/', '\\');
      EXPECT_NE(error.find(first), std::string::npos) << error;
      EXPECT_NE(error.find(second), std::string::npos) << error;
    }

    // The engine's verdict on the same two names, packed as they are.
    ResetState();
    std::string a, b;
    ASSERT_TRUE(Utf8ToCp932(c.first, a));
    ASSERT_TRUE(Utf8ToCp932(c.second, b));
    std::replace(a.begin(), a.end(), '/', '\\');
    std::replace(b.begin(), b.end(), '/', '\\');
    std::vector<PackWriterEntry> both = {Entry(a, Bytes("first")), Entry(b, Bytes("second"))};
    EXPECT_EQ(CheckPackNames(both, nullptr), !c.collide);
    WritePack("names.kar", both);
    EXPECT_EQ(LoadPackIndex(), c.collide ? -1 : 0);
    EXPECT_EQ(ErrorNumbers(), c.collide ? std::vector<uint32_t>{104150} : std::vector<uint32_t>{});
    ASSERT_EQ(unlink("names.kar"), 0);
  }
}

TEST_F(PackTest, KtpackRefusesNamesTheEngineTakesForOne) {
  const std::string tool = startFolder_ + "/ktpack";
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.what);
    TempFolder source;
    source.Write(c.first, Bytes("first"));
    source.Write(c.second, Bytes("second"));
    const std::string out = game_.path + "/tool.kar", log = game_.path + "/ktpack.log";
    std::filesystem::remove(out);
    std::string command = "'" + tool + "' '" + source.path + "' '" + out + "' >'" + log + "' 2>&1";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << command;
    std::string output = ReadRealFile(log);
    if (c.collide) {
      EXPECT_NE(WEXITSTATUS(status), 0) << output;
      EXPECT_FALSE(std::filesystem::exists(out));
      std::string first = c.first, second = c.second;
      std::replace(first.begin(), first.end(), '/', '\\');
      std::replace(second.begin(), second.end(), '/', '\\');
      EXPECT_NE(output.find(first), std::string::npos) << output;
      EXPECT_NE(output.find(second), std::string::npos) << output;
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0) << output;
      EXPECT_TRUE(std::filesystem::exists(out));
    }
  }
}

}  // namespace
