// The preload thread, its ring of queued names and the four image cache
// banks. The preload lock guards the ring and the cache and is never held
// across a read or a decode; the thread state is kept under the general
// lock.
#include "layer/preload.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/enginecalls.h"
#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/oom.h"
#include "layer/layer.h"
#include "layer/texts.h"
#include "platform/platform.h"
#include "platform/sync.h"
#include "platform/text.h"

ImageCacheBank g_imageCache[IMAGE_CACHE_BANKS];
PreloadQueue g_preloadQueue;

namespace {

using layer_text::kNoCachedPixels;

std::thread g_preloadThread;
std::atomic<bool> g_preloadStop{false};
// Wakes the preload thread while its ring is empty: a queued name, the stop.
PlatformEvent g_preloadWake;
uint8_t g_preloadThreadState = 0xFF;  // under g_lockGeneral
uint32_t g_nextCacheSerial = 0;       // under g_lockPreload

void SetThreadState(uint8_t state) {
  EngineLockGuard guard(g_lockGeneral);
  g_preloadThreadState = state;
}

bool PreloadShouldEnd() {
  EngineLockGuard guard(g_lockGeneral);
  return g_quit.load() != 0 || g_preloadStop.load();
}

// The slot of the bank's entry with this serial, or -1 (the caller holds
// g_lockPreload).
int32_t FindEntry(int32_t bank, uint32_t serial) {
  if (bank < 0 || bank >= IMAGE_CACHE_BANKS) return -1;
  const ImageCacheBank& b = g_imageCache[bank];
  for (int32_t i = 0; i < b.count; ++i) {
    if (b.entries[i].serial == serial) return i;
  }
  return -1;
}

// Takes the entry out of its slot, shifting the later ones down; the slot
// after the last used one is cleared (the caller holds g_lockPreload).
ImageCacheEntry TakeEntry(ImageCacheBank& b, int32_t slot) {
  ImageCacheEntry taken = b.entries[slot];
  memmove(&b.entries[slot], &b.entries[slot + 1], sizeof(ImageCacheEntry) * static_cast<size_t>(b.count - slot - 1));
  b.entries[b.count - 1] = ImageCacheEntry{};
  --b.count;
  return taken;
}

// Stores a decoded image as the bank's newest, dropping the oldest (its
// name and pixels freed) when the bank is full.
void StoreNewest(int32_t bank, ImageCacheEntry entry) {
  EngineLockGuard guard(g_lockPreload);
  ImageCacheBank& b = g_imageCache[bank];
  if (b.count >= IMAGE_CACHE_SLOTS) {
    ImageCacheEntry oldest = TakeEntry(b, 0);
    free(oldest.name);
    free(oldest.pixels);
  }
  entry.serial = ++g_nextCacheSerial;
  b.entries[b.count++] = entry;
}

void ServePreloadQueue() {
  while (!PreloadShouldEnd()) {
    char name[PRELOAD_NAME_MAX];
    int32_t bank = 0, kind = 0, count = 0;
    {
      EngineLockGuard guard(g_lockPreload);
      PreloadQueue& q = g_preloadQueue;
      count = q.count;
      memcpy(name, q.names[q.read], sizeof name);
      name[sizeof name - 1] = 0;
      bank = q.bank[q.read];
      kind = q.kind[q.read];
    }
    if (count <= 0) {
      WaitEvent(g_preloadWake, WAIT_FOREVER);
      continue;
    }
    PreloadImage(bank, name, kind);
    {
      EngineLockGuard guard(g_lockPreload);
      PreloadQueue& q = g_preloadQueue;
      q.read = (q.read + 1) % PRELOAD_QUEUE_SIZE;
      if (q.count > 0) --q.count;
    }
    SleepMs(3);
  }
}

void RunPreloadThread() {
  SetThreadState(0);
  RunContained(ServePreloadQueue);
  SetThreadState(9);
}

}  // namespace

bool PreloadQueueEmpty() {
  EngineLockGuard guard(g_lockPreload);
  return g_preloadQueue.count <= 0;
}

int32_t QueuePreloadImage(const char* name, int32_t bank) {
  if (!name) return 0;
  const size_t length = strnlen(name, PRELOAD_NAME_MAX);
  if (length >= static_cast<size_t>(PRELOAD_NAME_MAX)) return 0;
  EngineLockGuard guard(g_lockPreload);
  PreloadQueue& q = g_preloadQueue;
  if (q.count >= PRELOAD_QUEUE_SIZE) return 0;
  memcpy(q.names[q.write], name, length + 1);
  q.bank[q.write] = bank;
  q.kind[q.write] = 0;
  q.write = (q.write + 1) % PRELOAD_QUEUE_SIZE;
  ++q.count;
  SetEvent(g_preloadWake);
  return 1;
}

void ClearPreloadQueue() {
  EngineLockGuard guard(g_lockPreload);
  g_preloadQueue.read = g_preloadQueue.write = g_preloadQueue.count = 0;
}

void StartPreloadThread() {
  if (g_preloadThread.joinable()) return;
  g_preloadStop.store(false);
  SetThreadState(0xFF);
  g_preloadThread = std::thread(RunPreloadThread);
  ClearPreloadQueue();
}

void StopPreloadThread() {
  if (!g_preloadThread.joinable()) return;
  g_preloadStop.store(true);
  SetEvent(g_preloadWake);
  g_preloadThread.join();
  ClearImageCache();
}

uint8_t PreloadThreadState() {
  EngineLockGuard guard(g_lockGeneral);
  return g_preloadThreadState;
}

