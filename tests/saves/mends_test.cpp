// Faults the save code mends, each pinned: rewrites that meet a bad data
// number, files that cannot be replaced, names matched without case, group
// buffers, ranges on 64 bits, the folder chain, layers without pixels, the
// deflate bound, a failed slot dump, a missing variable argument, and layers
// packed from their own pixels.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/codecs.h"
#include "core/globals.h"
#include "core/settings.h"
#include "core/tree.h"
#include "gamedata/saves.h"
#include "layer/layer.h"
#include "platform/fs.h"
#include "save_game.h"
#include "script/loader.h"
#include "script/variables.h"
#include "snapshot.h"

using namespace savefile;

namespace {

Bytes WithU32(Bytes b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  return b;
}

// ( DNO = %u ) 不正なDNO番号を検出しました。 for a number, then the file.
std::string BadNumberBox(uint32_t d, const std::string& file) {
  std::string s = "( DNO = " + std::to_string(d);
  s += " ) \x95s\x90\xb3\x82\xc8\x44NO\x94\xd4\x8d\x86\x82\xf0\x8c\x9f\x8fo\x82\xb5\x82\xdc\x82\xb5\x82\xbd\x81\x42";
  return s + "\r\n\r\n[" + file + "]";
}

// Saves data number 2 to "ro" in a child process. Root opens any file for
// writing, so a child of root first gives the save folder to the unprivileged
// user 65534 and becomes that user; the files in the folder stay root's. The
// child reports what differed from a refused save (102140 naming `error`,
// the entry still pending) through a pipe: empty when nothing did.
std::string SavedAsAnotherUser(const SaveEnv& env, int error) {
  constexpr uid_t kNobody = 65534;
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "no pipe";
  const pid_t child = fork();
  if (child < 0) return "no child";
  if (child == 0) {
    close(pipeFds[0]);
    std::string wrong;
    if (geteuid() == 0 && (chown(env.folder.path.c_str(), kNobody, kNobody) != 0 || setgroups(0, nullptr) != 0 ||
                           setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0)) {
      wrong = "cannot become user 65534";
    } else if (access(env.folder.path.c_str(), W_OK | X_OK) != 0) {
      wrong = "the save folder is not writable for the saving user";
    } else {
      SaveGame g("var 1000 int global as x\n", "  savedata dno=2, var=x, file=\"ro\"\n");
      if (!g.Run()) wrong += "the game did not start; ";
      if (g.Errors() != std::vector<uint32_t>{102140}) wrong += "errors " + ::testing::PrintToString(g.Errors()) + "; ";
      const std::string text = g_errnoTexts[error] ? g_errnoTexts[error] : "?";
      if (g.game->fake.errors.empty() || g.game->fake.errors[0].message.find(text) == std::string::npos)
        wrong += "the report does not name " + text + "; ";
      if (PendingEntryCount() != 1) wrong += "the entry is no longer pending; ";
    }
    if (!wrong.empty() && write(pipeFds[1], wrong.data(), wrong.size()) < 0) _exit(2);
    _exit(0);
  }
  close(pipeFds[1]);
  std::string wrong;
  char buffer[256];
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) wrong.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    wrong += Numbered("; the child ended with status ", status);
  return wrong;
}

}  // namespace

