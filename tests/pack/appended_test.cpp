// Data appended to the program file: detection on copies of the kestrel
// program (the tests run in build/bin, beside it), and a pack appended with
// ktappend found and read from the program file.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/appended.h"
#include "core/globals.h"
#include "pack_fixture.h"

namespace {

std::string s_programFile;

bool TestProgramFile(char* out, size_t cap) {
  if (s_programFile.size() + 1 > cap) return false;
  memcpy(out, s_programFile.c_str(), s_programFile.size() + 1);
  return true;
}

class AppendedTest : public PackTest {
 protected:
  void SetUp() override {
    PackTest::SetUp();
    ASSERT_TRUE(ReadWholeFile(startFolder_ + "/kestrel", program_));
    g_platform.programFile = TestProgramFile;
  }
  // Installs a program file with these bytes as the running program.
  void UseProgram(const std::vector<uint8_t>& bytes) {
    s_programFile = game_.path + "/game/kestrel";
    game_.Write("game/kestrel", bytes);
  }
  // Installs the program with `tail` appended as the running program. The
  // program (tens of megabytes in a sanitizer build) is written once; each
  // tail then replaces the one before.
  void UseProgramWithTail(const std::vector<uint8_t>& tail) {
    if (!programWritten_) UseProgram(program_);
    programWritten_ = true;
    std::filesystem::resize_file(s_programFile, program_.size());
    std::ofstream(s_programFile, std::ios::binary | std::ios::app)
        .write(reinterpret_cast<const char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
  }
  static std::vector<uint8_t> Block(const char* marker, uint32_t packOffset, uint32_t previewLength,
                                    size_t payload) {
    std::vector<uint8_t> b(16 + payload, 0xEE);
    memcpy(b.data(), marker, 4);
    memcpy(b.data() + 4, &packOffset, 4);
    memcpy(b.data() + 8, &previewLength, 4);
    return b;
  }
  std::vector<uint8_t> program_;
  bool programWritten_ = false;
};

TEST_F(AppendedTest, TheProgramsBuiltSizeIsItsElfImage) {
  UseProgramWithTail({});
  EXPECT_EQ(ReadBuiltImageSize(), program_.size());
  UseProgramWithTail(Bytes("anything appended"));
  EXPECT_EQ(ReadBuiltImageSize(), program_.size());
}

TEST_F(AppendedTest, DetectionTable) {
  const struct {
    const char* what;
    std::vector<uint8_t> tail;
    int32_t result;
    uint8_t screenSaver;
    uint32_t packBase;
    uint32_t preview;
  } cases[] = {
      {"nothing appended", {}, 0, 0, 0, 0},
      // A non-zero word at +8 without the marker must not make a screen saver.
      {"trailing data without the marker", Block("SIGN", 0x100, 0x1234, 64), 0, 0, 0, 0},
      {"marker cut short", Bytes("KTE"), 0, 0, 0, 0},
      {"packs, no preview", Block("KTER", 16, 0, 0), 1, 0, 16, 0},
      {"packs and a preview", Block("KTER", 80, 62, 64), 1, 1, 80, 62},
      {"preview longer than the file", Block("KTER", 80, 1000, 64), 1, 0, 80, 0},
      {"preview length at its limit", Block("KTER", 80, 0xFFFFFFFFu, 64), 1, 0, 80, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetState();
    UseProgramWithTail(c.tail);
    EXPECT_EQ(DetectAppendedData(), c.result);
    EXPECT_EQ(g_builtImageSize, program_.size());
    EXPECT_EQ(g_packsInProgram, c.result == 1 ? 1 : 0);
    EXPECT_EQ(g_dataPacked, c.result == 1 ? 1 : 0);
    EXPECT_EQ(g_screenSaverBuild, c.screenSaver);
    EXPECT_EQ(g_packBaseOffset, c.packBase);
    EXPECT_EQ(g_previewLength, c.preview);
    EXPECT_TRUE(fake_.boxes.empty());
  }
}

TEST_F(AppendedTest, ProgramWithoutABuiltSizeShowsFS) {
  UseProgram(Bytes("#!/bin/sh\nnot an ELF program\n"));
  EXPECT_EQ(DetectAppendedData(), -1);
  ASSERT_EQ(fake_.boxes.size(), 1u);
  EXPECT_EQ(fake_.boxes[0].caption, "<null>");
  // "FS", then what is damaged and which program file.
  EXPECT_EQ(fake_.boxes[0].text.rfind("FS\n\n", 0), 0u) << fake_.boxes[0].text;
  EXPECT_NE(fake_.boxes[0].text.find("ELF"), std::string::npos) << fake_.boxes[0].text;
}

TEST_F(AppendedTest, ProgramThatCannotBeOpenedHasNothingAppended) {
  s_programFile = game_.path + "/no-such-program";
  EXPECT_EQ(DetectAppendedData(), 0);
  EXPECT_EQ(g_packsInProgram, 0);
  EXPECT_TRUE(fake_.boxes.empty());
}

TEST_F(AppendedTest, PackAppendedWithKtappendIsFoundAndRead) {
  TempFolder source;
  source.Write("ktbin/ktcfg.kbc", TestData(5000, 3, true));
  source.Write("\xe8\xa1\xa8.png", TestData(3000, 4));  // 表.png
  std::vector<PackWriterEntry> entries;
  ASSERT_TRUE(CollectPackFolder(source.path, 1, entries, nullptr));
  WritePack("data.kar", entries);
  // A preview picture in front of the pack moves the pack's base.
  WriteRaw("preview.bmp", TestData(54 + 4 * 3 * 4, 9));
  // A pack beside the program must not be scanned when packs are appended.
  WritePack("loose.kar", {Entry("ktbin\\ktcfg.kbc", Bytes("loose"))});

  std::string out = game_.path + "/game/kestrel";
  ASSERT_EQ(system("mkdir -p game"), 0);
  std::string command = "'" + startFolder_ + "/ktappend' --preview preview.bmp '" + startFolder_ +
                        "/kestrel' data.kar '" + out + "' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  s_programFile = out;

  ASSERT_EQ(DetectAppendedData(), 1);
  EXPECT_EQ(g_packsInProgram, 1);
  EXPECT_EQ(g_dataPacked, 1);
  EXPECT_EQ(g_screenSaverBuild, 1);
  EXPECT_EQ(g_previewLength, 54u + 48u);
  strcpy(g_programPath, "\\opt\\game\\kestrel");
  ASSERT_EQ(LoadPackIndex(), 0) << ::testing::PrintToString(ErrorNumbers());
  EXPECT_EQ(g_packCount, 1);
  EXPECT_EQ(g_packNames[0], "\\opt\\game\\kestrel");
  EXPECT_EQ(g_packEntryCount, 2);
  std::vector<uint8_t> back;
  ASSERT_EQ(ReadBack("ktbin\\ktcfg.kbc", back), 0);
  EXPECT_EQ(back, TestData(5000, 3, true));
  ASSERT_EQ(ReadBack("\x95\x5c.PNG", back), 0);
  EXPECT_EQ(back, TestData(3000, 4));
  EXPECT_TRUE(fake_.errors.empty());
}

}  // namespace
