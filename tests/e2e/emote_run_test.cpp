// E-mote and the graphics device through the real program under SDL's
// dummy video driver: without the driver modules nothing changes (command
// 94's E-mote answer 0, texture layers drawn by the CPU); with the test
// double's modules in the game folder the driver binds (answer 1) and the
// device set-up, which has no GL there, shows its box and the fall-back
// box, and the game runs on with CPU drawing.
#include <gtest/gtest.h>

#include <string>

#include "e2e_run.h"
#include "support/test_platform.h"

namespace {

// Checks command 94's E-mote answer and a texture layer's attachment, then
// ends with status 0; a wrong value stops it with a named error.
std::string Game(int emote) {
  return std::string(R"(config width=320 height=240 title="e2e" sound=0 threaded=0
var 1000 int global init 0 as probe
var 1001 text global init "" as failed
errtext 108180 "check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
  scriptlist p4=1, target=probe
  if probe != )") + std::to_string(emote) + R"(
    failed = "the E-mote answer"
    goto (failed)
  end
  layer path="canvas", z=1, image="", texture=1
  layerquery path="canvas", target=probe, attach=1
  if probe != 0
    failed = "a texture layer without device stays a CPU layer"
    goto (failed)
  end
  exit code=0
)";
}

// The double's modules beside the program.
void PutDouble(const PackedGame& g) {
  const fs::path stubs = BinFolder() / "stubs";
  for (const char* m : {"KTEmote.dll", "emotedriver.dll"}) fs::copy_file(stubs / m, g.game / m);
}

}  // namespace

TEST(EmoteRun, WithoutTheDriverNothingChanges) {
  PackedGame g(Game(0));
  const fs::path log = fs::path(g.dir.path) / "plain.log";
  const int code = WaitExit(Start({(g.game / "kestrel").string()}, g.game, log, g.runtime));
  const std::string out = ReadRealFile(log.string());
  EXPECT_EQ(code, 0) << out;
  EXPECT_EQ(out, "");
}

TEST(EmoteRun, WithTheDoubleAndNoGlTheDeviceFallsBack) {
  PackedGame g(Game(1));
  PutDouble(g);
  const fs::path log = fs::path(g.dir.path) / "double.log";
  const int code = WaitExit(Start({(g.game / "kestrel").string()}, g.game, log, g.runtime));
  const std::string out = ReadRealFile(log.string());
  EXPECT_EQ(code, 0) << out;
  // The device's box without caption (the program's name shows), then the
  // fall-back box with an empty caption, as the program prints boxes
  // without dialogs; nothing else.
  EXPECT_EQ(out,
            "[kestrel] [DX]オブジェクトを生成できませんでした。\n"
            "[] GPU描画が出来ませんでした。CPU描画に移行します。\n");
}
