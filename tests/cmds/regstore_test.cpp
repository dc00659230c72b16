// The registry store is shared by every game of the player: a delete takes
// exactly the lines of what it names and leaves every other byte. A table
// of stores (UTF-8 with and without a byte-order mark, UTF-16LE, REGEDIT4 in
// CP932; CR LF and LF; comments; names and texts CP932 has no form for;
// empty keys; 10,000 keys) built line by line with what each line belongs
// to, so that the file each delete must leave is the same lines without the
// deleted ones. Then the store file itself through the scripts: the player's
// other data kept, names without a CP932 form never taken for another's, a
// file that is no store left alone, a store behind a link written through
// the link, and a store too large to read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cmd_game.h"
#include "core/globals.h"
#include "gamedata/regstore.h"
#include "platform/text.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

// One line of a store as a version 5 store spells it (UTF-8, without its
// line end) and what it belongs to: the section's key ("" for none a script
// can name) and the value's name (CP932, "" the default value), when a
// script can name it.
struct Piece {
  enum Kind { HEAD, BLANK, NOTE, KEY, VALUE } kind;
  std::string text;
  std::string key;
  std::string value;
  bool named = false;
  std::string lowKey = SjisAsciiLower(key), lowValue = SjisAsciiLower(value);  // compared without case
};

struct Store {
  std::vector<Piece> pieces;
  std::string key;  // of the section being written
  bool hasSubKeys(const std::string& k) const {
    for (const Piece& p : pieces)
      if (p.kind == Piece::KEY && p.key.size() > k.size() && p.key[k.size()] == '\\' &&
          p.lowKey.compare(0, k.size(), SjisAsciiLower(k)) == 0)
        return true;
    return false;
  }
  void Head(const std::string& text) { pieces.push_back({Piece::HEAD, text, "", ""}); }
  void Blank() { pieces.push_back({Piece::BLANK, "", key, ""}); }
  void Note(const std::string& text) { pieces.push_back({Piece::NOTE, text, key, ""}); }
  // A section; `cp932` is the key as a script names it ("" when none can).
  void Key(const std::string& utf8, const std::string& cp932) {
    key = cp932;
    pieces.push_back({Piece::KEY, "[" + utf8 + "]", key, ""});
  }
  // A value line a script can name by `cp932Name`.
  void Value(const std::string& text, const std::string& cp932Name) {
    pieces.push_back({Piece::VALUE, text, key, cp932Name, true});
  }
  // A value line no script can name (or no value at all, "-" a removal).
  void Unnamed(const std::string& text) { pieces.push_back({Piece::VALUE, text, key, ""}); }
};

// Which lines of a store a delete takes; false when it takes nothing.
bool Taken(const Store& s, RegDeleteKind kind, const std::string& key, const std::string& value,
           std::vector<bool>& taken) {
  taken.assign(s.pieces.size(), false);
  if (key.empty()) return false;
  const std::string lowKey = SjisAsciiLower(key), lowValue = SjisAsciiLower(value);
  if (kind != REG_DELETE_KEY) {
    bool any = false;
    for (size_t i = 0; i < s.pieces.size(); ++i) {
      const Piece& p = s.pieces[i];
      if (p.kind == Piece::VALUE && p.named && p.lowKey == lowKey && p.lowValue == lowValue) taken[i] = any = true;
    }
    if (!any) return false;
    if (kind == REG_DELETE_VALUE) return true;
  }
  bool found = false;
  for (const Piece& p : s.pieces) found |= p.kind == Piece::KEY && p.lowKey == lowKey;
  if (!found || s.hasSubKeys(key)) return kind == REG_DELETE_VALUE_THEN_KEY;
  for (size_t i = 0; i < s.pieces.size(); ++i) {
    const Piece& p = s.pieces[i];
    if (p.kind != Piece::NOTE && p.kind != Piece::HEAD && p.lowKey == lowKey) taken[i] = true;
  }
  return true;
}

enum Form { UTF8, UTF8_BOM, UTF16, CP932 };

