/*
 * Finds a named file in one of four sources (the preload cache, files registered in memory, the
 * data packs or the disk) and loads it into a FileLocation. LocateFile picks the source and tries
 * the disk before or after the packs as the settings say. LocateMediaFile first normalises an
 * object-style path, then tries extensions by priority when the name has none. LoadFileData, under
 * g_lockFileRead, optionally looks the name up, then either copies a registered file directly or
 * hands disk and pack reads to one reader thread through the g_readRequest fields and three
 * events. StartFileReaderThread must run before any disk or pack read, and reads fail with -3 once
 * the reader has stopped.
 */
#include "core/fileaccess.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <thread>

#include "core/appended.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/oom.h"
#include "core/settings.h"
#include "core/texts.h"
#include "core/tree.h"
#include "platform/fs.h"
#include "platform/platform.h"
#include "platform/text.h"

// The in-memory files searched by name: entries 0 to g_registeredFileCount - 1, where an entry
// with a null name never matches.
RegisteredFile* g_registeredFiles = nullptr;
int32_t g_registeredFileCount = 0;
// The lookup into the preload cache. While it is null, FindCachedFile finds nothing; on a hit it
// fills bank, slot, type and serial and returns true.
bool (*g_preloadCacheLookup)(const char*, int32_t*, int32_t*, uint8_t*, uint32_t*) = nullptr;

// A request passes to the reader through these fields. The requester fills them before signalling
// g_readRequestEvent, and the reader stores the result before signalling g_readDoneEvent. Mode 1
// reads a whole disk file, mode 2 a pack entry.
char g_readRequestName[FILE_NAME_MAX];
FileLocation* g_readRequestLocation = nullptr;
uint8_t g_readRequestMode = 0;
int32_t g_readRequestResult = 0;
PlatformEvent g_readRequestEvent;
PlatformEvent g_readAcceptedEvent;
PlatformEvent g_readDoneEvent;
std::atomic<uint8_t> g_readerIdle{0};

namespace {

using core_text::kCacheReadError;
using core_text::kDiskOpenError;
using core_text::kDiskMemoryError;

struct TypeSuffix {
  const char* suffix;
  uint8_t code;
};
// The order in which a name's ending is tested.
const TypeSuffix kTypeSuffixes[] = {
    {".bmp", FILE_TYPE_BMP}, {".png", FILE_TYPE_PNG}, {".jpg", FILE_TYPE_JPG}, {".gif", FILE_TYPE_GIF},
    {".psd", FILE_TYPE_PSD}, {".kim", FILE_TYPE_KIM}, {".psb", FILE_TYPE_PSB}, {".webp", FILE_TYPE_WEBP},
    {".wav", FILE_TYPE_WAV}, {".ogg", FILE_TYPE_OGG},
};

// Extensions by priority code (image codes 1..6, sound codes 1..2).
const char* const kImageExtensions[] = {nullptr, ".png", ".bmp", ".jpg", ".gif", ".psb", ".webp"};
const char* const kSoundExtensions[] = {nullptr, ".ogg", ".wav"};
// Endings that make an image or sound name explicit.
const char* const kExplicitImage[] = {".bmp", ".png", ".jpg", ".gif", ".psb", ".webp"};
const char* const kExplicitSound[] = {".wav", ".ogg"};

// g_readerRunning is set before the thread starts and cleared when it leaves its loop;
// g_readerStop makes the loop end at its next wake.
std::thread g_readerThread;
std::atomic<bool> g_readerRunning{false};
std::atomic<bool> g_readerStop{false};

// The name must fit the request buffer with its terminator, so FILE_NAME_MAX - 1 bytes is the
// longest. It must also hold no NUL, which the C string copy would cut short.
bool NameFits(std::string_view name) { return name.size() < FILE_NAME_MAX && name.find('\0') == std::string_view::npos; }

// The type code is filled only when wantType asks for it, so LoadFileData's lookup (wantType 0)
// leaves it FILE_TYPE_NONE.
int32_t FindOnDisk(FileLocation& loc, std::string_view name, uint8_t wantType) {
  if (!IsPlainFile(name)) return 0;
  loc.sourceKind = FILE_SOURCE_DISK;
  if (wantType) loc.typeCode = GetFileTypeCode(name);
  return FILE_SOURCE_DISK;
}

// Waits for one of the reader's answers; fails once the reader has ended
// and the event was not signalled.
bool WaitForReader(PlatformEvent& e) {
  // Polls in 100 ms steps, so a reader that ends without signalling cannot leave the requester
  // waiting forever.
  for (;;) {
    if (WaitEvent(e, 100) == WAIT_RESULT_SIGNALED) return true;
    if (!g_readerRunning.load()) return false;
  }
}

// Returns -3 when the reader is not running, the name does not fit or the reader ends before it
// answers; otherwise it returns the reader's result.
int32_t RequestRead(FileLocation& loc, std::string_view name, uint8_t mode) {
  if (!g_readerRunning.load()) return -3;
  if (!NameFits(name)) return -3;
  memcpy(g_readRequestName, name.data(), name.size());
  g_readRequestName[name.size()] = 0;
  g_readRequestLocation = &loc;
  g_readRequestMode = mode;
  // A request the reader leaves unserved (it is ending) stays a failure.
  g_readRequestResult = -3;
  // The wait for acceptance comes first because the reader resets g_readDoneEvent before it
  // accepts. A done signal left from the previous request is therefore never taken as this
  // request's answer.
  SetEvent(g_readRequestEvent);
  if (!WaitForReader(g_readAcceptedEvent)) return -3;
  if (!WaitForReader(g_readDoneEvent)) return -3;
  return g_readRequestResult;
}

void FileReaderThread() {
  for (;;) {
    g_readerIdle.store(1);
    WaitEvent(g_readRequestEvent, WAIT_FOREVER);
    g_readerIdle.store(0);
    ResetEvent(g_readDoneEvent);
    SetEvent(g_readAcceptedEvent);
    // Checked after accepting, so the wake from StopFileReaderThread also ends the requester's
    // wait for acceptance.
    if (g_quit.load() || g_readerStop.load()) break;
    int32_t result = -3;
    // A request that throws (an allocation failure) is reported with its
    // name and answered as failed; the requester waits for the answer.
    RunContained(
        [&] {
          if (g_readRequestMode == 1) {
            result = ReadDiskFileWhole(g_readRequestName);
          } else if (g_readRequestMode == 2) {
            result = ReadPackEntry(*g_readRequestLocation, g_readRequestName);
          }
        },
        g_readRequestName);
    g_readRequestResult = result;
    SetEvent(g_readDoneEvent);
  }
  // Signalling done after running is cleared lets a waiting requester return the -3 that its
  // request was preset with.
  g_readerRunning.store(false);
  SetEvent(g_readDoneEvent);
}

}  // namespace

