// The registry store: Windows has a registry, Linux does not, so the values
// scripts read (and the keys they delete) live in one per-user file,
// $XDG_CONFIG_HOME/kestrel/registry.reg, in the text form of the Windows
// registry editor's exports: "Windows Registry Editor Version 5.00" (UTF-8,
// or UTF-16LE with a byte-order mark) or "REGEDIT4" (CP932). A missing file
// is an empty registry. The file is shared by every game of the player and
// may hold what no game of ours could write: a delete cuts out exactly the
// lines of what it deletes and keeps every other byte as it was (encoding,
// comments, order, line ends, names and texts without a CP932 form).
//
// A read or a delete is one pass over the file: only lines that start with
// '[' are looked at, and the values only of the key asked for. Names are
// compared in the file's own text (UTF-8 or CP932) without ASCII case, so a
// name without a CP932 form is never taken for one that a script can spell.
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

// How a store file holds its text.
enum RegEncoding : uint8_t {
  REG_TEXT_UTF8 = 0,     // version 5, with or without a byte-order mark
  REG_TEXT_UTF16LE = 1,  // version 5 with its byte-order mark
  REG_TEXT_CP932 = 2,    // REGEDIT4
};

struct RegValue {
  std::string name;  // in the file's text (UTF-8 or CP932), escapes undone; "" is the default value ("@")
  uint32_t type = REG_TYPE_SZ;
  std::string data;  // the bytes a read gives (texts in CP932, lossy, with their 0)
};
struct RegKey {
  std::string path;  // in the file's text, the root name first, trailing '\' dropped
  std::vector<RegValue> values;  // in file order; of equal names the last is read
};
struct RegStore {
  RegEncoding encoding = REG_TEXT_UTF8;
  std::vector<RegKey> keys;  // one per section in file order (a key may have several)
};

// The longest value a read takes: 1024 bytes (a text with its 0).
constexpr size_t REG_VALUE_MAX = 1024;
// The largest store file read; a larger one reads as empty and is not
// changed (the debug log says so once a run).
constexpr int64_t REG_STORE_MAX = int64_t{64} << 20;

// Every section and value line of a store file as the reads see them. False
// (and nothing listed) when the file is no store: its first line (after a
// byte-order mark) is neither header.
bool ParseRegistryStore(std::span<const uint8_t> file, RegStore& out);
// Whether two names in a store's text are the same (ASCII case ignored;
// CP932 text steps over double-byte characters).
bool SameRegistryName(RegEncoding encoding, std::string_view a, std::string_view b);

// Whether a key path starts with one of the seven root names and '\'
// (compared with case).
bool HasRegistryRoot(std::string_view key);

// A read from a store file's bytes: the value `name` (null: the default
// value) of the CP932 key path `key` (root first). False when the file is no
// store, the key or value is missing, or the value is longer than
// REG_VALUE_MAX bytes.
bool ReadRegistryStoreValue(std::span<const uint8_t> file, std::string_view key, const char* name,
                            std::string& value);
// The deletes on a store file's bytes, for a CP932 key path (root first):
// the value and then, unless it has sub-keys, the key (the value must exist
// first); the value alone; the key alone (not when it has sub-keys). A value
// is its line and the lines its data continues on; a key is its header line,
// its value lines and the blank lines of its sections (its comments and
// lines that are neither stay). 0 with the new bytes in `out`, or -1 when
// nothing was deleted (`out` untouched).
enum RegDeleteKind : uint8_t {
  REG_DELETE_VALUE_THEN_KEY,
  REG_DELETE_VALUE,
  REG_DELETE_KEY,
};
int32_t DeleteFromRegistryStore(std::span<const uint8_t> file, RegDeleteKind kind, std::string_view key,
                                std::string_view value, std::string& out);

// The same on the store file. A read of a missing or unreadable file finds
// nothing. The deletes give 0, or -1 when nothing was deleted or the file
// could not be replaced; a file that is no store is never changed. The file
// is replaced through a temporary file; a store that is a symbolic link is
// written through to its target.
bool ReadRegistryValue(std::string_view key, const char* name, std::string& value);
int32_t DeleteUserRegistryKey(std::string_view key, std::string_view value);
int32_t DeleteMachineRegistryValue(std::string_view key, std::string_view value);
int32_t DeleteMachineRegistryKey(std::string_view key);

// The store file's real path.
std::string RegistryStorePath();