void AppendUtf16(std::string& out, const std::string& utf8) {
  for (size_t i = 0; i < utf8.size();) {
    size_t n = 0;
    uint32_t cp = Utf8CodePointAt(std::string_view(utf8).substr(i), &n);
    i += n;
    auto unit = [&](uint32_t u) {
      out += static_cast<char>(u & 0xFF);
      out += static_cast<char>(u >> 8);
    };
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
}

// A store's file and where each of its lines lies in it.
struct Encoded {
  std::string file;
  size_t begin = 0;          // after the byte-order mark
  std::vector<size_t> ends;  // of each line, line end included
  // The file without the taken lines.
  std::string Without(const std::vector<bool>& taken) const {
    std::string out = file.substr(0, begin);
    size_t from = begin;
    for (size_t i = 0; i < ends.size(); ++i) {
      if (!taken[i]) out.append(file, from, ends[i] - from);
      from = ends[i];
    }
    return out;
  }
};

Encoded Encode(const std::vector<Piece>& pieces, Form form, const std::string& lineEnd) {
  Encoded e;
  std::string& out = e.file;
  out = form == UTF8_BOM ? "\xEF\xBB\xBF" : form == UTF16 ? "\xFF\xFE" : "";
  e.begin = out.size();
  for (const Piece& p : pieces) {
    const std::string line = p.text + lineEnd;
    if (form == UTF16) {
      AppendUtf16(out, line);
    } else if (form == CP932) {
      std::string cp932;
      EXPECT_TRUE(Utf8ToCp932(line, cp932)) << line;
      out += cp932;
    } else {
      out += line;
    }
    e.ends.push_back(out.size());
  }
  return e;
}

std::span<const uint8_t> Bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// 表 and ソ, whose CP932 trail byte is '\'.
const std::string kHyoSo = "\xe8\xa1\xa8\xe3\x82\xbd";
const std::string kHyoSoCp932 = "\x95\x5c\x83\x5c";

// The store of the outside check: the player's data of other games beside
// the value a game deletes, with names and texts CP932 has no form for.
Store PlayersStore(bool unicode) {
  Store s;
  s.Head(unicode ? "Windows Registry Editor Version 5.00" : "REGEDIT4");
  s.Blank();
  if (unicode) {
    s.Note("; the player's own note: Caf\xc3\xa9 \xf0\x9f\x98\x80");
    s.Key("HKEY_CURRENT_USER\\Software\\Caf\xc3\xa9 Games\\Player", "");
    s.Value("\"Title\"=\"R\xc3\xa9sum\xc3\xa9\"", "Title");
    s.Unnamed("\"Emoji\xf0\x9f\x98\x80\"=\"x\"");
    s.Blank();
  } else {
    s.Note("; the player's own note");
  }
  s.Key("HKEY_CURRENT_USER\\Software\\Victim", "HKEY_CURRENT_USER\\Software\\Victim");
  s.Value("\"Keep\"=\"" + kHyoSo + "\"", "Keep");
  s.Value("\"Del\"=dword:00000001", "Del");
  s.Note("; between the values");
  s.Value("\"Bin\"=hex:01,02,\\", "Bin");
  s.Value("  03,04", "Bin");
  s.Value("@=\"default\"", "");
  s.Value("\"" + kHyoSo + "\"=\"trail bytes\"", kHyoSoCp932);
  s.Blank();
  s.Key("HKEY_CURRENT_USER\\Software\\Victim\\Sub", "HKEY_CURRENT_USER\\Software\\Victim\\Sub");
  s.Value("\"x\"=\"1\"", "x");
  s.Blank();
  s.Key("HKEY_CURRENT_USER\\Software\\Empty\\", "HKEY_CURRENT_USER\\Software\\Empty");
  s.Blank();
  s.Key("HKEY_CURRENT_USER\\Software\\" + kHyoSo, "HKEY_CURRENT_USER\\Software\\" + kHyoSoCp932);
  s.Value("\"Name\"=\"n\"", "Name");
  s.Blank();
  s.Note("[-HKEY_CURRENT_USER\\Software\\Removed]");
  s.Key("HKEY_LOCAL_MACHINE\\Software\\M", "HKEY_LOCAL_MACHINE\\Software\\M");
  s.Value("\"v\"=\"m\"", "v");
  s.Unnamed("\"w\"=-");
  s.Blank();
  // The same key again, its name in another case: its values are the key's.
  s.Key("HKEY_CURRENT_USER\\software\\VICTIM", "HKEY_CURRENT_USER\\software\\VICTIM");
  s.Value("\"KEEP\"=\"later\"", "KEEP");
  return s;
}

Store ManyKeys(int count) {
  Store s;
  s.Head("Windows Registry Editor Version 5.00");
  s.Blank();
  for (int i = 0; i < count; ++i) {
    const std::string key = "HKEY_CURRENT_USER\\Software\\Game" + std::to_string(i);
    s.Key(key, key);
    s.Value("\"Name\"=\"value " + std::to_string(i) + "\"", "Name");
    s.Value("\"Count\"=dword:" + std::string(8 - std::to_string(i % 10).size(), '0') + std::to_string(i % 10),
            "Count");
    s.Blank();
  }
  return s;
}

// Every delete the store's addressable keys and values offer, each on the
// whole store: the file left is the store's lines without the deleted ones.
// With a stride, only every stride-th key and the last are tried.
void ExpectEachDeleteTakesItsLines(const Store& s, Form form, const std::string& lineEnd, size_t keyStride = 1) {
  const Encoded encoded = Encode(s.pieces, form, lineEnd);
  const std::string& file = encoded.file;
  size_t keys = 0, keyIndex = 0;
  for (const Piece& p : s.pieces) keys += p.kind == Piece::KEY;
  bool tried = true;
  for (const Piece& p : s.pieces) {
    if (p.kind == Piece::KEY) {
      tried = keyIndex % keyStride == 0 || keyIndex + 1 == keys;
      ++keyIndex;
    }
    if (!tried || p.key.empty() || p.kind == Piece::BLANK || p.kind == Piece::NOTE) continue;
    if (p.kind == Piece::VALUE && !p.named) continue;
    for (RegDeleteKind kind : {REG_DELETE_VALUE_THEN_KEY, REG_DELETE_VALUE, REG_DELETE_KEY}) {
      if ((kind == REG_DELETE_KEY) != (p.kind == Piece::KEY)) continue;
      SCOPED_TRACE(testing::Message() << "kind " << int(kind) << ": " << p.key << " / " << p.value);
      std::vector<bool> taken;
      const bool deletes = Taken(s, kind, p.key, p.value, taken);
      std::string out = "untouched";
      ASSERT_EQ(DeleteFromRegistryStore(Bytes(file), kind, p.key, p.value, out), deletes ? 0 : -1);
      if (deletes) {
        ASSERT_EQ(out, encoded.Without(taken));
      } else {
        ASSERT_EQ(out, "untouched");
      }
    }
  }
}

}  // namespace

