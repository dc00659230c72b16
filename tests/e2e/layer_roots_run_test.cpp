// A window's root layer under the layer commands of the real program: every
// path that names the root ("/", ":W0/", "/W0/" from the empty current path,
// "../" from a set), a load of a saved root image and a swap that renames
// the root take away the layers below it and keep the window drawing, frame
// after frame; the paths that name nothing leave the layers alone.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e_run.h"
#include "support/test_platform.h"

using namespace std::chrono_literals;

namespace {

struct RootCase {
  const char* name;    // for the failure text (no blanks: it becomes a label)
  const char* statements;  // what reaches (or misses) the root
  bool cleared;        // the layers below the root are gone
};

const RootCase kCases[] = {
    {"slash", "  layerdelete path=\"/\"\n", true},
    {"absolute_set", "  layerdelete path=\":W0/\"\n", true},
    {"up_to_the_set", "  layerdelete path=\"../W0/\"\n", true},
    {"from_the_empty_path", "  $128 = \"\"\n  layerdelete path=\"/W0/\"\n  $128 = \"W0\"\n", true},
    {"up_from_a_set", "  $128 = \"W0/s\"\n  layerdelete path=\"../\"\n  $128 = \"W0\"\n", true},
    {"load_into_the_root", "  loaddata dno=1, layer=\"/\", file=\"root\"\n", true},
    // These name the tree's root, which holds no layer of its own, or a
    // leaf W0 inside W0: nothing is deleted.
    {"absolute_empty", "  layerdelete path=\":/\"\n", false},
    {"up_from_the_root", "  layerdelete path=\"../\"\n", false},
    {"leaf_w0", "  layerdelete path=\"/W0\"\n", false},
    {"leaf_w0_from_the_empty_path", "  $128 = \"\"\n  layerdelete path=\"/W0\"\n  $128 = \"W0\"\n", false},
};

// One round: a red 10 x 10 layer at (50, 40) and a small set beside it are
// drawn, the case runs, two frames pass, and the window's frame (the root's
// pixels) and the root's children are checked; then a green layer must
// show, so the window still draws from its root.
std::string Round(const RootCase& c) {
  const std::string name = c.name;
  std::string s =
      "  layer path=\"a\", z=2, image=\"\", x=50, y=40\n"
      "  imageop path=\"a\", canvas=1, right=9, bottom=9\n"
      "  imageop path=\"a\", fill=1, level=0xFF0000\n"
      "  layer path=\"s/\", z=3, width=4, height=4\n"
      "  wait frames=2\n"
      "  layerquery path=\"/\", target=probe, pixel=1, atx=55, aty=45\n"
      "  if probe != 0xFF0000\n"
      "    failed = \"" + name + "_shows_the_layer\"\n"
      "    goto (failed)\n"
      "  end\n" +
      std::string(c.statements) +
      "  wait frames=2\n"
      "  layerquery path=\"/\", target=probe, count=1\n"
      "  if probe != " + (c.cleared ? "0" : "2") + "\n"
      "    failed = \"" + name + "_children\"\n"
      "    goto (failed)\n"
      "  end\n"
      "  layerquery path=\"/\", target=probe, pixel=1, atx=55, aty=45\n"
      "  if probe != " + (c.cleared ? "0" : "0xFF0000") + "\n"
      "    failed = \"" + name + "_frame_after_the_delete\"\n"
      "    goto (failed)\n"
      "  end\n"
      "  layer path=\"g\", z=9, image=\"\", x=60, y=40\n"
      "  imageop path=\"g\", canvas=1, right=9, bottom=9\n"
      "  imageop path=\"g\", fill=1, level=0x00FF00\n"
      "  wait frames=2\n"
      "  layerquery path=\"/\", target=probe, pixel=1, atx=65, aty=45\n"
      "  if probe != 0x00FF00\n"
      "    failed = \"" + name + "_draws_again\"\n"
      "    goto (failed)\n"
      "  end\n"
      "  layerdelete path=\"g\"\n";
  return s;
}

std::string RootGame() {
  std::string s =
      "config width=320 height=240 title=\"roots\" sound=0 threaded=0\n"
      "var 1000 int global init 0 as probe\n"
      "var 1001 text global init \"\" as failed\n"
      "var 128 text global\n"  // the current layer path
      "script 0 \"main.kas\" info=1\n"
      "label SYSTEM_START\n"
      // The saved root image for the load case: an empty frame.
      "  wait frames=2\n"
      "  savedata dno=1, layer=\"/\", file=\"root\"\n";
  for (const RootCase& c : kCases) s += Round(c);
  // A swap renames the root: the window still draws it, and a delete by its
  // new name keeps it too.
  s +=
      "  layer path=\"a\", z=2, image=\"\", x=50, y=40\n"
      "  imageop path=\"a\", canvas=1, right=9, bottom=9\n"
      "  imageop path=\"a\", fill=1, level=0xFF0000\n"
      "  imageop path=\"/\", second=\"a\", swap=1\n"
      "  wait frames=2\n"
      "  layerdelete path=\":a/\"\n"
      "  wait frames=2\n"
      "  $128 = \"a\"\n"
      "  layerquery path=\"/\", target=probe, count=1\n"
      "  if probe != 0\n"
      "    failed = \"swap_children\"\n"
      "    goto (failed)\n"
      "  end\n"
      "  layer path=\"g\", z=9, image=\"\", x=60, y=40\n"
      "  imageop path=\"g\", canvas=1, right=9, bottom=9\n"
      "  imageop path=\"g\", fill=1, level=0x00FF00\n"
      "  wait frames=2\n"
      "  layerquery path=\"/\", target=probe, pixel=1, atx=65, aty=45\n"
      "  if probe != 0x00FF00\n"
      "    failed = \"swap_draws_again\"\n"
      "    goto (failed)\n"
      "  end\n"
      "  exit code=0\n";
  return s;
}

}  // namespace

// Deleting the root used to free it while the window still drew from it:
// the next frame read freed memory and the program died of SIGSEGV.
TEST(LayerRootsRun, EveryPathToARootKeepsTheWindowDrawing) {
  PackedGame g(RootGame());
  const fs::path log = fs::path(g.dir.path) / "roots.log";
  const int code = WaitExit(Start({(g.game / "kestrel").string()}, g.game, log, g.runtime), 60s);
  const std::string debugLog = ReadRealFile((g.game / "debuglog.txt").string());
  EXPECT_EQ(code, 0) << ReadRealFile(log.string()) << debugLog;
  EXPECT_EQ(debugLog, "");
}
