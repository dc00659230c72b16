#include "gamedata/regstore.h"

#include <cstdio>
#include <cstring>

#include "platform/fs.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace {

const char* const kRoots[] = {"HKEY_CLASSES_ROOT\\", "HKEY_CURRENT_USER\\",     "HKEY_LOCAL_MACHINE\\",
                              "HKEY_USERS\\",        "HKEY_PERFORMANCE_DATA\\", "HKEY_CURRENT_CONFIG\\",
                              "HKEY_DYN_DATA\\"};

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | cp >> 6);
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | cp >> 12);
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | cp >> 18);
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// UTF-16LE bytes as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf16LeToUtf8(std::span<const uint8_t> in) {
  std::string out;
  for (size_t i = 0; i + 1 < in.size(); i += 2) {
    uint32_t u = in[i] | uint32_t{in[i + 1]} << 8;
    if (u >= 0xD800 && u < 0xDC00 && i + 3 < in.size()) {
      const uint32_t v = in[i + 2] | uint32_t{in[i + 3]} << 8;
      if (v >= 0xDC00 && v < 0xE000) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
        i += 2;
        continue;
      }
    }
    if (u >= 0xD800 && u < 0xE000) u = 0xFFFD;
    AppendUtf8(out, u);
  }
  return out;
}