TEST(SaveMends, ARewriteMeetingABadDataNumberWritesNothingAndNamesIt) {
  // The number is the record's u32 word: 0xFFFFFFFF is shown as such, not
  // as -1.
  for (uint32_t bad : {0u, 1025u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(bad);
    SaveEnv env;
    // Record 1 is named by the table; the record after it carries the bad
    // number, which only the rewrite's walk meets.
    Bytes file = Compose({{1, VariableEntry(1000, IntPayload({1}, {}))}, {2, VariableEntry(1000, IntPayload({2}, {}))}});
    file = WithU32(file, 4112 + 4 + U32(file, 4112 + 8) + 12, bad);
    file = WithU32(file, 16 + 4, 0);
    env.Write("w.sd", file);
    {
      SaveGame g("var 1000 int global as x\n", "  x = 9\n  savedata dno=1, var=x, file=\"w\"\n");
      ASSERT_TRUE(g.Run());
      EXPECT_EQ(g.Boxes(), std::vector<std::string>{BadNumberBox(bad, std::string(g_saveFolder) + "w.sd")});
      EXPECT_EQ(env.Read("w.sd"), file);
      EXPECT_EQ(PendingEntryCount(), 1u) << "the entry stays pending";
      EXPECT_EQ(env.Listing(), std::vector<std::string>{"w.sd"});
    }
    TearDownGameState();
  }
}

TEST(SaveMends, AFileThatCannotBeOpenedForUpdateIsNotReplaced) {
  // The folder is writable by the saving user, so a temporary file and a
  // rename could replace the save: only the save's own check keeps it.
  struct Case {
    const char* name;
    bool folder;
    int error;  // the errno the report names
  } cases[] = {{"read-only file", false, EACCES}, {"folder in its place", true, EISDIR}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveEnv env;
    const Bytes old = Compose({{1, VariableEntry(1000, IntPayload({1}, {}))}});
    if (c.folder) {
      ASSERT_EQ(mkdir(env.Path("ro.sd").c_str(), 0755), 0);
    } else {
      env.Write("ro.sd", old);
      ASSERT_EQ(chmod(env.Path("ro.sd").c_str(), 0444), 0);
    }
    const std::string wrong = SavedAsAnotherUser(env, c.error);
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(env.Listing(), std::vector<std::string>{"ro.sd"});
    if (!c.folder) {
      EXPECT_EQ(env.Read("ro.sd"), old);
    }
  }
}

TEST(SaveMends, AnExistingFileIsFoundWithoutRegardToCase) {
  SaveEnv env;
  ASSERT_EQ(mkdir(env.Path("SAVE").c_str(), 0755), 0);
  const Bytes old = Compose({{1, VariableEntry(1000, IntPayload({1}, {}))}});
  env.Write("SAVE/Data1.SD", old);
  snprintf(g_saveFolder, sizeof g_saveFolder, "%s\\save\\", EnginePathFromReal(env.folder.path).c_str());
  {
    SaveGame g("var 1000 int global as x\n", "  x = 4\n  savedata dno=2, var=x, file=\"data1\"\n");
    ASSERT_TRUE(g.Run());
    ASSERT_TRUE(g.Finished()) << ::testing::PrintToString(g.Errors());
  }
  EXPECT_EQ(env.Listing(), std::vector<std::string>{"SAVE"});
  EXPECT_EQ(env.Listing("SAVE"), std::vector<std::string>{"Data1.SD"});
  File f;
  ASSERT_EQ(Parse(env.Read("SAVE/Data1.SD"), f), "");
  EXPECT_EQ(f.count, 2u) << "appended to the file on disk, no second file made";
  TearDownGameState();
}

TEST(SaveMends, GroupBuffersHoldEverySubEntry) {
  // One int variable: its sub-entry needs 12 + 12 + bound(20) bytes, more
  // than the bound of the group's total. And 3,000 one-element variables.
  for (int members : {1, 3000}) {
    SCOPED_TRACE(members);
    SaveEnv env;
    std::string vars;
    for (int i = 0; i < members; ++i) vars += Numbered("var ", 1000 + i) + " int global group=4\n";
    {
      SaveGame g(vars, "  savedata dno=1, int4=1, file=\"grp\"\n");
      for (int i = 0; i < members; ++i) SetVarElementNumber(static_cast<uint32_t>(1000 + i), 0, i * 3 - 1);
      ASSERT_TRUE(g.Run());
      ASSERT_TRUE(g.Finished()) << ::testing::PrintToString(g.Errors());
    }
    File f;
    ASSERT_EQ(Parse(env.Read("grp.sd"), f), "");
    std::vector<SubEntry> subs;
    ASSERT_EQ(ParseGroup(f.records[0], subs), "");
    ASSERT_EQ(subs.size(), static_cast<size_t>(members));
    for (int i = 0; i < members; ++i) EXPECT_EQ(subs[static_cast<size_t>(i)].payload, IntPayload({i * 3 - 1}, {}));
    TearDownGameState();
  }
}

TEST(SaveMends, DataNumbersAndSlotsAreCheckedOnAll64Bits) {
  const char* cases[] = {
      "savedata dno=1024, var=x",
      "savedata dno=4294967301, var=x",
      "savedata dno=0, var=x",
      "savedata dno=1, var=x, slot=4294967301",
      "savedata dno=1, var=x, slot=500",
      "loaddata dno=4294967301, var=x, slot=0",
      "loaddata dno=1025, var=x, slot=0",
      "loaddata dno=1, var=x, slot=4294967301",
  };
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    SaveEnv env;
    {
      SaveGame g("var 1000 int global as x\n", std::string("  ") + c + "\n");
      ASSERT_TRUE(g.Run());
      EXPECT_EQ(g.Errors(), std::vector<uint32_t>{101000});
      EXPECT_EQ(PendingEntryCount(), 0u);
    }
    TearDownGameState();
  }
}