TEST(RegistryStore, EachDeleteChangesExactlyTheBytesOfWhatItDeletes) {
  struct Case {
    const char* name;
    Store store;
    Form form;
    const char* lineEnd;
  } cases[] = {
      {"UTF-8, CR LF", PlayersStore(true), UTF8, "\r\n"},
      {"UTF-8, LF", PlayersStore(true), UTF8, "\n"},
      {"UTF-8 with BOM", PlayersStore(true), UTF8_BOM, "\r\n"},
      {"UTF-16LE, CR LF", PlayersStore(true), UTF16, "\r\n"},
      {"UTF-16LE, LF", PlayersStore(true), UTF16, "\n"},
      {"REGEDIT4 CP932, CR LF", PlayersStore(false), CP932, "\r\n"},
      {"REGEDIT4 CP932, LF", PlayersStore(false), CP932, "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectEachDeleteTakesItsLines(c.store, c.form, c.lineEnd);
  }
  // 10,000 keys: every 997th key, and the last, with their values.
  ExpectEachDeleteTakesItsLines(ManyKeys(10000), UTF8, "\r\n", 997);
  ExpectEachDeleteTakesItsLines(ManyKeys(10000), UTF16, "\r\n", 997);
}

TEST(RegistryStore, ReadsFindTheLastValueOfTheirNameAndNothingElse) {
  const Store s = PlayersStore(true);
  struct Case {
    const char* key;
    const char* name;  // null: the default value
    bool found;
    std::string value;
  } cases[] = {
      {"HKEY_CURRENT_USER\\Software\\Victim", "keep", true, std::string("later") + '\0'},
      {"HKEY_CURRENT_USER\\Software\\Victim\\", "Bin", true, "\x01\x02\x03\x04"},
      {"HKEY_CURRENT_USER\\Software\\Victim", nullptr, true, std::string("default") + '\0'},
      {"HKEY_CURRENT_USER\\Software\\Victim", "\x95\x5c\x83\x5c", true, std::string("trail bytes") + '\0'},
      {"HKEY_CURRENT_USER\\Software\\Victim", "Del", true, std::string("\x01\0\0\0", 4)},
      {"HKEY_CURRENT_USER\\Software\\\x95\x5c\x83\x5c", "name", true, std::string("n") + '\0'},
      {"HKEY_LOCAL_MACHINE\\Software\\M", "v", true, std::string("m") + '\0'},
      {"HKEY_LOCAL_MACHINE\\Software\\M", "w", false, ""},  // a removal, no value
      {"HKEY_CURRENT_USER\\Software\\Removed", nullptr, false, ""},
      {"HKEY_CURRENT_USER\\Software\\Empty", nullptr, false, ""},
      {"HKEY_CURRENT_USER\\Software\\Victim\\Sub", "Keep", false, ""},
  };
  for (Form form : {UTF8, UTF8_BOM, UTF16}) {
    const std::string file = Encode(s.pieces, form, "\r\n").file;
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << form << " " << c.key << " / " << (c.name ? c.name : "@"));
      std::string value = "stale";
      EXPECT_EQ(ReadRegistryStoreValue(Bytes(file), c.key, c.name, value), c.found);
      EXPECT_EQ(value, c.value);
    }
  }
  // A root name is compared with case: a section under "hkey_users" is no
  // key, and neither read nor deleted as one.
  const std::string file = "REGEDIT4\r\n[HKEY_USERS\\K]\r\n\"v\"=\"1\"\r\n[hkey_users\\K]\r\n\"v\"=\"2\"\r\n";
  std::string value, out;
  EXPECT_TRUE(ReadRegistryStoreValue(Bytes(file), "HKEY_USERS\\k", "v", value));
  EXPECT_EQ(value, std::string("1") + '\0');
  ASSERT_EQ(DeleteFromRegistryStore(Bytes(file), REG_DELETE_KEY, "HKEY_USERS\\K", "", out), 0);
  EXPECT_EQ(out, "REGEDIT4\r\n[hkey_users\\K]\r\n\"v\"=\"2\"\r\n");
}