// A file text (UTF-8 in a version 5 store, CP932 in REGEDIT4) as CP932.
bool ToCp932(const RegStore& store, std::string_view text, std::string& out) {
  if (!store.unicode) {
    out.assign(text);
    return true;
  }
  return Utf8ToCp932(text, out);
}
std::string FromCp932(const RegStore& store, std::string_view text) {
  return store.unicode ? Cp932ToUtf8Lossy(text) : std::string(text);
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A quoted text with \\ and \" escapes from the start of s; the rest after
// the closing quote goes to *rest. False when it does not close. In CP932
// text (sjis) a double-byte character is copied whole, so a trail byte 0x5C
// escapes nothing.
bool ParseQuoted(std::string_view s, std::string& out, std::string_view* rest, bool sjis) {
  if (s.empty() || s[0] != '"') return false;
  out.clear();
  for (size_t i = 1; i < s.size(); ++i) {
    if (sjis && IsSjisLead(s[i]) && i + 1 < s.size()) {
      out += s[i];
      out += s[++i];
    } else if (s[i] == '\\' && i + 1 < s.size()) {
      out += s[++i];
    } else if (s[i] == '"') {
      *rest = s.substr(i + 1);
      return true;
    } else {
      out += s[i];
    }
  }
  return false;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// "01,02,ff" as bytes; false on anything else.
bool ParseHexBytes(std::string_view s, std::string& out) {
  out.clear();
  s = Trim(s);
  while (!s.empty()) {
    if (s.size() < 2) return false;
    const int hi = HexDigit(s[0]), lo = HexDigit(s[1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi << 4 | lo);
    s = Trim(s.substr(2));
    if (s.empty()) break;
    if (s[0] != ',') return false;
    s = Trim(s.substr(1));
  }
  return true;
}

// One "name"=data line into a value; false for a bad line.
bool ParseValueLine(const RegStore& store, std::string_view line, RegValue& v) {
  std::string name;
  std::string_view rest;
  if (line[0] == '@') {
    rest = line.substr(1);
  } else if (!ParseQuoted(line, name, &rest, !store.unicode)) {
    return false;
  }
  rest = Trim(rest);
  if (rest.empty() || rest[0] != '=') return false;
  rest = Trim(rest.substr(1));
  if (!ToCp932(store, name, v.name)) return false;
  if (!rest.empty() && rest[0] == '"') {
    std::string text, cp932;
    std::string_view after;
    if (!ParseQuoted(rest, text, &after, !store.unicode) || !Trim(after).empty() || !ToCp932(store, text, cp932)) return false;
    v.type = REG_TYPE_SZ;
    v.data = cp932;
    v.data += '\0';
    return true;
  }
  if (rest.substr(0, 6) == "dword:") {
    std::string_view digits = Trim(rest.substr(6));
    if (digits.empty() || digits.size() > 8) return false;
    uint32_t n = 0;
    for (char c : digits) {
      const int d = HexDigit(c);
      if (d < 0) return false;
      n = n << 4 | uint32_t(d);
    }
    v.type = REG_TYPE_DWORD;
    v.data.assign({char(n), char(n >> 8), char(n >> 16), char(n >> 24)});
    return true;
  }
  if (rest.substr(0, 4) == "hex:") {
    v.type = REG_TYPE_BINARY;
    return ParseHexBytes(rest.substr(4), v.data);
  }
  if (rest.substr(0, 4) == "hex(") {
    const size_t close = rest.find("):");
    if (close == std::string_view::npos || close < 5 || close > 12) return false;
    uint32_t type = 0;
    for (char c : rest.substr(4, close - 4)) {
      const int d = HexDigit(c);
      if (d < 0) return false;
      type = type << 4 | uint32_t(d);
    }
    std::string bytes;
    if (!ParseHexBytes(rest.substr(close + 2), bytes)) return false;
    v.type = type;
    v.raw = bytes;
    if ((type == REG_TYPE_EXPAND_SZ || type == REG_TYPE_MULTI_SZ) && store.unicode) {
      // A version 5 export holds these texts in UTF-16LE; a read gives them
      // in CP932, as the registry's ANSI reads do.
      v.data = Utf8ToCp932Lossy(Utf16LeToUtf8(std::span<const uint8_t>(
          reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())));
    } else {
      v.data = bytes;
    }
    return true;
  }
  return false;
}

bool SameNoCase(std::string_view a, std::string_view b) { return SjisCompareNoCase(a, b) == 0; }

RegKey* FindKey(RegStore& store, std::string_view path) {
  for (RegKey& k : store.keys)
    if (SameNoCase(k.path, path)) return &k;
  return nullptr;
}

bool HasSubKeys(const RegStore& store, std::string_view path) {
  for (const RegKey& k : store.keys)
    if (k.path.size() > path.size() + 1 && k.path[path.size()] == '\\' &&
        SameNoCase(std::string_view(k.path).substr(0, path.size()), path))
      return true;
  return false;
}

bool LoadStore(RegStore& store) {
  std::vector<uint8_t> bytes;
  PlatformFile f;
  const std::string path = RegistryStorePath();
  if (path.empty() || !OpenRealFileRead(path.c_str(), f)) return false;
  const int64_t size = PlatformFileSize(f);
  if (size < 0 || size > (int64_t{64} << 20)) return false;
  bytes.resize(static_cast<size_t>(size));
  if (PlatformReadAt(f, 0, bytes.data(), bytes.size()) != size) return false;
  ParseRegistryStore(bytes, store);
  return true;
}

bool SaveStore(const RegStore& store) {
  const std::string text = SerializeRegistryStore(store);
  const std::span<const uint8_t> parts[] = {
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size())};
  return ReplaceRealFile(RegistryStorePath(), parts);
}

// Drops the '\' characters that end a CP932 key path; a trail byte 0x5C
// (表, ソ) belongs to its character and stays.
void TrimKeySeparators(std::string& path) {
  size_t keep = 0;
  for (size_t i = 0; i < path.size();) {
    const size_t len = SjisCharLength(path, i);
    i += len;
    if (len == 2 || path[i - 1] != '\\') keep = i;
  }
  path.resize(keep);
}

std::string JoinKey(std::string_view root, std::string_view key) {
  std::string path(root);
  path += '\\';
  path += key;
  TrimKeySeparators(path);
  return path;
}

int32_t DeleteValue(RegStore& store, const std::string& path, std::string_view value) {
  RegKey* k = FindKey(store, path);
  if (!k) return -1;
  for (size_t i = 0; i < k->values.size(); ++i) {
    if (SameNoCase(k->values[i].name, value)) {
      k->values.erase(k->values.begin() + long(i));
      return 0;
    }
  }
  return -1;
}

int32_t DeleteKey(RegStore& store, const std::string& path) {
  if (HasSubKeys(store, path)) return -1;
  for (size_t i = 0; i < store.keys.size(); ++i) {
    if (SameNoCase(store.keys[i].path, path)) {
      store.keys.erase(store.keys.begin() + long(i));
      return 0;
    }
  }
  return -1;
}

}  // namespace

void ParseRegistryStore(std::span<const uint8_t> file, RegStore& out) {
  out = RegStore{};
  std::string text;
  if (file.size() >= 2 && file[0] == 0xFF && file[1] == 0xFE) {
    text = Utf16LeToUtf8(file.subspan(2));
  } else {
    size_t skip = file.size() >= 3 && file[0] == 0xEF && file[1] == 0xBB && file[2] == 0xBF ? 3 : 0;
    text.assign(reinterpret_cast<const char*>(file.data()) + skip, file.size() - skip);
  }
  RegKey* current = nullptr;
  std::string line;
  size_t pos = 0;
  bool first = true;
  while (pos < text.size()) {
    // One logical line: a trailing '\' joins the next line.
    line.clear();
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string_view part = Trim(std::string_view(text).substr(pos, end - pos));
      pos = end + 1;
      if (!line.empty()) part = Trim(part);
      if (!part.empty() && part.back() == '\\' && part.front() != '[') {
        line.append(part.substr(0, part.size() - 1));
        continue;
      }
      line.append(part);
      break;
    }
    std::string_view l = Trim(line);
    if (first) {
      if (l == "REGEDIT4") {
        out.unicode = false;
        first = false;
        continue;
      }
      if (l == "Windows Registry Editor Version 5.00") {
        first = false;
        continue;
      }
    }
    if (l.empty()) continue;
    first = false;
    if (l[0] == ';') continue;
    if (l[0] == '[') {
      current = nullptr;
      if (l.back() != ']' || l.size() < 3 || l[1] == '-') continue;
      std::string path;
      if (!ToCp932(out, l.substr(1, l.size() - 2), path)) continue;
      TrimKeySeparators(path);
      if (!HasRegistryRoot(path + "\\")) continue;
      current = FindKey(out, path);
      if (!current) {
        out.keys.push_back({path, {}});
        current = &out.keys.back();
      }
      continue;
    }
    if (!current || (l[0] != '"' && l[0] != '@')) continue;
    RegValue v;
    if (!ParseValueLine(out, l, v)) continue;
    bool replaced = false;
    for (RegValue& old : current->values) {
      if (SameNoCase(old.name, v.name)) {
        old = v;
        replaced = true;
      }
    }
    if (!replaced) current->values.push_back(std::move(v));
  }
}

