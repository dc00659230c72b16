// The command reference (docs/commands.md) against the command definitions
// the assembler uses: every command and every named argument has words, the
// committed reference is what the generator makes from the two files, and
// the generator names each kind of gap (a fixture per case).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/test_platform.h"
#include "tools/ktasm/ktasm.h"
#include "tools/ktdoc/commanddoc.h"

namespace {

// Puts a newline after each problem so a failing expectation prints one gap per line; an empty
// vector gives an empty string.
std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

// Reads a path relative to the source root named by KESTREL_SOURCE_DIR, so
// Source("docs/commands.md") reads KESTREL_SOURCE_DIR + "/docs/commands.md".
std::string Source(const char* relative) { return ReadRealFile(std::string(KESTREL_SOURCE_DIR) + "/" + relative); }

TEST(CommandReference, DescribesEveryCommandAndArgument) {
  const std::string descriptions = Source("tools/ktasm/commands.desc");
  // An empty read stops the test here, before BuildCommandReference reports a gap for every
  // command.
  ASSERT_FALSE(descriptions.empty());
  std::vector<std::string> problems;
  // Only the problem list matters here; the built reference text is dropped and is compared in the
  // next test.
  ktdoc::BuildCommandReference(ktasm::DefaultCommandDefinitions(), descriptions, problems);
  EXPECT_TRUE(problems.empty()) << "tools/ktasm/commands.desc lacks or has too much:\n" << Joined(problems);
}

TEST(CommandReference, TheCommittedReferenceIsUpToDate) {
  std::vector<std::string> problems;
  const std::string made =
      ktdoc::BuildCommandReference(ktasm::DefaultCommandDefinitions(), Source("tools/ktasm/commands.desc"), problems);
  // Compared with == rather than EXPECT_EQ, so a mismatch prints the command that writes the file
  // again instead of both whole documents.
  EXPECT_TRUE(made == Source("docs/commands.md"))
      << "docs/commands.md is not what tools/ktasm/commands.ktd and commands.desc make; write it again with\n"
         "  build/bin/ktdoc tools/ktasm/commands.ktd tools/ktasm/commands.desc docs/commands.md";
}

TEST(CommandReference, NamesEveryGap) {
  // Definitions give a number, a name and typed arguments; here x is id 1, the array pos[2] takes
  // ids 2 and 3, and _ takes id 4.
  const std::string definitions = "0 nop\n1 move path:t x:n:12 pos[2]:n _:n\n";
  // Each command needs a "## number name" heading, a sentence, an Example block, and one table row
  // per named argument.
  const std::string described = "## 0 nop\nNothing.\n\n## 1 move\nMoves.\nExample:\n    move path=\"a\", x=1\n"
                                "| path | none | a path | The thing. |\n| x | 0 | | Across. |\n"
                                "| pos[2] | 0 | any | Two places. |\n";
  struct Case {
    const char* what;
    std::string definitions, descriptions;
    // An empty string marks the complete case, whose generated text is checked as well.
    const char* problem;  // "" for none
  };
  // The first case is the complete pair; every other case changes one side in one way and expects
  // one named gap.
  const Case cases[] = {
      {"complete", definitions, described, ""},
      {"an argument added to the definitions", definitions + "2 stop now:n\n",
       described + "## 2 stop\nStops.\nExample:\n    stop\n", "2 stop: the argument 'now' has no description"},
      {"a command added to the definitions", definitions + "2 stop\n", described, "2 stop: no description"},
      {"a described argument the definitions lack", "0 nop\n1 move path:t pos[2]:n _:n\n", described,
       "1 move: 'x' is not an argument of the command"},
      {"a renamed command", "0 nop\n1 shift path:t x:n:12 pos[2]:n _:n\n", described,
       "the definitions name command 1 'shift'"},
      {"a command without an example", definitions,
       "## 0 nop\nNothing.\n\n## 1 move\nMoves.\n| path | none | a path | The thing. |\n| x | 0 | | Across. |\n"
       "| pos[2] | 0 | any | Two places. |\n",
       "1 move: no example"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> problems;
    const std::string made = ktdoc::BuildCommandReference(c.definitions, c.descriptions, problems);
    if (c.problem[0] == 0) {
      EXPECT_TRUE(problems.empty()) << c.what << ":\n" << Joined(problems);
      // The checked range and the grouped ids reach the reference.
      EXPECT_NE(made.find("| `x` | 1 | number | 0 | Checked on every call: 0 to 256;"), std::string::npos) << made;
      // Array elements share one row, with their names and ids given as ranges: pos[2] becomes
      // pos1-pos2 with ids 2-3.
      EXPECT_NE(made.find("| `pos1`-`pos2` | 2-3 | number |"), std::string::npos) << made;
      EXPECT_NE(made.find("Ids 4 have no name"), std::string::npos) << made;
      continue;
    }
    // The expected problem only has to appear somewhere in the joined list; other problems in the
    // same case are not rejected.
    EXPECT_NE(Joined(problems).find(c.problem), std::string::npos) << c.what << ":\n" << Joined(problems);
  }
}

}  // namespace
