#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/fs.h"
#include "platform/text.h"
#include "support/test_platform.h"

namespace {
std::string Engine(const std::string& utf8) { return EnginePathFromReal(utf8); }
}  // namespace

TEST(EnginePaths, SplitKeepsTrailByte5C) {
  // "ソ" is 83 5C: its trail byte is a backslash and must not split.
  auto parts = SplitEnginePath("\\a\\\x83\x5c\\b//c\\");
  ASSERT_EQ(parts.size(), 4u);
  EXPECT_EQ(parts[1], "\x83\x5c");
  EXPECT_EQ(parts[3], "c");
}

TEST(EnginePaths, ResolvesWithoutCaseComponentByComponent) {
  TempFolder dir;
  dir.Write("Game/KTBIN/KtCfg.KBC", "cfg");
  dir.Write("Game/表/ア.ogg", "snd");
  std::string real;
  // Lower-cased engine form, '\'-separated, Shift-JIS names.
  std::string enginePath = SjisAsciiLower(Engine(dir.path)) + "\\game\\ktbin\\ktcfg.kbc";
  ASSERT_TRUE(ResolveEnginePath(enginePath, real));
  EXPECT_EQ(real, dir.path + "/Game/KTBIN/KtCfg.KBC");
  ASSERT_TRUE(ResolveEnginePath(Engine(dir.path) + "\\GAME\\\x95\x5c\\\x83\x41.OGG", real));
  EXPECT_EQ(ReadRealFile(real), "snd");
  // "ヂ" (83 61) is not "ア" (83 41) folded.
  EXPECT_FALSE(EngineFileExists(Engine(dir.path) + "\\game\\\x95\x5c\\\x83\x61.ogg"));
  // A missing last component is kept as given, for files about to be made.
  ASSERT_TRUE(ResolveEnginePath(Engine(dir.path) + "\\game\\new.sd", real));
  EXPECT_EQ(real, dir.path + "/Game/new.sd");
}

TEST(EnginePaths, ExactMatchWinsOverFoldedOne) {
  TempFolder dir;
  dir.Write("a.txt", "lower");
  dir.Write("A.txt", "upper");
  std::string real;
  ASSERT_TRUE(ResolveEnginePath(Engine(dir.path) + "\\A.txt", real));
  EXPECT_EQ(ReadRealFile(real), "upper");
  ASSERT_TRUE(ResolveEnginePath(Engine(dir.path) + "\\a.TXT", real));
  EXPECT_EQ(ReadRealFile(real), "upper");  // first in byte order: "A.txt"
}

TEST(EnginePaths, MappedFolderAndRelativePaths) {
  TempFolder dir;
  dir.Write("Data/File.bin", "x");
  MapEngineFolder("c:\\game", dir.path);
  std::string real;
  ASSERT_TRUE(ResolveEnginePath("C:\\Game\\data\\file.bin", real));
  EXPECT_EQ(real, dir.path + "/Data/File.bin");
  MapEngineFolder("c:\\game", "");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  EXPECT_TRUE(EngineFileExists("data\\file.bin"));
  EXPECT_TRUE(EngineFileExists(".\\DATA\\FILE.BIN"));
  ASSERT_EQ(chdir(cwd), 0);
}

TEST(EnginePaths, ListingIsSortedWithoutCase) {
  TempFolder dir;
  for (const char* n : {"b.kar", "A.kar", "c.KAR", "a2.kar", "表.kar"}) dir.Write(n, "");
  dir.Write("pac/x", "");
  std::vector<FolderEntry> list;
  ASSERT_TRUE(ListEngineFolder(Engine(dir.path), list));
  std::vector<std::string> names;
  for (auto& e : list) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"A.kar", "a2.kar", "b.kar", "c.KAR", "pac", "\x95\x5c.kar"}));
  EXPECT_TRUE(list[4].isFolder);
}

TEST(EnginePaths, AtomicWriteReplacesWholeFile) {
  TempFolder dir;
  dir.Write("save.sd", "old contents");
  std::string p = Engine(dir.path) + "\\SAVE.SD";
  std::vector<uint8_t> data = {'n', 'e', 'w'};
  ASSERT_TRUE(WriteEngineFileAtomic(p, data));
  EXPECT_EQ(ReadRealFile(dir.path + "/save.sd"), "new");
  std::vector<FolderEntry> list;
  ASSERT_TRUE(ListEngineFolder(Engine(dir.path), list));
  EXPECT_EQ(list.size(), 1u);  // no temporary file left behind
  std::vector<uint8_t> back;
  ASSERT_TRUE(ReadEngineFile(p, back));
  EXPECT_EQ(back, data);
}
