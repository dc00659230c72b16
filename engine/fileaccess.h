// File access: every named file the engine reads is looked up in four
// sources (the preload image cache, the files registered by the compiler
// link, the pack archives, the disk) in the configured order, and disk and
// pack reads are carried out by one file reader thread, one request at a
// time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/sync.h"

// Where a file was found (FileLocation::sourceKind).
enum : uint8_t {
  SOURCE_NONE = 0,
  SOURCE_DISK = 1,
  SOURCE_PACK = 2,
  SOURCE_REGISTERED = 3,
  SOURCE_CACHE = 4,
};

// File type codes, from the name's ending or from a pack entry.
enum : uint8_t {
  FILE_TYPE_NONE = 0,
  FILE_TYPE_BMP = 1,
  FILE_TYPE_PNG = 2,
  FILE_TYPE_JPG = 3,
  FILE_TYPE_GIF = 4,
  FILE_TYPE_WAV = 5,
  FILE_TYPE_OGG = 6,
  FILE_TYPE_PSD = 7,
  FILE_TYPE_KIM = 8,
  FILE_TYPE_PSB = 9,
  FILE_TYPE_WEBP = 10,
};

// Kinds of LocateMediaFile.
enum : int32_t {
  MEDIA_IMAGE = 0,
  MEDIA_SOUND = 1,
  MEDIA_ANY = 9,
};

// The name buffers of a lookup (the reader request, the result name of
// LocateMediaFile). Longer names are not found.
constexpr size_t FILE_NAME_MAX = 1024;

// The result of a lookup and of a read. `data` is a new buffer from malloc
// that the caller owns and releases with free().
struct FileLocation {
  uint32_t size;
  uint8_t* data;
  uint8_t sourceKind;
  uint8_t typeCode;
  int32_t indexPosition;  // pack: position in the pack index
  int32_t packNumber;     // pack: number of the pack
  int64_t entryOffset;    // pack: position of the entry's compression byte
  int32_t listIndex;      // registered list: position of the file
  int32_t cacheBank;      // preload cache: bank 0..3
  int32_t cacheSlot;      // preload cache: slot in the bank
};

// Files the compiler link hands over.
struct RegisteredFile {
  char* name;
  uint32_t size;
  uint8_t* data;
};
extern RegisteredFile* g_registeredFiles;
extern int32_t g_registeredFileCount;

// The preload image cache is asked through this hook (null: the cache is
// empty). It is called under `g_lockPreload` with the lower-cased name and
// fills bank, slot and type code of the first cached image of that name
// (compared without case), returning true when there is one.
extern bool (*g_preloadCacheLookup)(const char* name, int32_t* bank, int32_t* slot, uint8_t* typeCode);

// The reader request, one at a time.
extern char g_readRequestName[FILE_NAME_MAX];
extern FileLocation* g_readRequestLocation;
extern uint8_t g_readRequestMode;  // 1 disk, 2 pack
extern int32_t g_readRequestResult;
extern PlatformEvent g_readRequestEvent;
extern PlatformEvent g_readAcceptedEvent;
extern PlatformEvent g_readDoneEvent;
extern std::atomic<uint8_t> g_readerIdle;

// The type code of a name from its ending (without case).
uint8_t GetFileTypeCode(const char* name);
// Whether the text ends in the suffix, without ASCII case.
bool EndsWithNoCase(const char* text, const char* suffix);
// A path that exists and is not a folder.
bool IsPlainFile(const char* path);
// A path that names a folder.
bool IsDirectory(const char* path);

// The sources: each returns its source kind when it has the name, 0 when
// not, a negative value when it failed.
int32_t FindCachedFile(FileLocation* loc, const char* name);
int32_t FindRegisteredFile(FileLocation* loc, const char* name);

// Whether the disk is asked before the packs.
bool DiskBeforePacks();
// Asks the four sources in order; returns the source kind when found, 0 when
// not, a negative value when a source failed. With wantType a disk hit gets
// its type code from the name.
int32_t LocateFile(FileLocation* loc, const char* name, uint8_t wantType);
// Finds a media file by a script's name (with or without extension). The
// name is changed in place ('\' becomes '/'); `resultName` (FILE_NAME_MAX
// bytes) receives the name found. Returns 0 found, 1 not found, -1 when a
// source failed or the kind is unknown.
int32_t LocateMediaFile(FileLocation* loc, char* resultName, char* name, int32_t kind);
// Reads a whole file into a new buffer in the location. With lookUp the
// sources are asked first; without it the location comes from an earlier
// lookup. Returns 0, or a negative value.
int32_t LoadFileData(FileLocation* loc, const char* name, uint8_t reportErrors, uint8_t lookUp);

// The reads by source kind (the caller holds `g_lockFileRead`).
int32_t CopyRegisteredFile(FileLocation* loc, const char* name);
int32_t RequestDiskRead(FileLocation* loc, const char* name);
int32_t RequestPackRead(FileLocation* loc, const char* name);
// Reads the pending request's disk file whole (on the reader thread).
int32_t ReadDiskFileWhole(const char* name);

// The file reader thread. Stop wakes it and waits for it to end; requests
// made after it ended fail at once.
void StartFileReaderThread();
void StopFileReaderThread();
bool FileReaderRunning();