// Names CP932 has no form for are no script's: a key or value whose lossy
// form a script spells is a different one. Texts without a CP932 form read
// as the lossy conversion gives them, one '?' for each character.
TEST(RegistryStore, NamesWithoutACp932FormAreNeverTakenForAnother) {
  const std::string file =
      "Windows Registry Editor Version 5.00\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Caf\xc3\xa9]\r\n\"Title\"=\"R\xc3\xa9sum\xc3\xa9 \xf0\x9f\x98\x80\"\r\n"
      "\"N\xc3\xa9\"=\"accented\"\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Caf?]\r\n\"N?\"=\"plain\"\r\n";
  std::string value;
  EXPECT_TRUE(ReadRegistryStoreValue(Bytes(file), "HKEY_CURRENT_USER\\Software\\Caf?", "N?", value));
  EXPECT_EQ(value, std::string("plain") + '\0');
  EXPECT_FALSE(ReadRegistryStoreValue(Bytes(file), "HKEY_CURRENT_USER\\Software\\Caf?", "Title", value));
  EXPECT_FALSE(ReadRegistryStoreValue(Bytes(file), "HKEY_CURRENT_USER\\Software\\Caf??", "Title", value));
  RegStore parsed;
  ASSERT_TRUE(ParseRegistryStore(Bytes(file), parsed));
  ASSERT_EQ(parsed.keys.size(), 2u);
  ASSERT_EQ(parsed.keys[0].values.size(), 2u);
  EXPECT_EQ(parsed.keys[0].values[0].data, std::string("R?sum? ?") + '\0');
  // Deleting the plain key's value leaves the accented key whole.
  std::string out;
  ASSERT_EQ(DeleteFromRegistryStore(Bytes(file), REG_DELETE_VALUE_THEN_KEY, "HKEY_CURRENT_USER\\Software\\Caf?", "n?",
                                    out),
            0);
  EXPECT_EQ(out, file.substr(0, file.find("[HKEY_CURRENT_USER\\Software\\Caf?]")));
}

