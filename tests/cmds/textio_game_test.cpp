// The clipboard, CSV and registry commands in assembled games: the
// clipboard's conversion and cut (on the fake clipboard), the CSV read and
// count scans over their tables of files, and the registry store's reads
// and deletes over a store file in a private config folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cmd_game.h"
#include "core/globals.h"
#include "gamedata/regstore.h"
#include "gamedata/textio.h"
#include "support/test_files.h"

namespace fs = std::filesystem;

namespace {

const std::string kVars =
    "var 1000 int global as after\n"
    "var 1001 int global init 7 as r\n"
    "var 1002 float global init 7.5 as f\n"
    "var 1003 text global init \"old\" as t\n"
    "var 1004 text global dims 12 as a\n"
    "var 1005 text global dims 2 as two\n";

struct TextGame {
  TextGame(const std::string& body, const std::map<std::string, std::string>& files = {})
      : game(kVars, body + "\n  after = 1\n", files) {}
  bool Run() {
    if (!game.started) return false;
    game.Frames(1);
    return game.Int(1000) == 1;
  }
  std::vector<std::string> Elements(uint32_t var, int n) const {
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i) out.push_back(game.Text(var, i));
    return out;
  }
  ProgramFolder folder;
  FileReaderScope reader;
  CmdGame game;
};

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace

