// kte.kbc as ktasm writes it: a text for every error number the program
// reports (found in the engine's sources), the game's own texts first and
// winning, read back by the program's loader, with conversions that fit the
// arguments the call sites pass.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "core/errors.h"
#include "support/game_fixture.h"
#include "support/test_platform.h"
#include "tools/ktasm/ktasm.h"

namespace fs = std::filesystem;

namespace {

// The smallest game that assembles: a script 0 with SYSTEM_START, whose absence the assembler
// reports as an error.
const char kGame[] = "script 0\nlabel SYSTEM_START\n";

// Little-endian 32-bit read; the top byte is cast before its shift by 24 so the result does not
// pass through a signed int. Bytes 0x10 0x27 0 0 give 10000.
uint32_t U32(const std::vector<uint8_t>& v, size_t at) {
  return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (static_cast<uint32_t>(v[at + 3]) << 24);
}

// kte.kbc's records in file order.
std::vector<std::pair<uint32_t, std::string>> KteRecords(const std::vector<uint8_t>& kte) {
  std::vector<std::pair<uint32_t, std::string>> records;
  // The record count sits at offset 8, and records start at offset 16, each a 4-byte number
  // followed by a zero-terminated text.
  uint32_t n = U32(kte, 8);
  size_t at = 16;
  for (uint32_t i = 0; i < n; ++i) {
    // A short file fails this expectation and ends the loop instead of reading past the end.
    EXPECT_LE(at + 5, kte.size()) << "record " << i;
    if (at + 5 > kte.size()) break;
    uint32_t number = U32(kte, at);
    size_t end = at + 4;
    while (end < kte.size() && kte[end]) ++end;
    records.push_back({number, std::string(kte.begin() + static_cast<ptrdiff_t>(at) + 4, kte.begin() + static_cast<ptrdiff_t>(end))});
    // Steps over the terminating zero to the next record.
    at = end + 1;
  }
  // The records must fill the file exactly, with no bytes left after the last one.
  EXPECT_EQ(at, kte.size());
  return records;
}

// Returns an empty list when assembly fails, after the expectation has printed the assembler's
// errors.
std::vector<std::pair<uint32_t, std::string>> Assembled(const std::string& source) {
  ktasm::Result r = ktasm::AssembleText(source);
  EXPECT_TRUE(r.ok()) << r.ErrorText();
  if (!r.ok()) return {};
  // The file is looked up by its key in r.files, with a backslash as separator.
  return KteRecords(r.files["ktbin\\kte.kbc"]);
}

// Every error number the engine's sources report: ReportError calls with a
// literal number, error constants, and numbers returned to be reported.
std::set<uint32_t> ReportedNumbers() {
  // Group 1 of each pattern is the number: the six-digit first argument of a reporting call, a
  // constexpr ERR_ or ERROR_ constant, or a returned six-digit number starting with 1 or 9.
  const std::regex patterns[] = {
      std::regex(R"((?:ReportError|ReportScriptError|ReportErrorF|ReportScriptErrorF|FatalError)\s*\(\s*(\d{6})\b)"),
      std::regex(R"(constexpr\s+uint32_t\s+ERR(?:OR)?_\w+\s*=\s*(\d{6})\s*;)"),
      std::regex(R"(\breturn\s+([19]\d{5})\s*;)"),
  };
  std::set<uint32_t> numbers;
  // A folder that is not in the tree is skipped rather than failing the scan.
  for (const char* folder : {"platform", "core", "script", "layer", "display", "media", "gamedata", "app"}) {
    fs::path dir = fs::path(KESTREL_SOURCE_DIR) / folder;
    if (!fs::is_directory(dir)) continue;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      std::string ext = e.path().extension().string();
      if (ext != ".cpp" && ext != ".h" && ext != ".inc") continue;
      std::ifstream in(e.path());
      std::stringstream ss;
      ss << in.rdbuf();
      const std::string text = ss.str();
      for (const std::regex& re : patterns) {
        for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
          // The set drops numbers that are found in several places or by several patterns.
          numbers.insert(static_cast<uint32_t>(std::stoul((*it)[1].str())));
        }
      }
    }
  }
  return numbers;
}

