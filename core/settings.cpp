/*
 * Holds the engine's run-wide settings as globals and fills them from three files. ResetSettings
 * sets the defaults during static initialisation. LoadLaunchSettings lays fields of ktcfg.dat over
 * them, and LoadSaveFolderSetting picks a save location from ktsfs.dat and builds the save folder
 * path. LoadProjectConfig reads the screen size, title and flags of ktbin\ktcfg.kbc. The two
 * launch-file loaders take a field only when it is in range and otherwise keep the current value;
 * CheckTempFileAccess tests the working folder by making, reopening and deleting a temporary file.
 */
#include "core/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/fileaccess.h"
#include "platform/fs.h"
#include "platform/platform.h"

uint8_t g_videoPlayerMode;
uint8_t g_allowSse;
uint8_t g_allowSse2;
uint32_t g_maxWorkers;
uint8_t g_scaleMode;
uint8_t g_gpuFilterMode;
uint8_t g_cpuDrawing;
uint8_t g_gpuDrawing;
uint8_t g_captionDoubleClickToScript;
uint8_t g_launchFlag121;
uint8_t g_noHardwareVertexProcessing;
uint8_t g_textures16Bit;
uint32_t g_textureFormat;
uint8_t g_textureDither;
uint8_t g_dwmOff;
uint32_t g_tileMaxWidth;
uint32_t g_tileMaxHeight;
uint32_t g_samplerMagFilter;
uint32_t g_samplerMinFilter;
uint32_t g_samplerMipFilter;

// The save location code (0 to 3) and the path BuildSaveFolder derives from it.
uint32_t g_saveLocation;
char g_saveFolder[ENGINE_PATH_MAX];

int32_t g_configScreenWidth;
int32_t g_configScreenHeight;
uint8_t g_configShowMode;
uint8_t g_extPriority[8];
uint8_t g_soundExtPriority[4];
uint32_t g_threadedMode;
uint8_t g_scriptDebugMode;
uint8_t g_soundEnabled;
uint8_t g_windowResizable;
uint8_t g_mainWindowFramed;
uint8_t g_configUnusedByte60;
uint8_t g_diskFirstDev;
uint8_t g_diskFirstPacked;
char g_windowTitle[WINDOW_TITLE_MAX + 1];

namespace {

// Texture format codes kept in g_textureFormat; field 13 of ktcfg.dat chooses between them.
constexpr uint32_t TEXTURE_FORMAT_A8R8G8B8 = 21;
constexpr uint32_t TEXTURE_FORMAT_A4R4G4B4 = 26;

// The firm and game names of the save sub-folder.
const char kSaveFirm[] = "Brightfold";
const char kSaveGame[] = "marble";

// The fixed tile and sampler values of Direct3D drawing. They are set at
// start whether or not ktcfg.dat exists: without them Direct3D drawing would
// tile by a size of 0.
void SetFixedDrawingValues() {
  g_tileMaxWidth = 512;
  g_tileMaxHeight = 256;
  g_samplerMagFilter = 1;
  g_samplerMinFilter = 1;
  g_samplerMipFilter = 0;
}

// Reads up to 32 little-endian u32 fields of a settings file in the program
// folder into a zeroed block; false when the file does not open.
bool ReadSettingsFields(const char* fileName, uint32_t (&fields)[LAUNCH_SETTINGS_FIELDS]) {
  // Cleared before the open, so a false return still leaves every field 0.
  memset(fields, 0, sizeof fields);
  char path[ENGINE_PATH_MAX * 2];
  // Joined to the program folder with a backslash; snprintf cuts a path that is longer than the
  // buffer.
  snprintf(path, sizeof path, "%s\\%s", g_programFolder, fileName);
  PlatformFile file;
  if (!OpenEngineFileRead(path, file)) return false;
  uint8_t block[LAUNCH_SETTINGS_FIELDS * 4] = {};
  int64_t got = PlatformReadAt(file, 0, block, sizeof block);
  (void)got;  // a short file leaves the missing fields 0
  memcpy(fields, block, sizeof block);
  return true;
}

// Loads 4 bytes in host order without needing alignment; used for the u32 fields of ktcfg.kbc.
uint32_t ReadU32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

}  // namespace

