// File access: every named file the engine reads is looked up in four
// sources (the preload image cache, the files registered by the compiler
// link, the pack archives, the disk) in the configured order, and disk and
// pack reads are carried out by one file reader thread, one request at a
// time.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/pack.h"
#include "platform/sync.h"

// FileLocation and the source kinds (FILE_SOURCE_*) are in core/pack.h. A
// read leaves the file's bytes in the location's `data`, which the caller
// owns.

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

// Files the compiler link hands over.
struct RegisteredFile {
  char* name;
  uint32_t size;
  uint8_t* data;
};
extern RegisteredFile* g_registeredFiles;
extern int32_t g_registeredFileCount;

// The preload image cache is asked through this hook (null: the cache is
// empty); start-up installs the cache's own lookup (layer/preload.h). It is
// called under `g_lockPreload` with the lower-cased name and fills bank,
// slot, type code and serial number of the first cached image of that name
// (compared without case), returning true when there is one.
extern bool (*g_preloadCacheLookup)(const char* name, int32_t* bank, int32_t* slot, uint8_t* typeCode,
                                    uint32_t* serial);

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
uint8_t GetFileTypeCode(std::string_view name);
// Whether the text ends in the suffix, without ASCII case.
bool EndsWithNoCase(std::string_view text, std::string_view suffix);
// A path that exists and is not a folder.
bool IsPlainFile(std::string_view path);
// A path that names a folder.
bool IsDirectory(std::string_view path);

// The sources: each returns its source kind when it has the name, 0 when
// not, a negative value when it failed (the packs: FindPackEntry).
int32_t FindCachedFile(FileLocation& loc, std::string_view name);
int32_t FindRegisteredFile(FileLocation& loc, std::string_view name);

// Whether the disk is asked before the packs.
bool DiskBeforePacks();
// Asks the four sources in order; returns the source kind when found, 0 when
// not, a negative value when a source failed. With wantType a disk hit gets
// its type code from the name.
int32_t LocateFile(FileLocation& loc, std::string_view name, uint8_t wantType);
// Finds a media file by a script's name (with or without extension). The
// name is changed in place ('\' becomes '/'); `resultName` (FILE_NAME_MAX
// bytes) receives the name found. Returns 0 found, 1 not found, -1 when a
// source failed, the path is refused or the kind is unknown.
int32_t LocateMediaFile(FileLocation& loc, char* resultName, char* name, int32_t kind);
// Reads a whole file into a new buffer in the location. With lookUp the
// sources are asked first; without it the location comes from an earlier
// lookup. Returns 0, or a negative value.
int32_t LoadFileData(FileLocation& loc, std::string_view name, uint8_t reportErrors, uint8_t lookUp);

// The reads by source kind (the caller holds `g_lockFileRead`).
int32_t CopyRegisteredFile(FileLocation& loc, std::string_view name);
int32_t RequestDiskRead(FileLocation& loc, std::string_view name);
int32_t RequestPackRead(FileLocation& loc, std::string_view name);
// Reads the pending request's disk file whole (on the reader thread).
int32_t ReadDiskFileWhole(const char* name);

// The file reader thread. Stop wakes it and waits for it to end; requests
// made after it ended fail at once.
void StartFileReaderThread();
void StopFileReaderThread();
bool FileReaderRunning();