TEST(TextIoGame, ClipboardRoundTripAndCuts) {
  // 表 and ソ have the trail byte 0x5C.
  {
    TextGame g("  t = \"\x95\x5c\x83\x5c-a\"\n  clipput put=1, text=t\n  t = \"x\"\n  clipget get=1, target=t");
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    EXPECT_EQ(g.game.fake.clipboard, "\xe8\xa1\xa8\xe3\x82\xbd-a");
    EXPECT_EQ(g.game.Text(1003), "\x95\x5c\x83\x5c-a");
  }
  struct Case {
    std::string clipboard;  // UTF-8
    std::string stored;     // CP932
  } cases[] = {
      {"one\r\ntwo", "onetwo"},
      {"a\tb", "ab"},
      {std::string(2000, 'x'), std::string(1024, 'x')},
      // A double-byte character at bytes 1023 and 1024 goes whole.
      {std::string(1023, 'x') + "\xe8\xa1\xa8", std::string(1023, 'x')},
      {std::string(1022, 'x') + "\xe8\xa1\xa8", std::string(1022, 'x') + "\x95\x5c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.clipboard.substr(0, 20));
    TextGame g("  clipget get=1, target=t");
    g.game.fake.clipboard = c.clipboard;
    g.game.fake.clipboardHasText = true;
    ASSERT_TRUE(g.Run()) << g.game.Errors();
    EXPECT_EQ(g.game.Text(1003), c.stored);
  }
  // No text: -1 (the turn ends) and the variable keeps its text.
  TextGame g("  clipget get=1, target=t");
  EXPECT_FALSE(g.Run());
  EXPECT_EQ(g.game.Text(1003), "old");
  EXPECT_TRUE(g.game.fake.errors.empty());
}

TEST(TextIoGame, CsvReadTable) {
  struct Case {
    std::string file;
    std::vector<std::string> fields;  // elements 0.. (the rest stay "")
  } cases[] = {
      {"a,b,c", {"a", "b", "c"}},
      {"a,b,c\r\n", {"a", "b", "c", ""}},  // the final line end leaves an empty line
      {"a,,c", {"a", "", "c"}},
      {"a", {}},
      {"", {""}},
      {"\r\n", {"", ""}},
      {"\"x,y\",z", {"\"x,y\"", "z"}},
      {"  a ,\tb", {"a ", "b"}},
      {"\" a\",b", {"a\"", "b"}},  // the blank before the text goes with the quote before it
      {"a'b\nc',d", {"c'", "d"}},  // the apostrophe carries over the line end
      {"a,b\rc,d\ne", {"a", "b", "c", "d"}},
      {"\x95\x5c,\x83\x5c", {"\x95\x5c", "\x83\x5c"}},
      {"\x95,a,b", {"\x95,a", "b"}},  // a lead byte takes the comma as its trail
      {"\"\"", {""}},  // a quote does not make the line hold text
      {"\"\"\r\n", {"", ""}},
      {"x" + std::string(5000, 'y') + ",z", {"x" + std::string(4094, 'y'), "z"}},
      {Repeat("\x95\x5c", 2500) + ",z", {Repeat("\x95\x5c", 2047), "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.substr(0, 30));
    TextGame g("  csvread path=\"Data/T.csv\", target=a", {{"data\\t.csv", c.file}});
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    std::vector<std::string> want = c.fields;
    want.resize(12);
    EXPECT_EQ(g.Elements(1004, 12), want);
  }
  // More fields than the array: the first ones only, no error.
  TextGame g("  csvread path=\"t.csv\", target=two", {{"t.csv", "a,b,c,d"}});
  ASSERT_TRUE(g.Run()) << g.game.Errors();
  EXPECT_EQ(g.Elements(1005, 2), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(g.game.fake.errors.empty()) << g.game.Errors();
}

TEST(TextIoGame, CsvCountTable) {
  struct Case {
    const char* file;
    int64_t count;
  } cases[] = {
      {"a,b\r\nc\r\n", 3}, {"a,b\r\nc", 2},     {"\r\n\r\n", 0},  {"\"\"\r\n", 1},
      {"'a,b\r\nc,d\r\n", 2}, {"\"a,b\"\nc", 1}, {" \t\n", 0},   {"\x95,\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TextGame g("  csvcount path=\"t.csv\", count=1, target=r", {{"t.csv", c.file}});
    ASSERT_TRUE(g.Run()) << g.game.Errors();
    EXPECT_EQ(g.game.Int(1001), c.count);
  }
}

TEST(TextIoGame, CsvMissingOrOverlongNames) {
  for (const std::string& name : {std::string("none.csv"), std::string(261, 'n')}) {
    TextGame g("  csvread path=\"" + name + "\", target=a\n");
    EXPECT_FALSE(g.Run());
    EXPECT_TRUE(g.game.HasError(104060)) << g.game.Errors();
    g_quit.store(0);
  }
}

namespace {

// A private config folder holding the registry store for one test.
struct RegistryFolder {
  RegistryFolder() {
    const char* old = getenv("XDG_CONFIG_HOME");
    saved = old ? old : "";
    hadOld = old != nullptr;
    setenv("XDG_CONFIG_HOME", dir.path.c_str(), 1);
  }
  ~RegistryFolder() {
    if (hadOld) setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CONFIG_HOME");
  }
  void Write(const std::string& bytes) const { dir.Write("kestrel/registry.reg", bytes); }
  std::string Read() const { return ReadRealFile(dir.path + "/kestrel/registry.reg"); }
  TempFolder dir;
  std::string saved;
  bool hadOld = false;
};

const char kStore[] =
    "Windows Registry Editor Version 5.00\r\n"
    "\r\n"
    "; a comment\r\n"
    "[HKEY_CURRENT_USER\\Software\\Example]\r\n"
    "@=\"default text\"\r\n"
    "\"Name\"=\"C:\\\\Games \\\"K\\\"\"\r\n"
    "\"Count\"=dword:00000010\r\n"
    "\"Bin\"=hex:41,42,00,43\r\n"
    "\"Long\"=hex:01,02,\\\r\n"
    "  03\r\n"
    "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
    "\"Kanji\"=\"\xe8\xa1\xa8\"\r\n"
    "bad line\r\n"
    "\r\n"
    "[HKEY_CURRENT_USER\\Software\\Example\\Sub]\r\n"
    "\"x\"=\"1\"\r\n"
    "\r\n"
    "[HKEY_LOCAL_MACHINE\\Software\\M]\r\n"
    "\"v\"=\"m\"\r\n"
    "\"w\"=\"n\"\r\n";

}  // namespace

TEST(TextIoGame, RegistryReadTable) {
  RegistryFolder reg;
  std::string big = "\"Big\"=hex:" + Repeat("41,", 1023) + "42\r\n";
  std::string bigger = "\"Bigger\"=hex:" + Repeat("41,", 1024) + "42\r\n";
  std::string text1023 = "\"T1023\"=\"" + std::string(1023, 't') + "\"\r\n";
  std::string text1024 = "\"T1024\"=\"" + std::string(1024, 't') + "\"\r\n";
  reg.Write(std::string(kStore) + "[HKEY_CURRENT_USER\\Big]\r\n" + big + bigger + text1023 + text1024);
  struct Case {
    std::string args;
    const char* target;
    std::string text;  // t's text after
    int64_t r;         // r after
    double f;          // f after
  } cases[] = {
      {"key=\"HKEY_CURRENT_USER\\\\Software\\\\Example\", value=\"name\", target=t", "t", "C:\\Games \"K\"", 7, 7.5},
      {"key=\"HKEY_CURRENT_USER/software/EXAMPLE\", target=t", "t", "default text", 7, 7.5},
      {"key=\"hkey_current_user\\\\Software\\\\Example\", target=t", "t", "old", 7, 7.5},  // root with case
      {"key=\"HKEY_CURRENT_USER\\\\Software\\\\Example\", value=\"Name\", target=r", "r", "old", 7, 7.5},
      {"key=\"HKEY_CURRENT_USER\\\\Software\\\\Example\", value=\"none\", target=t", "t", "", 7, 7.5},
      {"key=\"HKEY_CURRENT_USER\\\\Software\\\\Example\", value=\"none\", target=r", "r", "old", 0, 7.5},
      {"key=\"HKEY_CURRENT_USER\\\\Software\\\\None\", value=\"x\", target=f", "f", "old", 7, 0.0},
      {"key=\"HKEY_CURRENT_USER\\\\Software\\\\Example\", value=\"Count\", target=t", "t", "\x10", 7, 7.5},
      {"key=\"HKEY_CURRENT_USER\\\\Software\\\\Example\", value=\"Bin\", target=t", "t", "AB", 7, 7.5},
      {"key=\"HKEY_CURRENT_USER\\\\Software\\\\Example\", value=\"Long\", target=t", "t", "\x01\x02\x03", 7, 7.5},
      {"key=\"HKEY_CURRENT_USER\\\\Software\\\\Example\", value=\"Expand\", target=t", "t", "%A%", 7, 7.5},
      {"key=\"HKEY_CURRENT_USER\\\\Software\\\\Example\", value=\"Kanji\", target=t", "t", "\x95\x5c", 7, 7.5},
      {"key=\"HKEY_CURRENT_USER\\\\Big\", value=\"Big\", target=t", "t", std::string(1023, 'A') + "B", 7, 7.5},
      {"key=\"HKEY_CURRENT_USER\\\\Big\", value=\"Bigger\", target=t", "t", "", 7, 7.5},
      {"key=\"HKEY_CURRENT_USER\\\\Big\", value=\"T1023\", target=t", "t", std::string(1023, 't'), 7, 7.5},
      {"key=\"HKEY_CURRENT_USER\\\\Big\", value=\"T1024\", target=t", "t", "", 7, 7.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    TextGame g("  registryread " + c.args);
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    EXPECT_EQ(g.game.Text(1003), c.text);
    EXPECT_EQ(g.game.Int(1001), c.r);
    EXPECT_EQ(g.game.Float(1002), c.f);
  }
}

TEST(TextIoGame, RegistryStoreForms) {
  // A version 5 export as the Windows editor writes it: UTF-16LE with a BOM.
  const std::u16string text = u"Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n\"N\"=\"\u8868\"\r\n";
  std::string utf16 = "\xff\xfe";
  for (char16_t c : text) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  RegStore store;
  ASSERT_TRUE(ParseRegistryStore(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(utf16.data()), utf16.size()), store));
  EXPECT_EQ(store.encoding, REG_TEXT_UTF16LE);
  ASSERT_EQ(store.keys.size(), 1u);
  EXPECT_EQ(store.keys[0].path, "HKEY_CURRENT_USER\\K");
  ASSERT_EQ(store.keys[0].values.size(), 1u);
  EXPECT_EQ(store.keys[0].values[0].data, std::string("\x95\x5c") + '\0');
  // REGEDIT4 holds CP932 as it is.
  const std::string r4 = "REGEDIT4\r\n[HKEY_CURRENT_USER\\K]\r\n\"N\"=\"\x95\x5c\"\r\n";
  ASSERT_TRUE(ParseRegistryStore(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(r4.data()), r4.size()), store));
  EXPECT_EQ(store.encoding, REG_TEXT_CP932);
  ASSERT_EQ(store.keys.size(), 1u);
  ASSERT_EQ(store.keys[0].values.size(), 1u);
  EXPECT_EQ(store.keys[0].values[0].name, "N");
  EXPECT_EQ(store.keys[0].values[0].data, std::string("\x95\x5c") + '\0');
  // Without a header line the file is no store.
  const std::string bare = "[HKEY_CURRENT_USER\\K]\r\n\"N\"=\"x\"\r\n";
  EXPECT_FALSE(ParseRegistryStore(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bare.data()), bare.size()), store));
  EXPECT_TRUE(store.keys.empty());
}

// A REGEDIT4 store's hard lines (double-byte characters whose trail byte is
// '\\' or '"', escapes, a lead byte left alone at a text's end by an
// escape) read the same after a delete beside them, which leaves their
// bytes as they were.
TEST(TextIoGame, RegistryStoreHardLinesSurviveADeleteBesideThem) {
  const std::string texts[] = {
      "\"\x95\x5c\"=\"\x83\x5c\"",        // trail bytes 0x5C
      "\"a\\\"b\\\\\"=\"c\"",            // escaped quote and backslash
      "\"\\\x83\"=\"\\\x83\"",             // lone lead bytes by escape
      "\"x\\\x95\"=hex:01,02",
  };
  for (const std::string& line : texts) {
    SCOPED_TRACE(line);
    const std::string head = "REGEDIT4\r\n[HKEY_CURRENT_USER\\K]\r\n" + line + "\r\n";
    const std::string file = head + "\"n\"=dword:00000001\r\n";
    auto bytes = [](const std::string& f) {
      return std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(f.data()), f.size());
    };
    RegStore first, second;
    ASSERT_TRUE(ParseRegistryStore(bytes(file), first));
    ASSERT_EQ(first.keys.size(), 1u);
    ASSERT_EQ(first.keys[0].values.size(), 2u);
    std::string written;
    ASSERT_EQ(DeleteFromRegistryStore(bytes(file), REG_DELETE_VALUE, "HKEY_CURRENT_USER\\K", "N", written), 0);
    EXPECT_EQ(written, head);
    ASSERT_TRUE(ParseRegistryStore(bytes(written), second));
    ASSERT_EQ(second.keys.size(), 1u);
    ASSERT_EQ(second.keys[0].values.size(), 1u);
    EXPECT_EQ(second.keys[0].values[0].name, first.keys[0].values[0].name);
    EXPECT_EQ(second.keys[0].values[0].data, first.keys[0].values[0].data);
  }
}

