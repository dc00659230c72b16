// Shipping a game: `cmake --install` puts the program with its modules, the
// authoring tools and the packager under a prefix; the sample game is built
// with the installed tools, packed by the installed packager, unpacked
// elsewhere like a player would, and started by its launcher from another
// folder on a private X server: its title screen shows (its PNG pictures
// need the modules the program finds beside itself). The launcher adds the
// game to the desktop's menu with the folder's paths. SIGTERM ends it with
// status 0 and no debug log.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <string>

#include "e2e_run.h"
#include "platform/text.h"

// Xlib last: its macros (None, Bool, Status) collide with names in gtest.
#include <X11/Xlib.h>

#include "support/x11_probe.h"
#undef None
#undef Bool
#undef Status

namespace {

const std::string kTitle = "\xE7\x81\xAF\xE5\x8F\xB0\xE3\x81\xAE\xE5\xA4\x9C";  // 灯台の夜

// Runs a program to its end; its exit code (the log says why it failed).
int RunToEnd(const std::vector<std::string>& args, const fs::path& dir, const fs::path& log) {
  return WaitExit(Start(args, dir, log, dir.string()));
}

// The folder below `prefix` that holds the installed program.
fs::path InstalledRuntime(const fs::path& prefix) {
  for (const auto& e : fs::recursive_directory_iterator(prefix)) {
    if (e.path().filename() == "kestrel" && e.path().parent_path().filename() == "kestrel") return e.path().parent_path();
  }
  return {};
}

}  // namespace

TEST(PackageGame, InstallsPacksAndStartsTheSampleUnpacked) {
  TempFolder dir;
  const fs::path root = dir.path, log = root / "steps.log";
  const fs::path prefix = root / "prefix";
  ASSERT_EQ(RunToEnd({"/usr/bin/env", "cmake", "--install", BinFolder().parent_path().string(), "--prefix", prefix.string()},
                root, log),
            0)
      << ReadRealFile(log.string());

  // What the install puts where.
  for (const char* tool : {"ktasm", "ktpack", "ktcom", "kestrel-package-game"}) {
    EXPECT_TRUE(fs::exists(prefix / "bin" / tool)) << tool;
  }
  const fs::path runtime = InstalledRuntime(prefix);
  ASSERT_FALSE(runtime.empty()) << "no installed program below " << prefix;
  for (const char* module : {"KTZLB.DLL", "KTPNG.DLL", "KTSNP.DLL", "KTWBP.DLL", "OgvLib.dll"}) {
    EXPECT_TRUE(fs::exists(runtime / module)) << module;
  }
  EXPECT_FALSE(fs::exists(prefix / "bin" / "kestrel")) << "the program belongs beside its modules, not on the path";

  // The sample, built with the installed tools, then packed.
  const fs::path docs = prefix / "share" / "doc" / "kestrel";
  ASSERT_EQ(RunToEnd({"/bin/bash", (docs / "examples" / "sample" / "build.sh").string(), (prefix / "bin").string(),
                 (root / "sample").string()},
                root, log),
            0)
      << ReadRealFile(log.string());
  ASSERT_EQ(RunToEnd({(prefix / "bin" / "kestrel-package-game").string(), "--name", "lighthouse", "--title", kTitle,
                 (root / "sample").string(), (root / "out").string()},
                root, log),
            0)
      << ReadRealFile(log.string());

  // Unpacked by the player elsewhere.
  const fs::path player = root / "player";
  fs::create_directories(player);
  ASSERT_EQ(RunToEnd({"/usr/bin/env", "tar", "-xzf", (root / "out" / "lighthouse.tar.gz").string(), "-C", player.string()},
                root, log),
            0)
      << ReadRealFile(log.string());
  const fs::path game = player / "lighthouse";
  for (const char* file : {"lighthouse", "lighthouse.desktop", "lighthouse.png", "kestrel", "KTPNG.DLL", "OgvLib.dll",
                           "data.kar", "star.ogv"}) {
    EXPECT_TRUE(fs::exists(game / file)) << file;
  }
  const std::string entry = ReadRealFile((game / "lighthouse.desktop").string());
  EXPECT_NE(entry.find("Name=" + kTitle + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Icon=lighthouse\n"), std::string::npos) << entry;

  // The launcher adds the game to the desktop's menu with the folder's paths.
  const fs::path data = root / "xdg";
  ASSERT_EQ(RunToEnd({"/usr/bin/env", "XDG_DATA_HOME=" + data.string(), (game / "lighthouse").string(),
                 "--install-desktop-entry"},
                root, log),
            0)
      << ReadRealFile(log.string());
  const std::string installed = ReadRealFile((data / "applications" / "lighthouse.desktop").string());
  EXPECT_NE(installed.find("Exec=\"" + (game / "lighthouse").string() + "\"\n"), std::string::npos) << installed;
  EXPECT_NE(installed.find("Icon=" + (game / "lighthouse.png").string() + "\n"), std::string::npos) << installed;

  // Started by its launcher from another folder: the title screen shows.
  XServer x;
  if (x.display.empty()) GTEST_SKIP() << "Xvfb is not installed";
  const fs::path out = root / "game.log";
  const pid_t pid = Start({(game / "lighthouse").string()}, root, out, root.string(), x.display);
  XConnection c(x.display);
  ASSERT_NE(c.d, nullptr);
  Window w = 0;
  ASSERT_TRUE(WaitFor([&] { return (w = FindTitled(c.d, DefaultRootWindow(c.d), kTitle + " - kestrel sample")) != 0; }))
      << ReadRealFile(out.string());
  // The start button (a PNG) below the 19 rows of the menu bar.
  EXPECT_TRUE(WaitFor([&] { return PixelOf(c.d, w, 226, 19 + 270) == 0x2C4A7A; }))
      << std::hex << PixelOf(c.d, w, 226, 19 + 270) << ReadRealFile(out.string());
  kill(pid, SIGTERM);
  EXPECT_EQ(WaitExit(pid), 0) << ReadRealFile(out.string());
  EXPECT_FALSE(fs::exists(game / "debuglog.txt")) << Cp932ToUtf8Lossy(ReadRealFile((game / "debuglog.txt").string()));
}