// A file that is no store (no header line, a UTF-16 file without its mark,
// a binary file) reads as empty and no delete changes it; nor does a delete
// after which an unfinished hex value would take the next line as its own.
TEST(RegistryStore, WhatCannotBeParsedIsLeftAsItIs) {
  const std::string body = "[HKEY_CURRENT_USER\\K]\r\n\"N\"=\"x\"\r\n";
  std::string utf16NoMark;
  AppendUtf16(utf16NoMark, "Windows Registry Editor Version 5.00\r\n" + body);
  const std::string files[] = {
      body,
      utf16NoMark,
      std::string("regf\0\0\0\0", 8) + body,
      " Windows Registry Editor Version 5.00 x\r\n" + body,
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(testing::PrintToString(file.substr(0, 24)));
    std::string out = "untouched";
    for (RegDeleteKind kind : {REG_DELETE_VALUE_THEN_KEY, REG_DELETE_VALUE, REG_DELETE_KEY})
      EXPECT_EQ(DeleteFromRegistryStore(Bytes(file), kind, "HKEY_CURRENT_USER\\K", "N", out), -1);
    EXPECT_EQ(out, "untouched");
  }
  std::string value;
  EXPECT_FALSE(ReadRegistryStoreValue(Bytes(body), "HKEY_CURRENT_USER\\K", "N", value));
  // Without K's lines A's unfinished hex value would end in 02: K stays,
  // while its value alone may go.
  const std::string head = "Windows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\A]\r\n\"v\"=hex:01,\\\r\n"
                           "[HKEY_CURRENT_USER\\K]\r\n";
  const std::string joins = head + "\"N\"=\"x\"\r\n02\r\n";
  std::string out = "untouched";
  EXPECT_EQ(DeleteFromRegistryStore(Bytes(joins), REG_DELETE_KEY, "HKEY_CURRENT_USER\\K", "", out), -1);
  EXPECT_EQ(out, "untouched");
  EXPECT_EQ(DeleteFromRegistryStore(Bytes(joins), REG_DELETE_VALUE_THEN_KEY, "HKEY_CURRENT_USER\\K", "N", out), 0);
  EXPECT_EQ(out, head + "02\r\n");
}

namespace {

const std::string kGameVars = "var 1000 int global as after\nvar 1001 text global dims 4 as a\n";

// A private config folder holding the store for one test.
struct StoreFolder {
  StoreFolder() {
    const char* old = getenv("XDG_CONFIG_HOME");
    hadOld = old != nullptr;
    saved = old ? old : "";
    setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
    fs::create_directories(dir.path + "/kestrel");
  }
  ~StoreFolder() {
    if (hadOld) {
      setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    } else {
      unsetenv("XDG_CONFIG_HOME");
    }
  }
  std::string Path() const { return dir.path + "/kestrel/registry.reg"; }
  TempFolder dir;
  std::string saved;
  bool hadOld = false;
};

// A game that deletes `value` of HKEY_CURRENT_USER\`key` (operation 33, the
// names script literals); true when it ran through without a report.
bool RunDelete(const std::string& key, const std::string& value) {
  CmdGame game(kGameVars, "  a[0] = \"" + key + "\"\n  a[1] = \"" + value +
                              "\"\n  systemop op=33, v1=a[0], v2=a[1]\n  after = 1\n");
  if (!game.started) return false;
  game.Frames(1);
  return game.Int(1000) == 1 && game.fake.errors.empty();
}

}  // namespace

