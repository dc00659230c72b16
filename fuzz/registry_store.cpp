// The registry store over arbitrary store files. A 4-byte control prefix
// picks a key and a value of the parsed store (by index), a value name to
// query, and one delete (the user's value and key, a machine value or a
// machine key); the rest is the store file, written into a private config
// folder made once per process. Parse, query (a found value is at most 1024
// bytes), delete, parse the file again: the keys are the same but for the
// deleted one, every untouched key keeps its values, and a delete that
// deleted nothing leaves the file byte for byte.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "core/errors.h"
#include "gamedata/regstore.h"
#include "platform/platform.h"
#include "platform/text.h"

// A broken invariant names itself before libFuzzer's report.
#define REQUIRE(c)                                                   \
  do {                                                               \
    if (!(c)) {                                                      \
      fprintf(stderr, "fuzz_registry_store: not held: %s\n", #c);   \
      abort();                                                       \
    }                                                                \
  } while (0)

namespace {

int32_t SilentBox(const char*, const char*, uint32_t) { return MB_RESULT_OK; }

struct ConfigFolder {
  std::string store;
  ConfigFolder() {
    std::string tmpl = std::filesystem::temp_directory_path().string() + "/kestrel-fuzz-reg-XXXXXX";
    if (!mkdtemp(tmpl.data())) abort();
    setenv("XDG_CONFIG_HOME", tmpl.c_str(), 1);
    std::filesystem::create_directories(tmpl + "/kestrel");
    store = RegistryStorePath();
    if (store != tmpl + "/kestrel/registry.reg") abort();
    g_platform.messageBox = SilentBox;
  }
};

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool SameText(const std::string& a, const std::string& b) { return SjisCompareNoCase(a, b) == 0; }

const RegKey* Find(const RegStore& s, const std::string& path) {
  for (const RegKey& k : s.keys)
    if (SameText(k.path, path)) return &k;
  return nullptr;
}

bool SameValues(const RegKey& a, const RegKey& b) {
  if (a.values.size() != b.values.size()) return false;
  for (size_t i = 0; i < a.values.size(); ++i)
    if (a.values[i].name != b.values[i].name || a.values[i].type != b.values[i].type ||
        a.values[i].data != b.values[i].data)
      return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ConfigFolder folder;
  if (size < 4) return 0;
  const uint8_t keyPick = data[0], valuePick = data[1], deleteKind = data[2] % 3, queryPick = data[3];
  const std::span<const uint8_t> file(data + 4, size - 4);
  {
    std::ofstream out(folder.store, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
  }
  RegStore before;
  ParseRegistryStore(file, before);

  std::string key = "HKEY_CURRENT_USER\\Software\\Example", value = "Name";
  if (!before.keys.empty()) {
    const RegKey& k = before.keys[keyPick % before.keys.size()];
    key = k.path;
    if (!k.values.empty()) value = k.values[valuePick % k.values.size()].name;
  }
  std::string got;
  const char* name = (queryPick & 1) ? nullptr : value.c_str();
  REQUIRE(!ReadRegistryValue(key, name, got) || got.size() <= REG_VALUE_MAX);
  REQUIRE(!ReadRegistryValue(key + "\\", name, got) || got.size() <= REG_VALUE_MAX);

  // The deletes name the key below its root.
  const char* root = deleteKind == 0 ? "HKEY_CURRENT_USER\\" : "HKEY_LOCAL_MACHINE\\";
  const std::string below = key.rfind(root, 0) == 0 ? key.substr(strlen(root)) : key;
  const std::string oldFile = ReadAll(folder.store);
  int32_t result = -1;
  if (deleteKind == 0) result = DeleteUserRegistryKey(below, value);
  else if (deleteKind == 1) result = DeleteMachineRegistryValue(below, value);
  else result = DeleteMachineRegistryKey(below);
  const std::string newFile = ReadAll(folder.store);
  if (result != 0) {
    REQUIRE(newFile == oldFile);
    return 0;
  }
  RegStore after;
  ParseRegistryStore({reinterpret_cast<const uint8_t*>(newFile.data()), newFile.size()}, after);
  const std::string touched = std::string(root) + below;
  REQUIRE(after.keys.size() <= before.keys.size() && after.keys.size() + 1 >= before.keys.size());
  for (const RegKey& k : before.keys) {
    const RegKey* now = Find(after, k.path);
    if (SameText(k.path, touched)) {
      REQUIRE(!now || now->values.size() + 1 >= k.values.size());
      continue;
    }
    REQUIRE(now && SameValues(k, *now));
  }
  return 0;
}