// Returns the first suffix in table order that the name ends with, compared without case:
// "title.PNG" gives FILE_TYPE_PNG and "a.txt" gives FILE_TYPE_NONE.
uint8_t GetFileTypeCode(std::string_view name) {
  for (const TypeSuffix& t : kTypeSuffixes) {
    if (EndsWithNoCase(name, t.suffix)) return t.code;
  }
  return FILE_TYPE_NONE;
}

// A suffix longer than the text never matches. Otherwise only the text's last suffix.size() bytes
// are compared, through the double-byte-aware compare.
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
  if (suffix.size() > text.size()) return false;
  return SjisCompareNoCase(text.substr(text.size() - suffix.size()), suffix) == 0;
}

bool IsPlainFile(std::string_view path) { return EngineFileExists(path); }

bool IsDirectory(std::string_view path) { return EngineFolderExists(path); }

// The lookup runs under g_lockPreload on a NUL-terminated copy of the name. A hit fills the cache
// fields and the type code.
int32_t FindCachedFile(FileLocation& loc, std::string_view name) {
  if (!g_preloadCacheLookup) return 0;
  std::string copy(name);
  EngineLockGuard guard(g_lockPreload);
  int32_t bank = 0, slot = 0;
  uint8_t type = 0;
  uint32_t serial = 0;
  if (!g_preloadCacheLookup(copy.c_str(), &bank, &slot, &type, &serial)) return 0;
  loc.sourceKind = FILE_SOURCE_CACHE;
  loc.cacheBank = bank;
  loc.cacheSlot = slot;
  loc.cacheSerial = serial;
  loc.typeCode = type;
  return FILE_SOURCE_CACHE;
}

// A linear search without case. With duplicate names, the lower index wins.
int32_t FindRegisteredFile(FileLocation& loc, std::string_view name) {
  for (int32_t i = 0; i < g_registeredFileCount; ++i) {
    const char* item = g_registeredFiles[i].name;
    if (item && SjisCompareNoCase(item, name) == 0) {
      loc.sourceKind = FILE_SOURCE_REGISTERED;
      loc.listIndex = i;
      return FILE_SOURCE_REGISTERED;
    }
  }
  return 0;
}

// With the packs inside the program, the disk is always tried after them. Otherwise the setting
// for packed data or for development data decides.
bool DiskBeforePacks() {
  if (g_packsInProgram) return false;
  return (g_dataPacked ? g_diskFirstPacked : g_diskFirstDev) != 0;
}

