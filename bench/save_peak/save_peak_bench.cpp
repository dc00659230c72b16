// The peak memory of the real program saving a layer of 2 GiB (8192 x
// 65534, filled by the script) into a save file, against the same program
// that makes the layer and does not save it: the save's peak resident size
// over the anchor's, and over the layer's own size. The runs are
// interleaved, `rounds` of each (each peak is the process's own, from its
// rusage); each figure is the largest of its runs.
//   bench_save_peak [rounds=2]
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/result.h"
#include "e2e_run.h"

namespace {

constexpr int kWidth = 8192, kHeight = 65534;
constexpr double kLayerBytes = double(kWidth) * 4 * kHeight;

std::string Game(bool save) {
  return std::string(R"(config width=320 height=240 title="peak" sound=0 threaded=0
script 0 "main.kas" info=1
label SYSTEM_START
  layer path="big", z=1, image="", width=8192, height=65534, color=3368601
)") + (save ? "  savedata dno=1, layer=\"big\", file=\"big\"\n" : "") + "  exit\n";
}

// Runs the game to its end; its peak resident size in bytes, -1 when it
// failed.
double PeakOf(const PackedGame& g) {
  const fs::path log = fs::path(g.dir.path) / "run.log";
  const pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "bench_save_peak: the game failed:\n%s\n", ReadRealFile(log.string()).c_str());
    return -1;
  }
  return double(usage.ru_maxrss) * 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 2;
  PackedGame anchorGame(Game(false)), saveGame(Game(true));
  double anchor = 0, save = 0;
  for (int r = 0; r < rounds; ++r) {
    fs::remove_all(saveGame.game / "save");
    const double a = PeakOf(anchorGame), s = PeakOf(saveGame);
    if (a < 0 || s < 0) return 1;
    anchor = std::max(anchor, a);
    save = std::max(save, s);
    if (!fs::exists(saveGame.game / "save" / "big.sd")) {
      fprintf(stderr, "bench_save_peak: no save file\n");
      return 1;
    }
  }
  const double mb = 1024.0 * 1024.0;
  printf("layer %d x %d: %.0f MB; save file %.1f MB\n", kWidth, kHeight, kLayerBytes / mb,
         double(fs::file_size(saveGame.game / "save" / "big.sd")) / mb);
  PrintResult("save of a 2 GiB layer: peak resident size / the layer's own size", save / mb, "MB", "layer",
              kLayerBytes / mb, save / kLayerBytes, "<= 1.5");
  PrintResult("save of a 2 GiB layer: peak resident size / the same game without the save", save / mb, "MB",
              "no save", anchor / mb, save / anchor, "<= 1.5");
  return 0;
}
