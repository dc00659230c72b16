// A one-character typo in development mode: `kestrel` starts the compiler
// stand-in on a source whose line the lexer cannot finish, and the run must
// end with the compiler's "file(line): message" report instead of the
// compiler (and kestrel waiting for it) spinning forever. Each run is
// bounded (devmode_run.h); a run that times out fails the case.
#include <gtest/gtest.h>

#include <string>

#include "devmode_run.h"
#include "support/test_platform.h"

namespace {

// The rest of the game after the typo on line 1.
const char kGameAfterTypo[] = R"(
script 0
label SYSTEM_START
  wait frames=1
)";

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(DevModeTypo, CompilerReportsTheLineInsteadOfHanging) {
  const char* typos[] = {
      "var 1000 int global \"",
      "var 1000 int global init \"",
      "var 0 int global $65536",
      "var 0 int global key 0x",
  };
  for (const char* typo : typos) {
    SCOPED_TRACE(typo);
    TempFolder game;
    InstallDevModeGame(game.path, std::string(typo) + kGameAfterTypo);
    DevModeRun run = RunDevModeGame(game.path);
    ASSERT_TRUE(run.finished) << "kestrel did not end (the compiler hung)\n" << run.output << run.log;
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_TRUE(Has(run.output, "main.kas(1): ")) << run.output;
    EXPECT_TRUE(Has(run.log, "error main.kas(1): ")) << run.log;
    // The compiler has shown its message; the engine adds none.
    EXPECT_FALSE(Has(run.output, "[")) << run.output;
  }
}

}  // namespace
