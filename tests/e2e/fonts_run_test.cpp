// The font commands in the real program: start-up lists the installed faces
// with the Windows face names, every slot starts on ＭＳ ゴシック, settings
// and measurements come back through the query, and the game ends itself
// with status 0 (shutdown frees what the fonts made; the sanitizer build
// checks for leaks here).
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "e2e_run.h"
#include "platform/text.h"
#include "support/test_platform.h"

namespace {

const char kFontGame[] = R"(config width=320 height=240 title="fonts" sound=0 threaded=0
var 1000 int global init 0 as v
var 1001 text global init "" as name
var 1002 text global init "" as failed
errtext 108180 "check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
  fontquery facecount=1, target=v
  if v < 2
    failed = "face count"
    goto (failed)
  end
  fontquery facename=1, target=name
  if name != "\x82\x6c\x82\x72\x20\x83\x53\x83\x56\x83\x62\x83\x4e"
    failed = "default face"
    goto (failed)
  end
  fontquery width=1, text="\x82\xa0\x82\xa2\x82\xa4ab", target=v
  if v != 80
    failed = "fixed-pitch width"
    goto (failed)
  end
  fontset slot=3, size=30
  fontquery size=1, target=v
  if v != 20
    failed = "slot 3 leaves the message text"
    goto (failed)
  end
  fontset slot=0, facename="\x82\x6c\x82\x72\x20\x82\x6f\x83\x53\x83\x56\x83\x62\x83\x4e", size=24
  fontquery width=1, text="iW", target=v
  if v > 48
    failed = "proportional width"
    goto (failed)
  end
  wait frames=2
  exit
)";

TEST(FontsRun, StartUpListsTheFacesAndTheFontCommandsAnswer) {
  PackedGame g(kFontGame);
  fs::path log = fs::path(g.dir.path) / "out.log";
  pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);
  EXPECT_EQ(WaitExit(pid), 0)
      << ReadRealFile(log.string()) << Cp932ToUtf8Lossy(ReadRealFile((g.game / "debuglog.txt").string()));
  EXPECT_EQ(ReadRealFile((g.game / "debuglog.txt").string()), "");
}

}  // namespace
