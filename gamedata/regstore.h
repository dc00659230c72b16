// The registry store: Windows has a registry, Linux does not, so the values
// scripts read (and the keys they delete) live in one per-user file,
// $XDG_CONFIG_HOME/kestrel/registry.reg, in the text form of the Windows
// registry editor's exports: "Windows Registry Editor Version 5.00" (UTF-8,
// or UTF-16LE with a byte-order mark) or "REGEDIT4" (CP932). A missing file
// is an empty registry. Nothing but a delete writes it, and a delete
// replaces it whole.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Value types as the registry numbers them.
enum : uint32_t {
  REG_TYPE_SZ = 1,
  REG_TYPE_EXPAND_SZ = 2,
  REG_TYPE_BINARY = 3,
  REG_TYPE_DWORD = 4,
  REG_TYPE_MULTI_SZ = 7,
  REG_TYPE_QWORD = 11,
};

struct RegValue {
  std::string name;  // CP932; "" is the key's default value ("@")
  uint32_t type = REG_TYPE_SZ;
  std::string data;  // the bytes a read gives (texts in CP932 with their 0)
  std::string raw;   // hex(2) and hex(7): the bytes as the file held them
};
struct RegKey {
  std::string path;  // CP932, the root name first: "HKEY_CURRENT_USER\Software\X"
  std::vector<RegValue> values;
};
struct RegStore {
  bool unicode = true;  // a version 5 export (else REGEDIT4)
  std::vector<RegKey> keys;
};

// The longest value a read takes: 1024 bytes (a text with its 0).
constexpr size_t REG_VALUE_MAX = 1024;

// Parses a store file; bad lines are skipped. A key or name that does not
// convert to CP932 is dropped.
void ParseRegistryStore(std::span<const uint8_t> file, RegStore& out);
// The file form of a store (UTF-8 for a version 5 store, else CP932).
std::string SerializeRegistryStore(const RegStore& store);

// Whether a key path starts with one of the seven root names and '\'
// (compared with case).
bool HasRegistryRoot(std::string_view key);
// Reads a value of the store file (name null: the default value) into
// `value`: false when the key or value is missing or longer than
// REG_VALUE_MAX bytes.
bool ReadRegistryValue(std::string_view key, const char* name, std::string& value);
// The deletes: a value, then its key (user: the value must exist first);
// a key with sub-keys stays. Each stops at the first missing part. 0, or
// -1 when nothing was deleted or the file could not be replaced.
int32_t DeleteUserRegistryKey(std::string_view key, std::string_view value);
int32_t DeleteMachineRegistryValue(std::string_view key, std::string_view value);
int32_t DeleteMachineRegistryKey(std::string_view key);

// The store file's real path.
std::string RegistryStorePath();