std::string SerializeRegistryStore(const RegStore& store) {
  std::string out = store.unicode ? "Windows Registry Editor Version 5.00\r\n" : "REGEDIT4\r\n";
  static const char kHex[] = "0123456789abcdef";
  auto quoted = [&](std::string_view cp932) {
    const std::string text = FromCp932(store, cp932);
    std::string q = "\"";
    for (size_t i = 0; i < text.size(); ++i) {
      if (!store.unicode && IsSjisLead(text[i]) && i + 1 < text.size()) {
        q += text[i];
        q += text[++i];
        continue;
      }
      // A lead byte that ends the text (an escaped one read back alone) is
      // escaped again: bare, it would take the closing quote as its trail
      // byte when the file is read.
      const bool loneLead = !store.unicode && IsSjisLead(text[i]);
      if (text[i] == '\\' || text[i] == '"' || loneLead) q += '\\';
      q += text[i];
    }
    return q + "\"";
  };
  auto hex = [&](std::string_view bytes) {
    std::string h;
    for (size_t i = 0; i < bytes.size(); ++i) {
      if (i) h += ',';
      h += kHex[uint8_t(bytes[i]) >> 4];
      h += kHex[uint8_t(bytes[i]) & 15];
    }
    return h;
  };
  for (const RegKey& k : store.keys) {
    out += "\r\n[" + FromCp932(store, k.path) + "]\r\n";
    for (const RegValue& v : k.values) {
      out += v.name.empty() ? std::string("@") : quoted(v.name);
      out += '=';
      if (v.type == REG_TYPE_SZ && !v.data.empty() && v.data.back() == '\0' &&
          v.data.find('\0') == v.data.size() - 1) {
        out += quoted(std::string_view(v.data).substr(0, v.data.size() - 1));
      } else if (v.type == REG_TYPE_DWORD && v.data.size() == 4) {
        char buf[16];
        snprintf(buf, sizeof buf, "dword:%08x",
                 uint8_t(v.data[0]) | uint32_t(uint8_t(v.data[1])) << 8 | uint32_t(uint8_t(v.data[2])) << 16 |
                     uint32_t(uint8_t(v.data[3])) << 24);
        out += buf;
      } else if (v.type == REG_TYPE_BINARY) {
        out += "hex:" + hex(v.data);
      } else {
        char buf[16];
        snprintf(buf, sizeof buf, "hex(%x):", v.type);
        out += buf;
        out += hex(v.raw.empty() && !v.data.empty() ? v.data : v.raw);
      }
      out += "\r\n";
    }
  }
  return out;
}

bool HasRegistryRoot(std::string_view key) {
  for (const char* root : kRoots)
    if (key.substr(0, strlen(root)) == root) return true;
  return false;
}

std::string RegistryStorePath() {
  char folder[4096];
  if (!g_platform.specialFolder(SPECIAL_FOLDER_CONFIG, folder, sizeof folder)) return "";
  return std::string(folder) + "/kestrel/registry.reg";
}

bool ReadRegistryValue(std::string_view key, const char* name, std::string& value) {
  value.clear();
  RegStore store;
  if (!LoadStore(store)) return false;
  std::string path(key);
  TrimKeySeparators(path);
  const RegKey* k = FindKey(store, path);
  if (!k) return false;
  const std::string_view wanted = name ? name : "";
  for (const RegValue& v : k->values) {
    if (!SameNoCase(v.name, wanted)) continue;
    if (v.data.size() > REG_VALUE_MAX) return false;
    value = v.data;
    return true;
  }
  return false;
}

int32_t DeleteUserRegistryKey(std::string_view key, std::string_view value) {
  RegStore store;
  if (!LoadStore(store)) return -1;
  const std::string path = JoinKey("HKEY_CURRENT_USER", key);
  if (DeleteValue(store, path, value) != 0) return -1;
  DeleteKey(store, path);
  return SaveStore(store) ? 0 : -1;
}

int32_t DeleteMachineRegistryValue(std::string_view key, std::string_view value) {
  RegStore store;
  if (!LoadStore(store)) return -1;
  if (DeleteValue(store, JoinKey("HKEY_LOCAL_MACHINE", key), value) != 0) return -1;
  return SaveStore(store) ? 0 : -1;
}

int32_t DeleteMachineRegistryKey(std::string_view key) {
  RegStore store;
  if (!LoadStore(store)) return -1;
  if (DeleteKey(store, JoinKey("HKEY_LOCAL_MACHINE", key)) != 0) return -1;
  return SaveStore(store) ? 0 : -1;
}
