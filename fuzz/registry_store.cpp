// The registry store over arbitrary store files. A 4-byte control prefix
// picks a key and a value of the parsed store (by index), whether to read
// the default value, and one delete (the user's value and key, a value, a
// key); the rest is the store file. A file that is no store reads nothing
// and deletes nothing. Every value whose names spell the same in CP932 and
// back reads as the last of its name in its key's sections (none over 1024
// bytes). A delete that deleted something took whole lines and left every
// other line as it was, and every key section but the deleted key's keeps
// its values; one that did not changes nothing.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "gamedata/regstore.h"
#include "platform/text.h"

// A broken invariant names itself before libFuzzer's report.
#define REQUIRE(c)                                                 \
  do {                                                             \
    if (!(c)) {                                                    \
      fprintf(stderr, "fuzz_registry_store: not held: %s\n", #c); \
      abort();                                                     \
    }                                                              \
  } while (0)

namespace {

std::span<const uint8_t> Bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A name of the store's text as CP932, when it goes there and back unchanged.
bool Cp932Form(RegEncoding encoding, const std::string& text, std::string& cp932) {
  if (encoding == REG_TEXT_CP932) {
    cp932 = text;
    return true;
  }
  std::string back;
  return Utf8ToCp932(text, cp932) && Cp932ToUtf8(cp932, back) && back == text;
}

// The lines of a file (each with its line end), after the byte-order mark.
std::vector<std::string> Lines(const std::string& file, bool utf16) {
  std::vector<std::string> out;
  const size_t unit = utf16 ? 2 : 1;
  size_t start = utf16 ? 2 : 0, i = start;
  const size_t limit = utf16 ? file.size() & ~size_t{1} : file.size();
  for (; i < limit; i += unit) {
    if (file[i] == '\n' && (!utf16 || file[i + 1] == 0)) {
      out.push_back(file.substr(start, i + unit - start));
      start = i + unit;
    }
  }
  if (start < file.size()) out.push_back(file.substr(start));  // a last line without its end
  return out;
}

// Whether `after` is `before` with whole lines taken out (the first line,
// the header, kept).
bool WholeLinesTaken(const std::string& before, const std::string& after, bool utf16) {
  if (utf16 && after.substr(0, 2) != before.substr(0, 2)) return false;
  const std::vector<std::string> a = Lines(before, utf16), b = Lines(after, utf16);
  if (b.empty() || b[0] != a[0]) return false;
  size_t j = 0;
  for (const std::string& line : a)
    if (j < b.size() && line == b[j]) ++j;
  return j == b.size();
}

const RegValue* LastOf(const RegStore& s, const std::string& key, const std::string& name) {
  const RegValue* last = nullptr;
  for (const RegKey& k : s.keys)
    if (SameRegistryName(s.encoding, k.path, key))
      for (const RegValue& v : k.values)
        if (SameRegistryName(s.encoding, v.name, name)) last = &v;
  return last;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint8_t keyPick = data[0], valuePick = data[1], readDefault = data[2] & 1;
  const RegDeleteKind kind = static_cast<RegDeleteKind>(data[3] % 3);
  const std::string file(reinterpret_cast<const char*>(data + 4), size - 4);
  RegStore before;
  std::string got, out;
  if (!ParseRegistryStore(Bytes(file), before)) {
    REQUIRE(before.keys.empty());
    REQUIRE(!ReadRegistryStoreValue(Bytes(file), "HKEY_CURRENT_USER\\Software\\Example", nullptr, got));
    REQUIRE(DeleteFromRegistryStore(Bytes(file), kind, "HKEY_CURRENT_USER\\Software\\Example", "", out) == -1);
    return 0;
  }
  const RegEncoding enc = before.encoding;

  // Every value of the first keys reads as the last of its name.
  size_t checked = 0;
  for (const RegKey& k : before.keys) {
    std::string key, name;
    if (!Cp932Form(enc, k.path, key)) continue;
    for (const RegValue& v : k.values) {
      if (++checked > 64 || !Cp932Form(enc, v.name, name)) continue;
      const RegValue* last = LastOf(before, k.path, v.name);
      const bool read = ReadRegistryStoreValue(Bytes(file), key, name.c_str(), got);
      REQUIRE(read == (last->data.size() <= REG_VALUE_MAX));
      REQUIRE(!read || got == last->data);
    }
  }

  // The names are ASCII unless picked from the store (when they spell the
  // same in CP932): the same in both texts.
  std::string key = "HKEY_CURRENT_USER\\Software\\Example", value = "Name";
  std::string keyText = key, cp932;
  if (!before.keys.empty()) {
    const RegKey& k = before.keys[keyPick % before.keys.size()];
    if (Cp932Form(enc, k.path, cp932)) {
      key = cp932;
      keyText = k.path;
    }
    if (!k.values.empty()) {
      const RegValue& v = k.values[valuePick % k.values.size()];
      if (Cp932Form(enc, v.name, cp932)) value = cp932;
    }
  }
  if (readDefault) {
    const bool read = ReadRegistryStoreValue(Bytes(file), key, nullptr, got);
    REQUIRE(!read || got.size() <= REG_VALUE_MAX);
  }
  out = "untouched";
  const int32_t result = DeleteFromRegistryStore(Bytes(file), kind, key, value, out);
  if (result != 0) {
    REQUIRE(out == "untouched");
    return 0;
  }
  REQUIRE(out.size() < file.size());
  REQUIRE(WholeLinesTaken(file, out, enc == REG_TEXT_UTF16LE));
  RegStore after;
  REQUIRE(ParseRegistryStore(Bytes(out), after));
  REQUIRE(after.encoding == enc);
  // The sections of other keys keep their values, in order.
  size_t j = 0;
  for (const RegKey& k : before.keys) {
    if (SameRegistryName(enc, k.path, keyText)) continue;
    while (j < after.keys.size() && SameRegistryName(enc, after.keys[j].path, keyText)) ++j;
    REQUIRE(j < after.keys.size());
    REQUIRE(after.keys[j].path == k.path && after.keys[j].values.size() == k.values.size());
    for (size_t i = 0; i < k.values.size(); ++i)
      REQUIRE(after.keys[j].values[i].name == k.values[i].name && after.keys[j].values[i].data == k.values[i].data);
    ++j;
  }
  // What was deleted is gone.
  if (kind != REG_DELETE_KEY) REQUIRE(!ReadRegistryStoreValue(Bytes(out), key, value.c_str(), got));
  return 0;
}
