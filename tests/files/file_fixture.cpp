#include "file_fixture.h"

#include <thread>

#include "core/appended.h"
#include "core/globals.h"
#include "core/pack.h"
#include "platform/text.h"

namespace {

struct CachedImage {
  std::string name;
  uint8_t typeCode;
};
std::vector<CachedImage> g_cache;

// The stand-in cache: one bank, slots in order; it must be asked with the
// preload lock held.
bool CacheLookup(const char* name, int32_t* bank, int32_t* slot, uint8_t* typeCode, uint32_t* serial) {
  bool heldByCaller = false;
  std::thread([&] {
    heldByCaller = !g_lockPreload.try_lock();
    if (!heldByCaller) g_lockPreload.unlock();
  }).join();
  EXPECT_TRUE(heldByCaller) << "the cache is asked under the preload lock";
  for (size_t i = 0; i < g_cache.size(); ++i) {
    if (SjisCompareNoCase(g_cache[i].name, name) == 0) {
      *bank = 0;
      *slot = static_cast<int32_t>(i);
      *typeCode = g_cache[i].typeCode;
      *serial = static_cast<uint32_t>(i) + 1;
      return true;
    }
  }
  return false;
}

void ResetPackState() {
  ClearPackIndex();
  g_dataPacked = 0;
  g_packsInProgram = 0;
}

}  // namespace

// A typeCode of -1 (the default) leaves the entry without a type code of its own.
PackWriterEntry StoredEntry(const std::string& name, const std::string& bytes, int32_t typeCode) {
  PackWriterEntry e;
  e.name = name;
  e.data.assign(bytes.begin(), bytes.end());
  e.typeCode = typeCode;
  return e;
}

void FileAccessTest::SetUp() {
  ResetPackState();
  g_cache.clear();
}

void FileAccessTest::TearDown() {
  ResetPackState();
  g_cache.clear();
  // The global list points into this fixture's vectors, so it is cleared here, before those
  // vectors are destroyed.
  g_registeredFiles = nullptr;
  g_registeredFileCount = 0;
}

void FileAccessTest::WritePack(const std::string& relative, const std::vector<PackWriterEntry>& entries) {
  std::vector<uint8_t> pack = BuildPack(entries, PackWriterOptions{});
  folder.dir.Write(relative, pack);
  // The pack index is rebuilt after every write, so a pack written earlier and then deleted stays
  // in the index.
  ASSERT_EQ(LoadPackIndex(), 0);
}

void FileAccessTest::AddRegistered(const std::string& name, const std::string& bytes) {
  registered.emplace_back(name, bytes);
  // The whole view is rebuilt on every add, because emplace_back may reallocate `registered` and
  // move its strings, which invalidates the earlier name and data pointers.
  registeredList.clear();
  for (auto& [n, b] : registered) {
    registeredList.push_back({n.data(), static_cast<uint32_t>(b.size()), reinterpret_cast<uint8_t*>(b.data())});
  }
  g_registeredFiles = registeredList.data();
  g_registeredFileCount = static_cast<int32_t>(registeredList.size());
}

void FileAccessTest::AddCached(const std::string& name, uint8_t typeCode) {
  g_cache.push_back({name, typeCode});
  g_preloadCacheLookup = CacheLookup;
}

// Lookup and reporting are both on. Bytes are copied only on success, so any failure returns an
// empty string.
std::pair<int32_t, std::string> FileAccessTest::Load(const std::string& name, uint8_t* sourceKind) {
  FileLocation loc;
  int32_t r = LoadFileData(loc, name, 1, 1);
  if (sourceKind) *sourceKind = loc.sourceKind;
  std::string bytes;
  if (r == 0) {
    EXPECT_NE(loc.data, nullptr);
    bytes.assign(reinterpret_cast<const char*>(loc.data.get()), loc.size);
  }
  return {r, bytes};
}

std::vector<uint32_t> FileAccessTest::ErrorNumbers() const {
  std::vector<uint32_t> out;
  for (const RecordedError& e : fake.errors) out.push_back(e.number);
  return out;
}
