// The preload thread and the image cache. Scripts queue image names into a
// ring; the preload thread decodes each through the decoder thread into one
// of four cache banks of up to 128 images, oldest first. The file locator
// finds cached names before any other source, and a load of a cached name
// into a layer is only a copy of its pixels.
#pragma once

#include <cstdint>

struct FileLocation;
struct LayerRecord;

constexpr int32_t PRELOAD_QUEUE_SIZE = 1024;
// Queued names hold at most PRELOAD_NAME_MAX - 1 bytes.
constexpr int32_t PRELOAD_NAME_MAX = 261;
constexpr int32_t IMAGE_CACHE_BANKS = 4;
constexpr int32_t IMAGE_CACHE_SLOTS = 128;

// One cached image. The cache owns the name and the pixels (a block of
// byteSize = width x 4 x (height + 1) + 4 bytes, as a layer's image block).
// The serial is given when the image is stored and kept when it moves to
// newest, so a location found earlier can tell its entry from whatever
// has shifted into its slot since.
struct ImageCacheEntry {
  char* name;
  uint8_t* pixels;
  uint32_t byteSize;
  uint32_t type;
  uint32_t width, height;
  uint8_t hasAlpha;
  uint32_t serial;
};
struct ImageCacheBank {
  ImageCacheEntry entries[IMAGE_CACHE_SLOTS];  // 0 .. count - 1 used, oldest first
  int32_t count;
};
// Guarded by g_lockPreload; only the preload thread changes it.
extern ImageCacheBank g_imageCache[IMAGE_CACHE_BANKS];

// The ring of queued names, guarded by g_lockPreload.
struct PreloadQueue {
  char names[PRELOAD_QUEUE_SIZE][PRELOAD_NAME_MAX];
  int32_t bank[PRELOAD_QUEUE_SIZE];
  uint8_t kind[PRELOAD_QUEUE_SIZE];
  int32_t read, write, count;
};
extern PreloadQueue g_preloadQueue;

// Queues a name for the preload thread into a bank (the file command's
// preload request; the bank is checked when the request is served). 1 when
// queued; 0 when the ring is full or the name does not fit, and the
// request is dropped.
int32_t QueuePreloadImage(const char* name, int32_t bank);
// Empties the ring.
void ClearPreloadQueue();
// No name waits in the ring (the preload thread has nothing to do).
bool PreloadQueueEmpty();

// Starts the preload thread (once) and empties the ring. Stop ends it at
// its next loop test, waits for it, then frees every cached image.
void StartPreloadThread();
void StopPreloadThread();
// 0xFF before the thread runs, 0 while it runs, 9 once it has ended (read
// under the general lock).
uint8_t PreloadThreadState();

// Locates the name and decodes it into the bank: a name already cached in
// that bank becomes the newest without a decode; a full bank drops its
// oldest image. 0 (also when the name is in no source), -1 when the bank is
// outside 0..3, the name cannot be located or read, 1 when the temporary
// record cannot be made.
int32_t PreloadImage(int32_t bank, const char* name, int32_t kind);

// The locator's cache source (called under g_lockPreload): banks 0 to 3,
// oldest first, the first name equal without case.
bool LookUpCachedImage(const char* name, int32_t* bank, int32_t* slot, uint8_t* typeCode, uint32_t* serial);
// Makes LookUpCachedImage the locator's cache source (start-up does it
// through the engine's hook list).
void InstallPreloadHooks();

// What CopyCachedImage answers when the entry the lookup found has been
// dropped since: the caller locates the name once more.
constexpr int32_t CACHED_IMAGE_GONE = 1;
// Copies the cached image of a cache location into the layer, resizing the
// layer's own image block to the entry's size. 0; -3 after error 104030
// (no memory) or the "あれ？" box (an entry without pixels);
// CACHED_IMAGE_GONE.
int32_t CopyCachedImage(FileLocation* location, LayerRecord* layer);

// Frees every cached image (the banks become empty).
void ClearImageCache();