// Texts are freed before and after each test, so what one test loads cannot reach the next.
struct LoadedTexts : ::testing::Test {
  FakePlatform platform;
  void SetUp() override { FreeErrorTexts(); }
  void TearDown() override { FreeErrorTexts(); }
};

// The loader reads the assembled kte.kbc, and every number the program
// reports then has a text of its own, never the internal-error text.
TEST_F(LoadedTexts, EveryReportedNumberHasAText) {
  // No record, no built-in text: the internal-error text, then a line with
  // the number.
  const std::string zero = GetErrorText(0);
  // Cuts the text for 0 at its last newline, leaving the internal-error text without the line that
  // carries the number.
  const std::string internal = zero.substr(0, zero.rfind('\n'));
  RegisteredGame game(kGame);
  ASSERT_TRUE(game.assembled) << game.errors;
  ASSERT_EQ(LoadErrorTexts(), 0);
  EXPECT_TRUE(platform.errors.empty());
  // The loader's count must fit the slots it reads.
  EXPECT_LE(g_errorCount, ERROR_TEXT_SLOTS);

  std::set<uint32_t> numbers = ReportedNumbers();
  // The scan sees the numbers named in the brief of each subsystem.
  for (uint32_t n : {900050u, 900030u, 101230u, 100242u, 107010u, 104100u, 104120u, 108180u}) {
    EXPECT_TRUE(numbers.count(n)) << n << " not found in the sources under " << KESTREL_SOURCE_DIR;
  }
  for (uint32_t n : numbers) {
    std::string text = GetErrorText(n);
    // rfind with position 0 returns 0 only when the text starts with the internal-error text.
    EXPECT_NE(text.rfind(internal, 0), 0u) << "error " << n << " has no text: add one to tools/ktasm/error_texts.cpp";
    EXPECT_FALSE(text.empty()) << n;
  }
  // A number that no source reports does get the internal-error text, so the check above is able
  // to fail.
  EXPECT_EQ(std::string(GetErrorText(777777)).rfind(internal, 0), 0u);
}

TEST_F(LoadedTexts, TheGamesOwnTextWins) {
  RegisteredGame game(std::string("errtext 107010 \"mine\"\nerrtext 654321 \"only the game's\"\n") + kGame);
  ASSERT_TRUE(game.assembled) << game.errors;
  ASSERT_EQ(LoadErrorTexts(), 0);
  EXPECT_STREQ(GetErrorText(107010), "mine");
  EXPECT_STREQ(GetErrorText(654321), "only the game's");
  // 900050 still has a text of its own from the defaults, different from the text for 0.
  EXPECT_STRNE(GetErrorText(900050), GetErrorText(0));
}

TEST(KteFile, GameTextsFirstThenOneDefaultPerNumberLeftOut) {
  auto plain = Assembled(kGame);
  ASSERT_FALSE(plain.empty());
  std::map<uint32_t, int> seen;
  for (const auto& [n, text] : plain) {
    ++seen[n];
    EXPECT_FALSE(text.empty()) << n;
  }
  // No number appears twice in the file.
  for (const auto& [n, count] : seen) EXPECT_EQ(count, 1) << n;
  for (uint32_t n : {900050u, 900030u, 101230u, 100242u, 107010u, 108180u, 105000u}) EXPECT_EQ(seen[n], 1) << n;
  // The program's built-in texts are not repeated.
  for (uint32_t n : {100000u, 100010u, 104060u, 104100u, 104120u, 901040u}) EXPECT_EQ(seen.count(n), 0u) << n;

  auto given = Assembled(std::string("errtext 107010 \"mine\"\n") + kGame);
  // The same size shows that the game's 107010 replaces the default record instead of adding one.
  ASSERT_EQ(given.size(), plain.size());
  EXPECT_EQ(given[0], (std::pair<uint32_t, std::string>{107010, "mine"}));
  for (size_t i = 1; i < given.size(); ++i) EXPECT_NE(given[i].first, 107010u);

  auto none = Assembled(std::string("errtexts none\nerrtext 1 \"one\"\n") + kGame);
  // errtexts none drops every default, leaving only the game's own records.
  EXPECT_EQ(none, (std::vector<std::pair<uint32_t, std::string>>{{1, "one"}}));
}

