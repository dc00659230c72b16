/*
 * Tests how the launch settings file, the save-location file and the project config file set the
 * engine's globals. Each launch case calls ResetSettings and writes a fresh file before it loads.
 * The project config cases go through Load, which clears earlier errors so LastError reports only
 * that load. Expected values come from tables of cases checked in loops, each naming its case on
 * failure, and the last test checks the probe that decides whether the working folder is writable.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/globals.h"
#include "core/settings.h"
#include "support/test_files.h"
#include "support/test_platform.h"

namespace {

struct SettingsTest : ::testing::Test {
  FakePlatform fake;
  ProgramFolder folder;
};

TEST_F(SettingsTest, LaunchSettingsDefaultsWithoutTheFile) {
  // Zeroed first so the later check shows that ResetSettings, not the load, restores 512.
  g_tileMaxWidth = 0;
  EXPECT_EQ(LoadLaunchSettings(), 0);
  EXPECT_EQ(g_videoPlayerMode, 1);
  EXPECT_EQ(g_allowSse, 1);
  EXPECT_EQ(g_allowSse2, 1);
  // A missing file is not the same as an all-zero file: here workers are 4, SSE and dither are on
  // and the GPU filter is 0, while the all-zero case below expects 1, off, off and 3.
  EXPECT_EQ(g_maxWorkers, 4u);
  EXPECT_EQ(g_scaleMode, 1);
  EXPECT_EQ(g_gpuFilterMode, 0);
  EXPECT_EQ(g_cpuDrawing, 1);
  EXPECT_EQ(g_textureDither, 1);
  EXPECT_EQ(g_textureFormat, 21u);
  // The fixed drawing values hold without the file too.
  ResetSettings();
  EXPECT_EQ(g_tileMaxWidth, 512u);
  EXPECT_EQ(g_tileMaxHeight, 256u);
  EXPECT_EQ(g_samplerMagFilter, 1u);
  EXPECT_TRUE(fake.errors.empty());
}

TEST_F(SettingsTest, LaunchSettingsFieldsMapToTheirSettings) {
  struct Case {
    const char* what;
    std::vector<std::pair<uint32_t, uint32_t>> fields;
    std::function<bool()> check;
  };
  // Fields not named stay 0: the file always has them.
  const Case cases[] = {
      {"all zero", {}, [] {
         return g_videoPlayerMode == 0 && g_allowSse == 0 && g_allowSse2 == 0 && g_maxWorkers == 1 &&
                g_scaleMode == 1 && g_gpuFilterMode == 3 && g_cpuDrawing == 1 && g_textureFormat == 21 &&
                g_textureDither == 0 && g_dwmOff == 0;
       }},
      {"field 7 = 1", {{7, 1}}, [] { return g_scaleMode == 2; }},
      {"field 7 = 2", {{7, 2}}, [] { return g_scaleMode == 3; }},
      {"field 7 = 3", {{7, 3}}, [] { return g_scaleMode == 0; }},
      {"field 7 unlisted", {{7, 4}}, [] { return g_scaleMode == 1; }},
      {"field 8 = 1", {{8, 1}}, [] { return g_gpuFilterMode == 2 && g_cpuDrawing == 1; }},
      {"field 8 = 2", {{8, 2}}, [] { return g_gpuFilterMode == 1 && g_cpuDrawing == 1 && g_gpuDrawing == 0; }},
      {"field 8 = 3", {{8, 3}}, [] { return g_gpuFilterMode == 0 && g_cpuDrawing == 0 && g_gpuDrawing == 0; }},
      {"field 8 unlisted", {{8, 9}}, [] { return g_gpuFilterMode == 0 && g_cpuDrawing == 1; }},
      {"field 4 = 2 keeps 4 workers", {{4, 2}}, [] { return g_maxWorkers == 4; }},
      {"flags set", {{0, 1}, {2, 1}, {3, 1}, {9, 1}, {10, 1}, {12, 1}, {14, 1}, {22, 1}}, [] {
         return g_videoPlayerMode == 1 && g_allowSse == 1 && g_allowSse2 == 1 && g_captionDoubleClickToScript == 1 &&
                g_launchFlag121 == 1 && g_noHardwareVertexProcessing == 1 && g_textureDither == 1 && g_dwmOff == 1;
       }},
      {"flags unlisted", {{0, 2}, {2, 7}, {13, 2}, {22, 5}}, [] {
         return g_videoPlayerMode == 1 && g_allowSse == 1 && g_textures16Bit == 0 && g_textureFormat == 21 &&
                g_dwmOff == 0;
       }},
      {"16-bit textures", {{13, 1}}, [] { return g_textures16Bit == 1 && g_textureFormat == 26; }},
  };
  for (const Case& c : cases) {
    // Reset before each case so that no case inherits globals set by the previous one.
    ResetSettings();
    folder.Write("KtCfg.dat", MakeSettingsFields(c.fields));
    EXPECT_EQ(LoadLaunchSettings(), 0);
    EXPECT_TRUE(c.check()) << c.what;
  }
}

TEST_F(SettingsTest, ShortLaunchSettingsReadMissingFieldsAsZero) {
  // Only fields 0 to 2 are stored: field 3 and on read as 0.
  folder.Write("ktcfg.dat", MakeSettingsFields({{0, 1}, {2, 1}}, 12));
  LoadLaunchSettings();
  EXPECT_EQ(g_videoPlayerMode, 1);
  EXPECT_EQ(g_allowSse, 1);
  EXPECT_EQ(g_allowSse2, 0);
  EXPECT_EQ(g_maxWorkers, 1u);
  EXPECT_EQ(g_gpuFilterMode, 3);
}

TEST_F(SettingsTest, SaveFolderForEveryLocation) {
  // Fixed folders make the expected save paths exact strings.
  snprintf(g_appDataFolder, sizeof g_appDataFolder, "\\home\\pat\\.local\\share");
  snprintf(g_documentsFolder, sizeof g_documentsFolder, "\\home\\pat\\Documents");
  struct Case {
    int32_t field21;  // -1: no ktsfs.dat
    uint32_t location;
    const char* folder;
  };
  const Case cases[] = {
      {-1, 0, "save\\"},
      {0, 0, "save\\"},
      {1, 1, "\\home\\pat\\.local\\share\\Brightfold_SaveData\\marble\\save\\"},
      {2, 2, "\\home\\pat\\Documents\\Brightfold_SaveData\\marble\\save\\"},
      {3, 3, "\\home\\pat\\Documents\\My Games\\Brightfold_SaveData\\marble\\save\\"},
      {4, 0, "save\\"},
  };
  for (const Case& c : cases) {
    ResetSettings();
    // Removed before each case so the -1 case really has no file and no earlier file lingers.
    std::filesystem::remove(folder.dir.path + "/ktsfs.dat");
    // Field 21 values 0 to 3 choose locations 0 to 3; 4 falls back to location 0 and the plain
    // save folder.
    if (c.field21 >= 0) folder.Write("ktsfs.dat", MakeSettingsFields({{21, static_cast<uint32_t>(c.field21)}}));
    EXPECT_EQ(LoadSaveFolderSetting(), 0);
    EXPECT_EQ(g_saveLocation, c.location) << c.field21;
    EXPECT_STREQ(g_saveFolder, c.folder) << c.field21;
  }
  // An unlisted value keeps what was there.
  g_saveLocation = 2;
  // No ResetSettings here, so the 2 set just before survives the unlisted value 9, whereas the
  // value 4 above started from a reset.
  folder.Write("ktsfs.dat", MakeSettingsFields({{21, 9}}));
  LoadSaveFolderSetting();
  EXPECT_EQ(g_saveLocation, 2u);
  // A folder that does not fit the path buffer falls back to "save\".
  std::string longFolder = "\\" + std::string(ENGINE_PATH_MAX - 20, 'd');
  snprintf(g_documentsFolder, sizeof g_documentsFolder, "%s", longFolder.c_str());
  // Location is still 2 from above, so this builds the folder from the over-long documents path.
  BuildSaveFolder();
  EXPECT_STREQ(g_saveFolder, "save\\");
}

struct ProjectConfigTest : SettingsTest {
  FileReaderScope reader;
  // Writes the config where the loader reads it and clears earlier errors and the recorded list
  // before loading.
  int32_t Load(const std::string& bytes) {
    folder.Write("KTBIN/KtCfg.KBC", bytes);
    ResetErrorState();
    fake.errors.clear();
    return LoadProjectConfig();
  }
  // 0 stands for no error recorded.
  uint32_t LastError() const { return fake.errors.empty() ? 0 : fake.errors.back().number; }
};

TEST_F(ProjectConfigTest, ScreenSizeTitleAndThreadedModeAreValidated) {
  struct Case {
    uint32_t width, height;
    std::string title;
    uint32_t threaded;
    int32_t result;
    uint32_t error;
  };
  // The cases accept widths 128 to 8192, heights 16 to 8192, titles up to 128 bytes and threaded
  // mode 0 or 1. A size of 0 by 0 is accepted and becomes 1920 by 1080, but a zero on one side
  // only is refused. Titles fail with 901000 and everything else with 901020.
  const Case cases[] = {
      {0, 0, "t", 0, 0, 0},
      {0, 600, "t", 0, 1, 901020},
      {600, 0, "t", 0, 1, 901020},
      {127, 480, "t", 0, 1, 901020},
      {8193, 480, "t", 0, 1, 901020},
      {640, 15, "t", 0, 1, 901020},
      {640, 8193, "t", 0, 1, 901020},
      {128, 16, "t", 0, 0, 0},
      {8192, 8192, "t", 1, 0, 0},
      {640, 480, std::string(128, 'T'), 0, 0, 0},
      {640, 480, std::string(129, 'T'), 0, 1, 901000},
      {640, 480, "t", 2, 1, 901020},
      {640, 480, "t", 0x100, 1, 901020},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " title " << c.title.size() << " threaded "
                                    << c.threaded);
    ProjectConfigFields f;
    f.width = c.width;
    f.height = c.height;
    f.title = c.title;
    f.threadedMode = c.threaded;
    // A sentinel that shows whether a refused size reached the global.
    g_configScreenWidth = -1;
    EXPECT_EQ(Load(MakeProjectConfig(f)), c.result);
    EXPECT_EQ(LastError(), c.error);
    // Every recorded error here also sets the quit flag.
    EXPECT_EQ(g_quit.load(), c.error ? 1 : 0);
    if (c.result == 0) {
      EXPECT_EQ(g_configScreenWidth, c.width ? static_cast<int32_t>(c.width) : 1920);
      EXPECT_EQ(g_configScreenHeight, c.height ? static_cast<int32_t>(c.height) : 1080);
      EXPECT_EQ(std::string(g_windowTitle), c.title);
      EXPECT_EQ(g_threadedMode, c.threaded);
    } else if (c.error == 901020 && c.threaded < 2) {
      EXPECT_EQ(g_configScreenWidth, -1) << "a refused size is not stored";
    }
  }
}

TEST_F(ProjectConfigTest, TitleIsReadWithItsLength) {
  ProjectConfigFields f;
  // An empty stored title shows as a single space.
  f.title = "";
  ASSERT_EQ(Load(MakeProjectConfig(f)), 0);
  EXPECT_STREQ(g_windowTitle, " ");
  // A NUL inside the stored bytes ends the title there.
  f.title = std::string("ab\0cd", 5);
  ASSERT_EQ(Load(MakeProjectConfig(f)), 0);
  EXPECT_STREQ(g_windowTitle, "ab");
  // No NUL at all: exactly the stored bytes, nothing after them.
  f.title = "\x83\x51\x81\x5b\x83\x80";  // ゲーム
  // Bytes appended after the file are not taken into the title, which ends at its stored length.
  ASSERT_EQ(Load(MakeProjectConfig(f) + "trailing"), 0);
  EXPECT_STREQ(g_windowTitle, "\x83\x51\x81\x5b\x83\x80");
  // Long stored bytes whose first NUL comes early are accepted.
  f.title = "short" + std::string(1, '\0') + std::string(300, 'x');
  ASSERT_EQ(Load(MakeProjectConfig(f)), 0);
  EXPECT_STREQ(g_windowTitle, "short");
}

TEST_F(ProjectConfigTest, ShortFilesAreRefused) {
  ProjectConfigFields f;
  std::string full = MakeProjectConfig(f);
  // A file cut to 77 bytes is refused with the same 901020 as a bad size.
  EXPECT_EQ(Load(full.substr(0, 77)), 1);
  EXPECT_EQ(LastError(), 901020u);
  f.storedTitleLength = 40;  // more than the file holds
  EXPECT_EQ(Load(MakeProjectConfig(f)), 1);
  EXPECT_EQ(LastError(), 901020u);
  // An empty file is refused as well; its error number is not checked.
  EXPECT_EQ(Load(""), 1);
}

TEST_F(ProjectConfigTest, MissingFileIsReportedByTheRead) {
  // No file was written, so the read itself fails: -1 rather than the 1 for refused contents, with
  // error 104060 and quit set.
  EXPECT_EQ(LoadProjectConfig(), -1);
  ASSERT_EQ(fake.errors.size(), 1u);
  EXPECT_EQ(fake.errors[0].number, 104060u);
  EXPECT_EQ(g_quit.load(), 1);
}

TEST_F(ProjectConfigTest, ValuesAndPrioritiesAreStored) {
  ProjectConfigFields f;
  // The expectations below read only the low byte of some words: showMode 0x301 gives 1,
  // scriptDebugMode 0x101 gives 1 and diskFirstPacked 0x200 gives 0.
  f.showMode = 0x301;
  uint8_t ext[8] = {6, 1, 9, 2, 0, 0, 0, 7};
  memcpy(f.extPriority, ext, 8);
  uint8_t snd[4] = {2, 1, 5, 6};
  memcpy(f.soundExtPriority, snd, 4);
  f.scriptDebugMode = 0x101;
  f.soundEnabled = 2;
  f.resizable = 1;
  f.framed = 0;
  f.diskFirstDev = 1;
  f.diskFirstPacked = 0x200;
  ASSERT_EQ(Load(MakeProjectConfig(f)), 0);
  EXPECT_EQ(g_configShowMode, 1);
  EXPECT_EQ(0, memcmp(g_extPriority, ext, 8));
  EXPECT_EQ(0, memcmp(g_soundExtPriority, snd, 4));
  EXPECT_EQ(g_scriptDebugMode, 1);
  EXPECT_EQ(g_soundEnabled, 2);
  EXPECT_EQ(g_windowResizable, 1);
  EXPECT_EQ(g_mainWindowFramed, 0);
  EXPECT_EQ(g_diskFirstDev, 1);
  EXPECT_EQ(g_diskFirstPacked, 0);
  // The priorities are taken even when the size is then refused.
  f.width = 1;
  ext[0] = 3;
  memcpy(f.extPriority, ext, 8);
  EXPECT_EQ(Load(MakeProjectConfig(f)), 1);
  EXPECT_EQ(g_extPriority[0], 3);
}

TEST_F(SettingsTest, TempFileAccessOfTheWorkingFolder) {
  // The probe file is written in the working folder and must be gone afterwards.
  EXPECT_EQ(CheckTempFileAccess(), 0);
  EXPECT_EQ(g_workFolderNotWritable, 0);
  EXPECT_TRUE(std::filesystem::is_empty(folder.dir.path)) << "the probe file is removed";
  // A working folder where nothing can be made.
  snprintf(g_workFolder, sizeof g_workFolder, "%s", (std::string(g_programFolder) + "gone\\").c_str());
  EXPECT_EQ(CheckTempFileAccess(), 0);
  EXPECT_EQ(g_workFolderNotWritable, 1);
  // Cleared so the flag does not carry into later tests.
  g_workFolderNotWritable = 0;
}

}  // namespace