TEST(SaveMends, TheSaveFolderChainIsCreated) {
  for (uint32_t location : {1u, 2u, 3u}) {
    SCOPED_TRACE(location);
    SaveEnv env;
    const std::string data = env.Path("data"), docs = env.Path("docs");
    snprintf(g_appDataFolder, sizeof g_appDataFolder, "%s", EnginePathFromReal(data).c_str());
    snprintf(g_documentsFolder, sizeof g_documentsFolder, "%s", EnginePathFromReal(docs).c_str());
    const uint32_t savedLocation = g_saveLocation;
    g_saveLocation = location;
    BuildSaveFolder();
    {
      SaveGame g("var 1000 int global as x\n", "  savedata dno=1, var=x, file=\"chain\"\n");
      ASSERT_TRUE(g.Run());
      EXPECT_TRUE(g.Finished()) << ::testing::PrintToString(g.Errors());
    }
    std::string real;
    ASSERT_TRUE(ResolveEnginePath(std::string(g_saveFolder) + "chain.sd", real));
    EXPECT_EQ(real.rfind(location == 1 ? data : docs, 0), 0u) << real;
    struct stat st{};
    EXPECT_EQ(stat(real.c_str(), &st), 0) << real;
    if (location == 3) {
      EXPECT_NE(real.find("/My Games/"), std::string::npos) << real;
    }
    g_saveLocation = savedLocation;
    g_appDataFolder[0] = g_documentsFolder[0] = 0;
    TearDownGameState();
  }
}

TEST(SaveMends, ALayerWithoutPixelsSavesTransparentPixelsOfItsSize) {
  SaveEnv env;
  {
    SaveGame g("", "  savedata dno=1, layer=\"bare\", file=\"bare\"\n  loaddata file=\"bare\", dno=1, layer=\"bare\"\n");
    TreeNode* node = CreateTreeNode(g_layerRoot, "W0/bare", TREE_LEAF, 2);
    LayerRecord* r = GetLayerRecord(node);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->pixels, nullptr);
    ASSERT_TRUE(g.Run());
    ASSERT_TRUE(g.Finished()) << ::testing::PrintToString(g.Errors());
    const LayerRecord* now = g.tree.Record("W0/bare");
    ASSERT_NE(now, nullptr);
    ASSERT_NE(now->pixels, nullptr);
    EXPECT_EQ(now->width, 1);
    EXPECT_EQ(now->height, 1);
    EXPECT_EQ(memcmp(now->pixels, "\0\0\0\0", 4), 0);
  }
  TearDownGameState();
}