TEST(KteFile, DefaultsOnlyFillTheSlotsTheProgramReads) {
  std::string source;
  // 250 game texts, each with its own number from 500000 up.
  for (int i = 0; i < 250; ++i) source += Numbered("errtext ", 500000 + i) + " \"t\"\n";
  auto records = Assembled(source + kGame);
  // The file stops at ERROR_TEXT_SLOTS records, so defaults fill only the slots the game's 250
  // leave free, and the game's texts keep their order at the front.
  ASSERT_EQ(records.size(), ERROR_TEXT_SLOTS);
  for (int i = 0; i < 250; ++i) EXPECT_EQ(records[static_cast<size_t>(i)].first, static_cast<uint32_t>(500000 + i));
}

TEST(KteFile, DumpKeepsEveryRecordWithOrWithoutDefaults) {
  // Covers the defaults alone, no defaults, and a game text that takes a default's number.
  for (const std::string& source : {std::string(kGame), "errtexts none\nerrtext 1 \"one\"\n" + std::string(kGame),
                                   "errtext 900050 \"x\"\n" + std::string(kGame)}) {
    ktasm::Result r = ktasm::AssembleText(source);
    ASSERT_TRUE(r.ok()) << r.ErrorText();
    std::string text = ktasm::DumpFiles(r.files);
    ktasm::Result again = ktasm::AssembleText(text);
    ASSERT_TRUE(again.ok()) << again.ErrorText();
    // The dumped text must assemble back to the same bytes for every file.
    EXPECT_EQ(again.files, r.files) << text;
  }
}

// The conversions of a text take the arguments its call sites pass: the
// formatted text shows every value and no conversion is left as written.
TEST_F(LoadedTexts, ConversionsFitTheArgumentsOfTheReport) {
  RegisteredGame game(kGame);
  ASSERT_TRUE(game.assembled) << game.errors;
  ASSERT_EQ(LoadErrorTexts(), 0);
  struct Case {
    uint32_t number;
    std::vector<ErrorArg> args;
    std::vector<std::string> shown;
  };
  // S and L wrap strings and long long values as report arguments.
  auto S = [](const char* s) { return MakeErrorArg(s); };
  auto L = [](long long v) { return MakeErrorArg(v); };
  const Case cases[] = {
      {101000, {S("lay"), S("blend"), L(-5), L(0), L(18)}, {"lay", "blend", "-5", "18"}},
      {101010, {S("wait"), S("frames"), L(-1), L(0)}, {"wait", "frames", "-1"}},
      {101020, {S("lay"), S("color"), L(0x1000000)}, {"lay", "color", "16777216"}},
      {101030, {S("lay"), S("color"), L(-1)}, {"lay", "color", "-1"}},
      {101210, {S("lay"), S("quad"), L(7), L(3)}, {"lay", "quad", "7", "3"}},
      {101220, {S("lay"), S("quad"), L(-2)}, {"lay", "quad", "-2"}},
      {101100, {MakeErrorArg(int32_t{4000000})}, {"4000000"}},
      {101600, {S("if"), S("if"), MakeErrorArg(64)}, {"if", "64"}},
      {101300, {S("return"), S("return"), S("call")}, {"return", "call"}},
      {101450, {S("strlen"), S("text")}, {"strlen", "text"}},
      {100240, {S("lay"), S("W0/x")}, {"lay", "W0/x"}},
      {102130, {S("taskstart"), S("gone.txt")}, {"taskstart", "gone.txt"}},
      {108180, {S("nowhere")}, {"nowhere"}},
      {100242, {S("W0/a b")}, {"W0/a b"}},
      {100230, {S("G1")}, {"G1"}},
      {900050, {}, {}},
      {107010, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    char out[ERROR_TEXT_MAX];
    FormatErrorArgs(out, sizeof out, GetErrorText(c.number), c.args);
    std::string text = out;
    // Any '%' left in the output counts as a conversion left as written, so these texts may not
    // show a literal percent sign.
    EXPECT_EQ(text.find('%'), std::string::npos) << text;
    for (const std::string& s : c.shown) EXPECT_NE(text.find(s), std::string::npos) << s << " in " << text;
  }
}

}  // namespace