TEST(TextIoGame, RegistryDeletesTakeWhatTheyName) {
  RegistryFolder reg;
  reg.Write(kStore);
  auto parse = [&] {
    RegStore s;
    const std::string bytes = reg.Read();
    ParseRegistryStore(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), s);
    return s;
  };
  const RegStore before = parse();
  // A key with sub-keys keeps itself; its value goes.
  EXPECT_EQ(DeleteUserRegistryKey("software\\example", "count"), 0);
  RegStore after = parse();
  ASSERT_EQ(after.keys.size(), 3u);
  EXPECT_EQ(after.keys[0].values.size(), before.keys[0].values.size() - 1);
  for (size_t i = 0; i < after.keys[0].values.size(); ++i) {
    EXPECT_EQ(after.keys[0].values[i].name, before.keys[0].values[i < 2 ? i : i + 1].name);
    EXPECT_EQ(after.keys[0].values[i].data, before.keys[0].values[i < 2 ? i : i + 1].data);
  }
  // A leaf key goes with its value; a missing value stops the delete.
  EXPECT_EQ(DeleteUserRegistryKey("Software\\Example\\Sub", "none"), -1);
  EXPECT_EQ(parse().keys.size(), 3u);
  EXPECT_EQ(DeleteUserRegistryKey("Software\\Example\\Sub", "x"), 0);
  EXPECT_EQ(parse().keys.size(), 2u);
  EXPECT_EQ(DeleteMachineRegistryValue("Software\\M", "v"), 0);
  EXPECT_EQ(DeleteMachineRegistryKey("Software\\M"), 0);
  after = parse();
  ASSERT_EQ(after.keys.size(), 1u);
  EXPECT_EQ(after.keys[0].path, "HKEY_CURRENT_USER\\Software\\Example");
  // No temporary file is left beside the store.
  EXPECT_EQ(std::distance(fs::directory_iterator(reg.dir.path + "/kestrel"), fs::directory_iterator{}), 1);
}