// Sets every global of this file to its default, the tile and sampler values included.
void ResetSettings() {
  g_videoPlayerMode = 1;
  g_allowSse = 1;
  g_allowSse2 = 1;
  g_maxWorkers = 4;
  g_scaleMode = 1;
  g_gpuFilterMode = 0;
  g_cpuDrawing = 1;
  g_gpuDrawing = 0;
  g_captionDoubleClickToScript = 0;
  g_launchFlag121 = 0;
  g_noHardwareVertexProcessing = 0;
  g_textures16Bit = 0;
  g_textureFormat = TEXTURE_FORMAT_A8R8G8B8;
  g_textureDither = 1;
  g_dwmOff = 0;
  SetFixedDrawingValues();
  g_saveLocation = 0;
  g_saveFolder[0] = 0;
  g_configScreenWidth = 0;
  g_configScreenHeight = 0;
  g_configShowMode = 0;
  memset(g_extPriority, 0, sizeof g_extPriority);
  memset(g_soundExtPriority, 0, sizeof g_soundExtPriority);
  g_threadedMode = 0;
  g_scriptDebugMode = 0;
  g_soundEnabled = 0;
  g_windowResizable = 0;
  g_mainWindowFramed = 0;
  g_configUnusedByte60 = 0;
  g_diskFirstDev = 0;
  g_diskFirstPacked = 0;
  g_windowTitle[0] = 0;
}

namespace {
// Makes ResetSettings run during this file's dynamic initialisation, so the defaults hold before
// any loader is called.
const bool kSettingsReady = (ResetSettings(), true);
}  // namespace

int32_t LoadLaunchSettings() {
  uint32_t f[LAUNCH_SETTINGS_FIELDS];
  if (!ReadSettingsFields("ktcfg.dat", f)) return 0;
  // Each flag field is taken only when it is 0 or 1; any other value keeps the current setting.
  if (f[0] <= 1) g_videoPlayerMode = static_cast<uint8_t>(f[0]);
  if (f[2] <= 1) g_allowSse = static_cast<uint8_t>(f[2]);
  if (f[3] <= 1) g_allowSse2 = static_cast<uint8_t>(f[3]);
  // Field 4 acts as a switch, not a count: 0 forces one worker, and any other value leaves
  // g_maxWorkers as it is (4 after ResetSettings).
  if (f[4] == 0) g_maxWorkers = 1;
  if (f[7] <= 3) {
    // Maps the stored value onto the engine's mode: a stored 3 gives mode 0, and a stored 0 gives
    // mode 1.
    static const uint8_t kScaleModes[4] = {1, 2, 3, 0};
    g_scaleMode = kScaleModes[f[7]];
  }
  // Field 8 sets the filter mode and CPU drawing: 0→3, 1→2, 2→1, 3→0, and only 3 turns CPU drawing
  // off. Cases 0 and 1 leave g_gpuDrawing as it was, and values above 3 change nothing.
  switch (f[8]) {
    case 0:
      g_gpuFilterMode = 3;
      g_cpuDrawing = 1;
      break;
    case 1:
      g_gpuFilterMode = 2;
      g_cpuDrawing = 1;
      break;
    case 2:
      g_gpuFilterMode = 1;
      g_cpuDrawing = 1;
      g_gpuDrawing = 0;
      break;
    case 3:
      g_gpuFilterMode = 0;
      g_cpuDrawing = 0;
      g_gpuDrawing = 0;
      break;
    default:
      break;
  }
  if (f[9] <= 1) g_captionDoubleClickToScript = static_cast<uint8_t>(f[9]);
  if (f[10] <= 1) g_launchFlag121 = static_cast<uint8_t>(f[10]);
  if (f[12] <= 1) g_noHardwareVertexProcessing = static_cast<uint8_t>(f[12]);
  if (f[13] <= 1) {
    g_textures16Bit = static_cast<uint8_t>(f[13]);
    // 1 selects the 16-bit A4R4G4B4 format and 0 the 32-bit A8R8G8B8 one; both settings change
    // together.
    g_textureFormat = f[13] == 1 ? TEXTURE_FORMAT_A4R4G4B4 : TEXTURE_FORMAT_A8R8G8B8;
  }
  if (f[14] <= 1) g_textureDither = static_cast<uint8_t>(f[14]);
  if (f[22] <= 1) g_dwmOff = static_cast<uint8_t>(f[22]);
  SetFixedDrawingValues();
  return 0;
}

// 1 uses the application-data folder, 2 the documents folder and 3 its My Games sub-folder; any
// other value leaves base null and falls through to the relative folder.
void BuildSaveFolder() {
  const char* base = nullptr;
  const char* games = "";
  switch (g_saveLocation) {
    case 1:
      base = g_appDataFolder;
      break;
    case 2:
      base = g_documentsFolder;
      break;
    case 3:
      base = g_documentsFolder;
      games = "\\My Games";
      break;
    default:
      break;
  }
  if (base) {
    // For location 3 this gives <documents>\My Games\<firm>_SaveData\<game>\save\, which always
    // ends in a backslash.
    int n = snprintf(g_saveFolder, sizeof g_saveFolder, "%s%s\\%s_SaveData\\%s\\save\\", base, games, kSaveFirm,
                     kSaveGame);
    // snprintf returns the length it needed, so a value at or above the buffer size means a cut
    // path, and that path is not kept.
    if (n > 0 && static_cast<size_t>(n) < sizeof g_saveFolder) return;
  }
  // Location 0, and a folder path too long for the buffer: "save\" in the
  // working folder.
  snprintf(g_saveFolder, sizeof g_saveFolder, "save\\");
}