int32_t PreloadImage(int32_t bank, const char* name, int32_t kind) {
  // The file command stores a script's number less one: other banks are
  // not in the cache.
  if (bank < 0 || bank >= IMAGE_CACHE_BANKS || !name) return -1;
  char wanted[FILE_NAME_MAX];
  const size_t length = strnlen(name, FILE_NAME_MAX);
  if (length >= FILE_NAME_MAX) return -1;
  memcpy(wanted, name, length + 1);
  char found[FILE_NAME_MAX] = {};
  FileLocation loc;
  const int32_t located = LocateMediaFile(loc, found, wanted, kind);
  if (located == 1) return 0;
  if (located < 0) return -1;

  if (loc.sourceKind == FILE_SOURCE_CACHE && loc.cacheBank == bank) {
    // Already cached here: it becomes the newest, keeping its serial.
    EngineLockGuard guard(g_lockPreload);
    const int32_t slot = FindEntry(bank, loc.cacheSerial);
    if (slot >= 0) {
      ImageCacheBank& b = g_imageCache[bank];
      ImageCacheEntry entry = TakeEntry(b, slot);
      b.entries[b.count++] = entry;
    }
    return 0;
  }
  // A name cached in another bank reaches the reader as a cache location,
  // which it refuses with its box.
  if (LoadFileData(loc, found, 1, 0) != 0) return -1;
  auto* temp = static_cast<LayerRecord*>(calloc(1, sizeof(LayerRecord)));
  if (!temp) {
    ReportError(100010, 1);
    return 1;
  }
  // The cache keeps only pixels: a model decoded here makes no player.
  temp->decodeForCache = 1;
  g_engineCalls.requestImageDecode(found, &loc, temp, loc.typeCode);
  loc.data.reset();
  // The name is copied before the lock is taken; a failed decode is stored
  // too (a load of it shows the box of an image without pixels).
  const size_t nameLength = strlen(found);
  auto* storedName = static_cast<char*>(malloc(nameLength + 1));
  if (storedName) {
    memcpy(storedName, found, nameLength + 1);
    ImageCacheEntry entry{};
    entry.name = storedName;
    entry.pixels = temp->allocation;
    entry.width = static_cast<uint32_t>(temp->width > 0 ? temp->width : 0);
    entry.height = static_cast<uint32_t>(temp->height > 0 ? temp->height : 0);
    entry.byteSize = entry.width * 4 * (entry.height + 1) + 4;
    entry.type = loc.typeCode;
    entry.hasAlpha = temp->hasAlpha;
    StoreNewest(bank, entry);
    // The pixels belong to the cache now.
    temp->allocation = temp->pixels = nullptr;
  }
  FreeLayerRecord(temp);
  return 0;
}

bool LookUpCachedImage(const char* name, int32_t* bank, int32_t* slot, uint8_t* typeCode, uint32_t* serial) {
  if (!name) return false;
  for (int32_t b = 0; b < IMAGE_CACHE_BANKS; ++b) {
    const ImageCacheBank& cache = g_imageCache[b];
    for (int32_t i = 0; i < cache.count; ++i) {
      const ImageCacheEntry& e = cache.entries[i];
      if (e.name && SjisCompareNoCase(e.name, name) == 0) {
        *bank = b;
        *slot = i;
        *typeCode = static_cast<uint8_t>(e.type);
        *serial = e.serial;
        return true;
      }
    }
  }
  return false;
}

void InstallPreloadHooks() { g_preloadCacheLookup = LookUpCachedImage; }

int32_t CopyCachedImage(FileLocation* location, LayerRecord* layer) {
  if (!location || !layer) return -3;
  enum { COPIED, GONE, NO_PIXELS, NO_MEMORY } outcome = GONE;
  {
    EngineLockGuard guard(g_lockPreload);
    // The entry the lookup found, wherever it has moved since.
    const int32_t slot = FindEntry(location->cacheBank, location->cacheSerial);
    if (slot >= 0) {
      const ImageCacheEntry& e = g_imageCache[location->cacheBank].entries[slot];
      if (!e.pixels) {
        outcome = NO_PIXELS;
      } else {
        // The layer's own block is resized to the entry's size, so nothing
        // is left behind and a block of the same size is reused.
        void* block = realloc(layer->allocation, e.byteSize);
        if (!block) {
          outcome = NO_MEMORY;
        } else {
          memcpy(block, e.pixels, e.byteSize);
          layer->allocation = layer->pixels = static_cast<uint8_t*>(block);
          layer->width = layer->logicalWidth = static_cast<int32_t>(e.width);
          layer->height = layer->logicalHeight = static_cast<int32_t>(e.height);
          layer->hasAlpha = e.hasAlpha;
          outcome = COPIED;
        }
      }
    }
  }
  // Reports are made after the preload lock is released (they take the
  // general lock).
  switch (outcome) {
    case COPIED:
      return 0;
    case GONE:
      return CACHED_IMAGE_GONE;
    case NO_PIXELS:
      g_platform.messageBox("", kNoCachedPixels, MB_FLAG_OK);
      return -3;
    case NO_MEMORY:
      ReportError(104030, 1);
      return -3;
  }
  return -3;
}

void ClearImageCache() {
  EngineLockGuard guard(g_lockPreload);
  for (ImageCacheBank& b : g_imageCache) {
    for (int32_t i = 0; i < b.count; ++i) {
      free(b.entries[i].name);
      free(b.entries[i].pixels);
    }
    b = ImageCacheBank{};
  }
}
