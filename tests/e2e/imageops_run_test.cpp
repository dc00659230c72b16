// The image operations through the real program: a canvas layer built,
// changed and read back by the script, which stops with a named error at
// the first value that differs.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>

#include "e2e_run.h"
#include "support/test_platform.h"


namespace {

// The checks run in order and each one stores its query in probe first, so the first value that
// differs stops the run before any later operation. Only when every check holds does the script
// reach exit code=0. The trim sizes come from the alpha band: columns 3 to 9 give 7 and rows 2 to
// 5 give 4. Likewise, growing to right=15, bottom=11 gives the 16 x 12 canvas.
const char kCanvasGame[] = R"(config width=640 height=480 title="e2e" sound=0 threaded=0
var 1000 int global init 0 as probe
var 1001 text global init "" as failed
errtext 108180 "check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
  // A canvas of 16 x 12: the empty image grown by the canvas margins, filled
  // dark blue, with a white square at (4, 4)-(7, 7), then blurred.
  layer path="canvas", z=10, image="", x=300, y=200
  imageop path="canvas", canvas=1, right=15, bottom=11
  imageop path="canvas", fillcolor=1, level=0xFF102030
  imageop path="canvas", fill=1, level=0xFFFFFF, left=4, top=4, right=7, bottom=7
  imageop path="canvas", blur=1, level=1
  layerquery path="canvas", target=probe, pixel=1, atx=0, aty=0
  if probe != 0x102030
    failed = "blur keeps the flat corner"
    goto (failed)
  end
  layerquery path="canvas", target=probe, pixel=1, atx=4, aty=4
  if probe != 0x7A828C
    failed = "blur mixes the square's corner"
    goto (failed)
  end
  // Turned a quarter into a second layer: the centre columns are drawn.
  imageop path="canvas", second="turned", rotate=1, level=90
  layer path="turned", z=11, x=340, y=200
  layerquery path="turned", target=probe, pixel=1, atx=13, aty=0
  if probe != 0x102030
    failed = "rotation draws the centre columns"
    goto (failed)
  end
  layerquery path="turned", target=probe, pixel=1, atx=1, aty=0
  if probe != 0
    failed = "rotation clears the outer columns"
    goto (failed)
  end
  // Scaled to twice the size: the corner pixel stays.
  imageop path="canvas", second="zoomed", bicubic=1, width=32, height=24
  layer path="zoomed", z=12, x=380, y=200
  layerquery path="zoomed", target=probe, width=1
  if probe != 32
    failed = "scaled width"
    goto (failed)
  end
  layerquery path="zoomed", target=probe, pixel=1, atx=0, aty=0
  if probe != 0x102030
    failed = "scaled corner"
    goto (failed)
  end
  // A swirl and a mosaic keep the size; a band of alpha trims to 7 x 4.
  imageop path="canvas", second="swirled", swirl=1, level=900
  layer path="swirled", z=13, x=300, y=240
  imageop path="canvas", second="tiles", mosaic=1, level=4
  layer path="tiles", z=14, x=340, y=240
  layerquery path="tiles", target=probe, height=1
  if probe != 12
    failed = "mosaic size"
    goto (failed)
  end
  imageop path="canvas", second="cut", fillalpha=1, level=0
  imageop path="cut", fillalpha=1, level=255, left=3, top=2, right=9, bottom=5
  imageop path="cut", trim=1, level=15
  layerquery path="cut", target=probe, width=1
  if probe != 7
    failed = "trimmed width"
    goto (failed)
  end
  layerquery path="cut", target=probe, height=1
  if probe != 4
    failed = "trimmed height"
    goto (failed)
  end
  exit code=0
label idle
  wait frames=1
  goto idle
)";

}  // namespace

// The game ends itself, so this test sends no quit signal and only waits for the exit.
TEST(ImageOpsRun, CanvasChainChecksItsPixels) {
  PackedGame g(kCanvasGame);
  fs::path log = fs::path(g.dir.path) / "canvas.log";
  // Start returns the child's pid, which is handed straight to WaitExit. Its arguments are the
  // program, the game folder it runs in, the log for its output and the runtime folder.
  const int code = WaitExit(Start({(g.game / "kestrel").string()}, g.game, log, g.runtime));
  // The log is read only after the exit, so it holds everything the run wrote.
  const std::string out = ReadRealFile(log.string());
  EXPECT_EQ(code, 0) << out;
  // Any error report would land in this log, so a passing run must leave it empty, not just exit
  // with 0.
  EXPECT_EQ(out, "");
}

// The bundled demo, with the pictures ./run makes (ImageMagick), passes its
// checks, the canvas pixels among them, and reaches its idle loop without a
// report.
TEST(ImageOpsRun, DemoRunsWithAnEmptyLog) {
  // The packed demo, the runtime folder and the log all live under this folder for the length of
  // the test.
  TempFolder dir;
  const fs::path game = fs::path(dir.path) / "game";
  const std::string runtime = dir.path + "/run";
  // The runtime folder must exist before Start is given it.
  fs::create_directories(runtime);
  std::string why;
  // When PackDemo cannot build the demo, the test is skipped with its reason rather than failed.
  if (!PackDemo(dir.path, game, &why)) GTEST_SKIP() << why;
  const fs::path out = fs::path(dir.path) / "demo.log";
  const pid_t pid = Start({(game / "kestrel").string()}, game, out, runtime);
  // Both logs are printed on failure, because a script error shows only in debuglog.txt.
  ASSERT_TRUE(WaitRunning(pid, game)) << ReadRealFile(out.string())
                                      << ReadRealFile((game / "debuglog.txt").string());
  // The demo idles forever, so it is ended with SIGTERM, the quit request that must still give
  // status 0.
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(out.string());
  EXPECT_EQ(ReadRealFile(out.string()), "");
  EXPECT_EQ(ReadRealFile((game / "debuglog.txt").string()), "");
}