// The outside check's store through the script: operation 33 takes the one
// value and leaves the player's other data byte for byte.
TEST(RegistryStore, ADeleteThroughTheScriptKeepsThePlayersOtherData) {
  ProgramFolder folder;
  FileReaderScope reader;
  StoreFolder store;
  for (Form form : {UTF8, UTF16}) {
    SCOPED_TRACE(form);
    const Store s = PlayersStore(true);
    const Encoded encoded = Encode(s.pieces, form, "\r\n");
    std::ofstream(store.Path(), std::ios::binary) << encoded.file;
    ASSERT_TRUE(RunDelete("Software\\\\Victim", "Del"));
    std::vector<bool> taken;
    ASSERT_TRUE(Taken(s, REG_DELETE_VALUE_THEN_KEY, "HKEY_CURRENT_USER\\Software\\Victim", "Del", taken));
    EXPECT_EQ(ReadRealFile(store.Path()), encoded.Without(taken));
  }
  // A missing value deletes nothing and leaves the file as it is.
  const std::string file = ReadRealFile(store.Path());
  ASSERT_TRUE(RunDelete("Software\\\\Victim", "None"));
  EXPECT_EQ(ReadRealFile(store.Path()), file);
}

// A store that is a link (a player keeps it with other settings) is written
// through the link: the link stays and its target changes (the value goes,
// and its key with it). A file that is no store is never written.
TEST(RegistryStore, ALinkedStoreIsWrittenThroughItsLink) {
  ProgramFolder folder;
  FileReaderScope reader;
  StoreFolder store;
  const std::string target = store.dir.Write("elsewhere/mine.reg",
                                             "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\G]\r\n\"a\"=\"1\"\r\n"
                                             "\"b\"=\"2\"\r\n");
  ASSERT_EQ(symlink("../elsewhere/mine.reg", store.Path().c_str()), 0);
  ASSERT_TRUE(RunDelete("Software/G", "a"));
  struct stat st{};
  ASSERT_EQ(lstat(store.Path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ReadRealFile(target), "REGEDIT4\r\n\r\n");

  fs::remove(store.Path());
  const std::string notAStore = "[HKEY_CURRENT_USER\\Software\\G]\r\n\"b\"=\"2\"\r\n";
  std::ofstream(store.Path(), std::ios::binary) << notAStore;
  ASSERT_TRUE(RunDelete("Software/G", "b"));
  EXPECT_EQ(ReadRealFile(store.Path()), notAStore);
}

// A store over 64 MB reads as empty, and the debug log says so once.
TEST(RegistryStore, AStoreTooLargeReadsAsEmptyAndTheLogSaysSoOnce) {
  ProgramFolder folder;
  FileReaderScope reader;
  StoreFolder store;
  const std::string head = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\G]\r\n\"a\"=\"1\"\r\n";
  std::ofstream(store.Path(), std::ios::binary) << head;
  ASSERT_EQ(truncate(store.Path().c_str(), REG_STORE_MAX + 1), 0);  // sparse: the size without the disk
  CmdGame g(kGameVars,
            "  registryread key=\"HKEY_CURRENT_USER\\\\Software\\\\G\", value=\"a\", target=a[0]\n"
            "  registryread key=\"HKEY_CURRENT_USER\\\\Software\\\\G\", value=\"a\", target=a[1]\n"
            "  a[2] = \"Software/G\"\n  a[3] = \"a\"\n  systemop op=33, v1=a[2], v2=a[3]\n  after = 1\n");
  ASSERT_TRUE(g.started) << g.assembleErrors;
  g.Frames(1);
  EXPECT_EQ(g.Int(1000), 1) << g.Errors();
  EXPECT_EQ(g.Text(1001, 0), "");
  EXPECT_EQ(fs::file_size(store.Path()), static_cast<uintmax_t>(REG_STORE_MAX + 1));
  const std::string log = ReadRealFile(folder.dir.path + "/debuglog.txt");
  const std::string line = "registry.reg is larger than 64 MB";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;
}