// Returns the positive source kind, 0 when no source has the name, or a negative pack-search
// result. A negative result ends the search, so the disk is not tried after it.
int32_t LocateFile(FileLocation& loc, std::string_view name, uint8_t wantType) {
  int32_t r = FindCachedFile(loc, name);
  if (r != 0) return r;
  r = FindRegisteredFile(loc, name);
  if (r != 0) return r;
  if (DiskBeforePacks()) {
    r = FindOnDisk(loc, name, wantType);
    if (r != 0) return r;
    return FindPackEntry(loc, name);
  }
  r = FindPackEntry(loc, name);
  if (r != 0) return r;
  return FindOnDisk(loc, name, wantType);
}

namespace {

// Replaces one separator by the other, stepping over double-byte characters
// (whose trail byte may be 0x5C).
void SwapSeparators(char* s, char from, char to) {
  // The s[1] check stops a lead byte at the end of the string from skipping past the terminator.
  for (; *s; ++s) {
    if (IsSjisLead(*s) && s[1]) {
      ++s;
    } else if (*s == from) {
      *s = to;
    }
  }
}

bool EndsWithAny(std::string_view name, std::span<const char* const> endings) {
  for (const char* e : endings) {
    if (EndsWithNoCase(name, e)) return true;
  }
  return false;
}

// Copies the found name with its terminator, so resultName must hold the whole name; 0 is
// LocateMediaFile's "found" result.
int32_t FoundAs(const std::string& name, char* resultName) {
  memcpy(resultName, name.c_str(), name.size() + 1);
  return 0;
}

}  // namespace

// Returns 0 with the found name in resultName, 1 when no candidate exists, or -1 for a bad kind,
// an unresolvable path or a source error. The caller's name is rewritten in place, with
// backslashes turned into slashes.
int32_t LocateMediaFile(FileLocation& loc, char* resultName, char* name, int32_t kind) {
  if (kind != MEDIA_IMAGE && kind != MEDIA_SOUND && kind != MEDIA_ANY) return -1;
  SwapSeparators(name, '\\', '/');
  // As an object path from the root: ':' prefixes, "./" and "../" act as for
  // objects, and "../" cannot climb above the root.
  char resolved[OBJECT_PATH_MAX];
  if (ResolveObjectPath(resolved, name, "", 1) < 0) return -1;
  LowerCasePath(resolved);
  SwapSeparators(resolved, '/', '\\');
  std::string base(resolved);
  loc.sourceKind = FILE_SOURCE_NONE;
  loc.typeCode = FILE_TYPE_NONE;
  // A name is taken as it stands for MEDIA_ANY, or when it already ends with an extension of its
  // kind. As an image, "bg\sky.png" is explicit, while "bg\sky" gets extensions tried.
  bool isExplicit = kind == MEDIA_ANY || (kind == MEDIA_IMAGE && EndsWithAny(base, kExplicitImage)) ||
                    (kind == MEDIA_SOUND && EndsWithAny(base, kExplicitSound));
  if (isExplicit) {
    int32_t r = LocateFile(loc, base, 1);
    if (r < 0) return -1;
    return r > 0 ? FoundAs(base, resultName) : 1;
  }
  // If g_extPriority starts {2, 1, ...}, then "bg\sky" tries "bg\sky.bmp" and then "bg\sky.png".
  // The first hit ends the search.
  std::span<const uint8_t> codes = kind == MEDIA_IMAGE ? std::span<const uint8_t>(g_extPriority, 7)
                                                       : std::span<const uint8_t>(g_soundExtPriority, 2);
  std::span<const char* const> extensions = kind == MEDIA_IMAGE ? std::span<const char* const>(kImageExtensions)
                                                                : std::span<const char* const>(kSoundExtensions);
  for (uint8_t code : codes) {
    // Code 0 and codes past the extension table are skipped.
    if (code == 0 || code >= extensions.size()) continue;
    std::string candidate = base + extensions[code];
    int32_t r = LocateFile(loc, candidate, 1);
    if (r < 0) return -1;
    if (r > 0) return FoundAs(candidate, resultName);
  }
  return 1;
}