int32_t LoadSaveFolderSetting() {
  uint32_t f[LAUNCH_SETTINGS_FIELDS];
  // The location changes only when ktsfs.dat opens and field 21 is 0 to 3; otherwise the earlier
  // value stays. The folder is built in either case.
  if (ReadSettingsFields("ktsfs.dat", f) && f[21] <= 3) g_saveLocation = f[21];
  BuildSaveFolder();
  return 0;
}

// Checks run in stages and result holds the first failure. Later stages are skipped, but values
// copied by earlier stages stay set.
int32_t LoadProjectConfig() {
  FileLocation loc;
  // A file that cannot be loaded returns -1 before any setting is changed.
  if (LoadFileData(loc, "ktbin\\ktcfg.kbc", 1, 1) != 0) return -1;
  const uint8_t* d = loc.data.get();
  uint32_t size = loc.size;
  int32_t result = 0;
  uint32_t titleLength = 0;
  // The fixed part is 78 bytes, the title follows; a shorter file is refused.
  if (size < 78) {
    ReportError(901020, 1);
    return 1;
  }
  uint16_t declaredTitle;
  memcpy(&declaredTitle, d + 76, 2);
  // size is at least 78 here, so the subtraction cannot wrap; a title length reaching past the end
  // of the file is refused.
  if (size - 78 < declaredTitle) {
    ReportError(901020, 1);
    return 1;
  }
  // Offsets: extension priorities at 28 and 36, screen size at 16 and 20, show mode at 24,
  // threaded mode at 40, single-byte flags every 4 bytes from 44 to 68, title length at 76.
  memcpy(g_extPriority, d + 28, 8);
  memcpy(g_soundExtPriority, d + 36, 4);
  uint32_t width = ReadU32(d + 16), height = ReadU32(d + 20);
  // 0 by 0 takes the desktop size without range checks. Otherwise the width must be 128..8192 and
  // the height 16..8192, so 640x8 is refused.
  if (width == 0 && height == 0) {
    int32_t w = 0, h = 0;
    g_platform.desktopSize(&w, &h);
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
  } else if (width < 128 || width > 8192 || height < 16 || height > 8192) {
    ReportError(901020, 1);
    result = 1;
  }
  if (result == 0) {
    g_configScreenWidth = static_cast<int32_t>(width);
    g_configScreenHeight = static_cast<int32_t>(height);
    g_configShowMode = d[24];
    // The title's length: up to its first NUL within the stored bytes.
    const void* nul = memchr(d + 78, 0, declaredTitle);
    titleLength = nul ? static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - (d + 78)) : declaredTitle;
    // A declared length of 200 with a NUL at offset 10 gives a 10-byte title and passes; 200 with
    // no NUL fails, since 200 > 128.
    if (titleLength > WINDOW_TITLE_MAX) {
      ReportError(901000, 1);
      result = 1;
    }
  }
  if (result == 0) {
    // An empty title is stored as one space, so the window title is never empty.
    if (titleLength == 0) {
      strcpy(g_windowTitle, " ");
    } else {
      memcpy(g_windowTitle, d + 78, titleLength);
      g_windowTitle[titleLength] = 0;
    }
    uint32_t threaded = ReadU32(d + 40);
    // Only 0 and 1 are accepted. On failure the title is already set, the remaining flags keep
    // their values, and 1 is returned.
    if (threaded > 1) {
      ReportError(901020, 1);
      result = 1;
    } else {
      g_threadedMode = threaded;
      g_scriptDebugMode = d[44];
      g_soundEnabled = d[48];
      g_windowResizable = d[52];
      g_mainWindowFramed = d[56];
      g_configUnusedByte60 = d[60];
      g_diskFirstDev = d[64];
      g_diskFirstPacked = d[68];
    }
  }
  return result;
}

// Always returns 0; the result is only g_workFolderNotWritable, set at the first step that fails.
// An empty working-folder name means the current folder.
int32_t CheckTempFileAccess() {
  std::string folder;
  if (!ResolveEnginePath(g_workFolder[0] ? g_workFolder : ".", folder)) {
    g_workFolderNotWritable = 1;
    return 0;
  }
  // mkostemp replaces the six X's in place, so afterwards name holds the path of the file it made.
  std::string name = folder + "/iniXXXXXX";
  int fd = mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    g_workFolderNotWritable = 1;
    return 0;
  }
  close(fd);
  // Then the file is made again for writing, as a save would, and removed.
  int wfd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (wfd < 0) {
    g_workFolderNotWritable = 1;
    return 0;
  }
  close(wfd);
  unlink(name.c_str());
  return 0;
}