TEST(TextIoGame, Utf16StoreReadAndDeletedThroughScripts) {
  // The Windows editor's export: UTF-16LE with its byte-order mark; an
  // expand string's bytes are UTF-16LE too and read as CP932.
  const std::u16string text =
      u"Windows Registry Editor Version 5.00\r\n\r\n"
      u"[HKEY_CURRENT_USER\\Software\\\u8868]\r\n"
      u"\"Name\"=\"\u8868\u30bd\"\r\n"
      u"\"Path\"=hex(2):25,00,41,00,68,88,00,00\r\n"
      u"\"Count\"=dword:00000041\r\n"
      u"\r\n[HKEY_CURRENT_USER\\Software\\\u8868\\Sub]\r\n\"x\"=\"1\"\r\n";
  std::string utf16 = "\xff\xfe";
  for (char16_t c : text) {
    utf16 += static_cast<char>(c & 0xFF);
    utf16 += static_cast<char>(c >> 8);
  }
  RegistryFolder reg;
  reg.Write(utf16);
  const std::string key = "HKEY_CURRENT_USER\\\\Software\\\\\x95\x5c";
  struct Case {
    const char* value;
    std::string text;
  } cases[] = {
      {"name", "\x95\x5c\x83\x5c"},
      {"Path", "%A\x95\x5c"},
      {"COUNT", "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    TextGame g("  registryread key=\"" + key + "\", value=\"" + c.value + "\", target=t");
    ASSERT_TRUE(g.Run()) << g.game.assembleErrors << g.game.Errors();
    EXPECT_EQ(g.game.Text(1003), c.text);
  }
  // Operation 33 deletes the value, then the key, which stays for its
  // sub-key; the store keeps its encoding and every other byte, the other
  // values their meaning.
  TextGame del("  a[0] = \"Software/\x95\x5c\"\n  a[1] = \"Count\"\n  systemop op=33, v1=a[0], v2=a[1]\n"
               "  registryread key=\"" + key + "\", value=\"Count\", target=r\n"
               "  registryread key=\"" + key + "\", value=\"Path\", target=t\n"
               "  registryread key=\"" + key + "\\\\sub\", value=\"x\", target=two[0]");
  ASSERT_TRUE(del.Run()) << del.game.assembleErrors << del.game.Errors();
  EXPECT_EQ(del.game.Int(1001), 0);  // gone: a number target reads 0
  EXPECT_EQ(del.game.Text(1003), "%A\x95\x5c");
  EXPECT_EQ(del.game.Text(1005, 0), "1");
  // The key's name ends in 表, whose trail byte is 0x5C: it is no separator.
  std::string without = "\xff\xfe";
  const std::u16string gone = u"\"Count\"=dword:00000041\r\n";
  const std::u16string kept = text.substr(0, text.find(gone)) + text.substr(text.find(gone) + gone.size());
  for (char16_t c : kept) {
    without += static_cast<char>(c & 0xFF);
    without += static_cast<char>(c >> 8);
  }
  EXPECT_EQ(reg.Read(), without);
  EXPECT_TRUE(del.game.fake.errors.empty()) << del.game.Errors();
}