// A layer's entry is deflated straight from the layer's pixels, its stream
// gathered in pieces: the entry holds the whole stream whatever its length,
// and pixels that deflate does not make smaller are stored as they are
// (packed size = unpacked size). Each layer loads back as it was saved.
TEST(SaveMends, ALayerIsPackedFromItsOwnPixels) {
  struct Case {
    const char* name;
    int32_t width, height;
    bool stored;  // deflate cannot make it smaller
    uint8_t (*pixel)(size_t i, uint32_t random);
  } cases[] = {
      {"a few pixels", 3, 2, false, [](size_t i, uint32_t) { return static_cast<uint8_t>(i * 7 + 3); }},
      {"small noise: its zero head still packs", 256, 256, false,
       [](size_t, uint32_t r) { return static_cast<uint8_t>(r >> 24); }},
      {"noise: stored", 2048, 2048, true, [](size_t, uint32_t r) { return static_cast<uint8_t>(r >> 24); }},
      // About 8 MB packed: many pieces of the stream.
      {"a stream of many pieces", 2048, 2048, false,
       [](size_t i, uint32_t r) { return static_cast<uint8_t>((i & 3) == 3 ? 0xFF : (r >> 28) * 17); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SaveEnv env;
    {
      SaveGame g("", "  savedata dno=1, layer=\"pic\", file=\"pic\"\n"
                     "  layer path=\"back\", z=6, image=\"\", width=1, height=1\n"
                     "  loaddata file=\"pic\", dno=1, layer=\"back\"\n");
      LayerRecord* r = CreateBlankLayerImage("W0/pic", c.width, c.height, 5, 0);
      ASSERT_NE(r, nullptr);
      uint32_t random = 12345;
      const size_t bytes = static_cast<size_t>(c.width) * 4 * static_cast<size_t>(c.height);
      Bytes pixels(bytes);
      for (size_t i = 0; i < bytes; ++i) {
        random = random * 1103515245u + 12345u;
        pixels[i] = c.pixel(i, random);
      }
      memcpy(r->pixels, pixels.data(), bytes);
      ASSERT_TRUE(g.Run());
      ASSERT_TRUE(g.Finished()) << ::testing::PrintToString(g.Errors());
      File f;
      ASSERT_EQ(Parse(env.Read("pic.sd"), f), "");
      const Record* record = Find(f, 1);
      ASSERT_NE(record, nullptr);
      EXPECT_EQ(record->kind, 1);
      EXPECT_EQ(record->unpacked, 1688 + bytes);
      EXPECT_EQ(record->packed == record->unpacked, c.stored) << record->packed;
      EXPECT_EQ(Inflate(record->packedBytes, record->unpacked), LayerPayload(c.width, c.height, pixels));
      const LayerRecord* back = g.tree.Record("W0/back");
      ASSERT_NE(back, nullptr);
      ASSERT_EQ(back->width, c.width);
      ASSERT_EQ(back->height, c.height);
      EXPECT_EQ(memcmp(back->pixels, pixels.data(), bytes), 0);
    }
    TearDownGameState();
  }
}

TEST(SaveMends, TheDeflateBoundIsComputedIn64Bits) {
  // 12 x n / 10 for a layer payload of 400,000,000 bytes wraps in 32 bits.
  EXPECT_EQ(SaveCompressBound(400000000ull, false), 480000000ull);
  EXPECT_EQ(SaveCompressBound(4000000000ull, false), 4800000000ull);
}

TEST(SaveMends, AFailedSlotDumpKeepsThePreviousPendingDump) {
  SaveEnv env;
  FreePendingSaves(-1);
  ClearMemorySlots();
  g_memorySlots[0].buffer.assign(100, 1);
  g_memorySlots[0].length = 100;
  ASSERT_EQ(PackMemorySlots(), 0);
  const Bytes first = g_pendingEntries[SAVE_SLOT_DUMP - 1];
  ASSERT_FALSE(first.empty());
  g_memorySlots[1].buffer.assign(50, 2);
  g_memorySlots[1].length = 50;
  const ZlbCompressFn real = g_zlbCompress;
  g_zlbCompress = [](uint8_t*, uint32_t*, const uint8_t*, uint32_t, int32_t) -> int32_t { return -4; };
  FakePlatform fake;
  EXPECT_EQ(PackMemorySlots(), 0);
  g_zlbCompress = real;
  ASSERT_EQ(fake.boxes.size(), 1u);
  EXPECT_EQ(fake.boxes[0].text, "\x88\xb3\x8fk\x83G\x83\x89\x81[.");
  EXPECT_EQ(g_pendingEntries[SAVE_SLOT_DUMP - 1], first);
  FreePendingSaves(-1);
  ClearMemorySlots();
}

TEST(SaveMends, NoVariableArgumentBuildsAndRestoresNothing) {
  SaveEnv env;
  env.Write("v.sd", Compose({{1, VariableEntry(1000, IntPayload({5}, {}))}}));
  {
    SaveGame g("var 1000 int global as x\n", "  savedata dno=3\n  loaddata file=\"v\", dno=1\n");
    ASSERT_TRUE(g.Run());
    EXPECT_TRUE(g.Finished());
    EXPECT_TRUE(g.Errors().empty());
    EXPECT_EQ(PendingEntryCount(), 0u);
    EXPECT_EQ(g.game->Int(1000), 0);
  }
  TearDownGameState();
}