// Returns 0 once loc holds the data. It returns -1 when the lookup fails or the source is the
// cache, -2 for an unknown source kind, or a failure from the read or copy. With lookUp 0, loc
// must already name a source.
int32_t LoadFileData(FileLocation& loc, std::string_view name, uint8_t reportErrors, uint8_t lookUp) {
  EngineLockGuard guard(g_lockFileRead);
  if (lookUp) {
    loc.sourceKind = FILE_SOURCE_NONE;
    loc.typeCode = FILE_TYPE_NONE;
    // A name too long for the request buffer is in no source.
    int32_t r = NameFits(name) ? LocateFile(loc, name, 0) : 0;
    if (r <= 0) {
      if (reportErrors) {
        // Not found (0) reports 104060, -2 reports 901040 and any other negative reports 104010.
        // Each report is fatal.
        uint32_t number = r == 0 ? 104060 : r == -2 ? 901040 : 104010;
        std::string shown(name.substr(0, FILE_NAME_MAX - 1));
        ReportErrorF(number, 1, shown.c_str());
      }
      return -1;
    }
  }
  switch (loc.sourceKind) {
    case FILE_SOURCE_DISK:
      return RequestDiskRead(loc, name);
    case FILE_SOURCE_PACK:
      return RequestPackRead(loc, name);
    case FILE_SOURCE_REGISTERED:
      return CopyRegisteredFile(loc, name);
    case FILE_SOURCE_CACHE:
      // The cache source cannot be loaded here; it only shows a message and fails.
      g_platform.messageBox("", kCacheReadError, MB_FLAG_OK | MB_FLAG_SYSTEMMODAL);
      return -1;
    default:
      return -2;
  }
}

// Returns -2 for an index outside the list and -3 when the copy cannot be allocated. Otherwise it
// returns 0 with a NUL-terminated copy whose size leaves out the extra byte.
int32_t CopyRegisteredFile(FileLocation& loc, std::string_view name) {
  if (loc.listIndex < 0 || loc.listIndex >= g_registeredFileCount) return -2;
  const RegisteredFile& item = g_registeredFiles[loc.listIndex];
  // One byte more than the size, so that an empty file still has a buffer.
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[static_cast<size_t>(item.size) + 1]);
  if (!data) {
    ReportErrorF(104030, 1, std::string(name).c_str());
    return -3;
  }
  if (item.size) memcpy(data.get(), item.data, item.size);
  data[item.size] = 0;
  loc.data = std::move(data);
  loc.size = item.size;
  return 0;
}

// Both calls block the caller until the reader thread answers.
int32_t RequestDiskRead(FileLocation& loc, std::string_view name) { return RequestRead(loc, name, 1); }

int32_t RequestPackRead(FileLocation& loc, std::string_view name) { return RequestRead(loc, name, 2); }

// Runs on the reader thread with the requester's location. The old data is dropped first, so every
// failure leaves loc empty with size 0, shows a box and returns -3.
int32_t ReadDiskFileWhole(const char* name) {
  FileLocation* loc = g_readRequestLocation;
  loc->data.reset();
  loc->size = 0;
  PlatformFile file;
  if (!OpenEngineFileRead(name, file)) {
    ShowErrorBox("", kDiskOpenError, name);
    return -3;
  }
  int64_t size = PlatformFileSize(file);
  // The location holds a 32-bit size: larger files are refused.
  if (size < 0 || size > static_cast<int64_t>(UINT32_MAX)) {
    ShowErrorBox("", "%s", kDiskMemoryError);
    return -3;
  }
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[static_cast<size_t>(size) + 1]);
  if (!data) {
    ShowErrorBox("", "%s", kDiskMemoryError);
    return -3;
  }
  // The zeroed extra byte lets the buffer be read as text; loc->size does not count it.
  data[size] = 0;
  // A short read leaves no buffer behind; the file closes with `file`.
  if (PlatformReadAt(file, 0, data.get(), static_cast<size_t>(size)) != size) {
    ShowErrorBox("", "%s read Error.", name);
    return -3;
  }
  loc->data = std::move(data);
  loc->size = static_cast<uint32_t>(size);
  return 0;
}

// Does nothing while the reader runs. Running is set before the thread starts, so a request made
// right after this call is not refused.
void StartFileReaderThread() {
  if (g_readerRunning.load()) return;
  InitEvent(g_readRequestEvent, false, false);
  InitEvent(g_readAcceptedEvent, false, false);
  InitEvent(g_readDoneEvent, false, true);
  g_readerStop.store(false);
  g_readerRunning.store(true);
  g_readerThread = std::thread(FileReaderThread);
}

// Sets the stop flag and wakes the reader, which accepts the wake, leaves its loop and is joined
// here. Returns at once if no thread was started.
void StopFileReaderThread() {
  if (!g_readerThread.joinable()) return;
  g_readerStop.store(true);
  SetEvent(g_readRequestEvent);
  g_readerThread.join();
}

bool FileReaderRunning() { return g_readerRunning.load(); }
