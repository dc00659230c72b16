// The sound commands in assembled games: what the set-up command posts and
// in which order, its errors, deletion depth first, the query answers, and
// a new file on a playing node served by the running sound thread.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "cmd_game.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/pack.h"
#include "core/settings.h"
#include "core/tree.h"
#include "media/sound.h"
#include "script/runner.h"
#include "support/sound_tree.h"
#include "support/test_files.h"
#include "tools/ktpack/packwriter.h"

namespace {

std::string U32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
  return s;
}

// A PCM WAV of `frames` frames whose samples count up.
std::string Wav(uint16_t channels, uint32_t rate, uint16_t bits, uint32_t frames) {
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  std::string data;
  for (uint32_t i = 0; i < frames * channels; ++i) {
    if (bits == 8) {
      data.push_back(static_cast<char>(128 + (i % 50) - 25));
    } else {
      const int16_t v = static_cast<int16_t>((i % 2000) * 7 - 7000);
      data.push_back(static_cast<char>(v)), data.push_back(static_cast<char>(v >> 8));
    }
  }
  std::string fmt = std::string("\x01\x00", 2) + std::string(1, static_cast<char>(channels)) + std::string(1, '\0') +
                    U32(rate) + U32(rate * align) + std::string(1, static_cast<char>(align)) + std::string(1, '\0') +
                    std::string(1, static_cast<char>(bits)) + std::string(1, '\0');
  return "RIFF" + U32(static_cast<uint32_t>(4 + 8 + 16 + 8 + data.size())) + "WAVEfmt " + U32(16) + fmt + "data" +
         U32(static_cast<uint32_t>(data.size())) + data;
}

const std::string kVars =
    "errtext 101292 \"%s: group given a file\"\n"
    "var 1000 int global dims 40 as n\n"
    "var 1001 float global as fl\n"
    "var 1002 text global as t\n";

// The sound tree as start-up makes it, sound on; no sound thread unless a
// test starts one (posts are then left in the ring to read).
struct SoundGame {
  explicit SoundGame(const std::string& body, const std::map<std::string, std::string>& files = {}) {
    g_soundEnabled = 1;
    g_audioOpen = 1;
    g_soundThreadState.store(0xFF);
    g_soundRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
    g_soundRoot->data = calloc(1, sizeof(SoundChannel));
    AttachSoundChannel(CreateTreeNode(g_soundRoot, "S0", TREE_GROUP, 1));
    strcpy(g_soundPath, "S0");
    InitSoundCommandRing();
    for (const auto& [name, bytes] : files) folder.Write(name, bytes);
    game = std::make_unique<CmdGame>(kVars, body);
  }
  ~SoundGame() {
    FreeSoundTree(g_soundRoot);
    g_soundRoot = nullptr;
    g_audioOpen = 0;
    g_soundThreadState.store(0xFF);
  }
  // The posts waiting in the ring: code and parameter.
  std::vector<std::pair<int, int>> Ring() const {
    std::vector<std::pair<int, int>> out;
    for (int32_t i = g_soundRingRead.load(); i != g_soundRingWrite.load(); i = (i + 1) % SOUND_RING_SIZE)
      out.push_back({g_soundRingCommand[i], g_soundRingCommand[i] == SOUND_CMD_LOAD || g_soundRingCommand[i] == SOUND_CMD_STOP
                                                ? 0
                                                : g_soundRingParam[i]});
    return out;
  }
  // Sound files are read from the disk of the program folder, where the
  // locator knows their types by extension.
  ProgramFolder folder;
  FileReaderScope reader;
  std::unique_ptr<CmdGame> game;
};

}  // namespace

// What each argument set posts, in the ring's order: a property always
// after the LOAD of the same command and before its PLAY.
TEST(SoundGame, RingOrder) {
  using P = std::vector<std::pair<int, int>>;
  const struct Case {
    const char* body;
    P posts;
  } cases[] = {
      {"  soundsetup path=\"bgm\", file=\"a.wav\"", {{1, 0}}},
      {"  soundsetup path=\"bgm\", file=\"a.wav\", play=1, fade=300, level=200, plays=3, loopstart=100, end=900",
       {{1, 0}, {10, 100}, {8, 900}, {7, 3}, {6, 200}, {2, 300}}},
      {"  soundsetup path=\"bgm\", file=\"a.wav\", enabled=0, start=5, pan=100, frequency=300, sync=7, level=64",
       {{1, 0}, {5, 256}, {9, 5}, {11, 100}, {12, 300}, {13, 7}, {5, 64}}},
      {"  soundsetup path=\"bgm\", file=\"a.wav\", play=2, fade=50, pause=1", {{1, 0}, {4, 50}, {3, 1}}},
      {"  soundsetup path=\"bgm\", file=\"a.wav\", pause=7", {{1, 0}, {3, 0}}},
      {"  soundsetup path=\"bgm\", file=\"a.wav\", plays=0x100000002", {{1, 0}, {7, 2}}},
      {"  soundsetup path=\"bgm\", level=10", {}},  // a leaf without a file is not made
      {"  soundsetup path=\"grp/\", level=10", {{5, 10}}},
      {"  soundsetup path=\"bgm\", file=\"missing\", play=1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    SoundGame g(c.body, {{"a.wav", Wav(1, 8000, 16, 800)}});
    ASSERT_TRUE(g.game->started) << g.game->assembleErrors;
    g.game->Frames(1);
    EXPECT_EQ(g.Ring(), c.posts);
    EXPECT_EQ(g.game->Errors(), "");
  }
}

TEST(SoundGame, GroupWithAFileAndNamesOfOtherTypes) {
  {
    SoundGame g("  soundsetup path=\"grp/\", file=\"a.wav\"", {{"a.wav", Wav(1, 8000, 16, 80)}});
    g.game->Frames(1);
    EXPECT_TRUE(g.game->HasError(101292));
    EXPECT_TRUE(g.Ring().empty());
  }
  {
    // A name with another extension is not a sound name: looked up as
    // "pic.png.ogg" and "pic.png.wav", not found, nothing posted.
    SoundGame g("  soundsetup path=\"bgm\", file=\"pic.png\"", {{"pic.png", "\x89PNG\r\n\x1a\n"}});
    g.game->Frames(1);
    EXPECT_EQ(g.game->Errors(), "");
    EXPECT_TRUE(g.Ring().empty());
  }
}

// A pack entry carries its own type byte: a sound name whose entry is not
// of a sound type ends the game with 100030 and posts nothing, whether the
// name was given whole or found by the extension search; the same entry
// typed as Ogg loads.
TEST(SoundGame, PackEntryOfAnotherTypeIs100030) {
  const struct Case {
    const char* file;
    int32_t type;
    bool refused;
  } cases[] = {
      {"se.ogg", FILE_TYPE_PNG, true}, {"se", FILE_TYPE_PNG, true}, {"se.ogg", FILE_TYPE_KIM, true},
      {"se.ogg", FILE_TYPE_NONE, true}, {"se.ogg", FILE_TYPE_WAV, false}, {"se", FILE_TYPE_OGG, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " as type " << c.type);
    SoundGame g(std::string("  soundsetup path=\"bgm\", file=\"") + c.file + "\", play=1");
    PackWriterEntry entry;
    entry.name = "se.ogg";
    const std::string bytes = Wav(1, 8000, 16, 80);
    entry.data.assign(bytes.begin(), bytes.end());
    entry.typeCode = c.type;
    const std::vector<uint8_t> pack = BuildPack({entry}, PackWriterOptions{});
    g.folder.Write("data.kar", std::string(pack.begin(), pack.end()));
    ASSERT_EQ(LoadPackIndex(), 0);
    ASSERT_TRUE(g.game->started) << g.game->assembleErrors;
    // The extension search as a game's settings order it: Ogg, then WAV.
    g_soundExtPriority[0] = 1;
    g_soundExtPriority[1] = 2;
    g.game->Frames(1);
    ClearPackIndex();
    EXPECT_EQ(g.game->HasError(100030), c.refused) << g.game->Errors();
    if (c.refused) {
      EXPECT_TRUE(g.Ring().empty());
    } else {
      EXPECT_EQ(g.Ring(), (std::vector<std::pair<int, int>>{{SOUND_CMD_LOAD, 0}, {SOUND_CMD_PLAY, 0}}));
    }
  }
}

// A group is deleted children first, depth first; each node gets its STOP
// before it is detached.
TEST(SoundGame, DeleteGroupDepthFirst) {
  SoundGame g("  soundsetup path=\"g/\", level=100\n"
              "  soundsetup path=\"g/a\", file=\"a.wav\"\n"
              "  soundsetup path=\"g/sub/\", level=100\n"
              "  soundsetup path=\"g/sub/b\", file=\"a.wav\"\n"
              "  sounddelete path=\"g/\"",
              {{"a.wav", Wav(1, 8000, 16, 80)}});
  TreeNode* group = nullptr;
  g.game->Frames(1);
  group = FindTreeNode(g_soundRoot, "S0/g", 1);
  EXPECT_EQ(group, nullptr);
  std::vector<std::string> stops;
  for (int32_t i = g_soundRingRead.load(); i != g_soundRingWrite.load(); i = (i + 1) % SOUND_RING_SIZE)
    if (g_soundRingCommand[i] == SOUND_CMD_STOP) stops.push_back(g_soundRingNode[i]->name ? "named" : "freed");
  EXPECT_EQ(stops.size(), 4u);
  // The records stay: the STOPs still in the ring are served harmlessly.
  EXPECT_EQ(DrainSoundCommands(), 0);
}

// The queries: 1 to 7 answer alone, 8 to 22 the last given wins; a
// missing node answers 0, 0.0 or "" by the variable's type.
TEST(SoundGame, Queries) {
  const struct Case {
    const char* query;
    int64_t want;
  } cases[] = {
      {"source=1", 1},         {"enabled=1", 1},        {"playing=1", 0},       {"paused=1", 0},
      {"level=1", 77},         {"pan=1", 256},          {"frequency=1", 256},   {"kind=1", 2},
      {"start=1, end=1", 500}, {"loopstart=1", 0},      {"plays=1", 4},         {"played=1", 0},
      {"position=1", 0},       {"length=1", 500},       {"channels=1", 2},      {"bits=1", 16},
      {"rate=1", 8000},        {"format=1", 0},         {"left=1", 0},          {"right=1", 0},
      {"level=1, rate=1", 77}, {"rate=1, bits=1", 8000}, {"bits=1, rate=1", 8000}, {"source=1, rate=1", 1},
      {"end=1, start=1", 500},
  };
  // The play count is written by the command after its LOAD was served.
  std::string body = "  soundsetup path=\"bgm\", file=\"a.wav\"\n  page 0\n  soundsetup path=\"bgm\", plays=4\n";
  for (size_t i = 0; i < std::size(cases); ++i)
    body += "  soundquery path=\"bgm\", " + std::string(cases[i].query) + Numbered(", target=n[", i) + "]\n";
  body += "  n[39] = 5\n  fl = 2.5\n  t = \"x\"\n";
  body += "  soundquery path=\"nothing\", level=1, target=n[39]\n";
  body += "  soundquery path=\"nothing\", level=1, target=fl\n";
  body += "  soundquery path=\"nothing\", file=1, target=t\n";
  SoundGame g(body, {{"a.wav", Wav(2, 8000, 16, 4000)}});
  ASSERT_TRUE(g.game->started) << g.game->assembleErrors;
  g.game->Frames(1);
  ASSERT_EQ(DrainSoundCommands(), 0);
  TreeNode* node = FindTreeNode(g_soundRoot, "S0/bgm", 0);
  ASSERT_NE(node, nullptr);
  SoundChannel* c = ChannelOf(node);
  ASSERT_EQ(c->state.load(), SOUND_LOADED);
  c->volume = 77;
  c->endMs = 500;
  g.game->Frames(1);
  EXPECT_EQ(g.game->Errors(), "");
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(g.game->Int(1000, i), cases[i].want) << cases[i].query;
  EXPECT_EQ(g.game->Int(1000, 39), 0);
  EXPECT_EQ(g.game->Float(1001), 0.0);
  EXPECT_EQ(g.game->Text(1002), "");
}

// The level at the play cursor: the first or second sample of the frame,
// 8-bit as x - 128, mono answering its one sample for both; -1 without a
// buffer.
TEST(SoundGame, LevelAtThePlayCursor) {
  const struct Case {
    uint16_t channels, bits;
    int64_t left, right;
  } cases[] = {{1, 16, 7000, 7000}, {2, 16, 7000, 6993}, {1, 8, 25, 25}, {2, 8, 25, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels << "x" << c.bits);
    SoundGame g("  soundquery path=\"bgm\", left=1, target=n[0]\n"
                "  soundsetup path=\"bgm\", file=\"a.wav\"\n  page 0\n"
                "  soundsetup path=\"bgm\", play=1\n  page 0\n"
                "  soundquery path=\"bgm\", left=1, target=n[1]\n"
                "  soundquery path=\"bgm\", right=1, target=n[2]\n"
                "  soundsetup path=\"grp/\", level=10\n"
                "  soundquery path=\"grp/\", right=1, target=n[3]\n",
                {{"a.wav", Wav(c.channels, 8000, c.bits, 8000)}});
    ASSERT_TRUE(g.game->started) << g.game->assembleErrors;
    for (int i = 0; i < 2; ++i) {
      g.game->Frames(1);
      ASSERT_EQ(DrainSoundCommands(), 0);
    }
    g.game->Frames(1);
    EXPECT_EQ(g.game->Int(1000, 0), 0);  // no node yet: the element is set to 0
    EXPECT_EQ(g.game->Int(1000, 1), c.left);
    EXPECT_EQ(g.game->Int(1000, 2), c.right);
    EXPECT_EQ(g.game->Int(1000, 3), -1);  // a group: no buffer
  }
}

// A text answer into a number variable is the variable's type error.
TEST(SoundGame, TextAnswerIntoANumber) {
  SoundGame g("  soundsetup path=\"bgm\", file=\"a.wav\"\n  page 0\n  soundquery path=\"bgm\", file=1, target=n\n",
              {{"a.wav", Wav(1, 8000, 16, 80)}});
  g.game->Frames(1);
  ASSERT_EQ(DrainSoundCommands(), 0);
  g.game->Frames(1);
  EXPECT_TRUE(g.game->HasError(101140));
}

// With sound off the set-up command does nothing; queries still answer.
TEST(SoundGame, SoundOff) {
  SoundGame g("  n = 3\n  soundsetup path=\"bgm\", file=\"a.wav\", play=1\n  soundquery path=\"bgm\", level=1, target=n\n",
              {{"a.wav", Wav(1, 8000, 16, 80)}});
  g_soundEnabled = 0;
  g.game->Frames(1);
  EXPECT_TRUE(g.Ring().empty());
  EXPECT_EQ(FindTreeNode(g_soundRoot, "S0/bgm", 0), nullptr);
  EXPECT_EQ(g.game->Int(1000), 0);
  g_soundEnabled = 1;
}

// With the sound thread running: a new file on a playing node stops it,
// waits for the stop, loads and returns only after the LOAD was served.
TEST(SoundGame, NewFileOnAPlayingNode) {
  SoundGame g("  soundsetup path=\"bgm\", file=\"a.wav\", play=1\n  page 0\n"
              "  soundsetup path=\"bgm\", file=\"b.wav\"\n  soundquery path=\"bgm\", rate=1, target=n\n",
              {{"a.wav", Wav(1, 8000, 16, 8000)}, {"b.wav", Wav(1, 11025, 16, 8000)}});
  ASSERT_TRUE(g.game->started) << g.game->assembleErrors;
  g_locksReady.store(1);
  StartSoundThread();
  g.game->Frames(1);
  TreeNode* node = FindTreeNode(g_soundRoot, "S0/bgm", 0);
  ASSERT_NE(node, nullptr);
  EXPECT_GE(ChannelOf(node)->state.load(), SOUND_FADING_IN);
  g.game->Frames(1);
  EXPECT_EQ(ChannelOf(node)->state.load(), SOUND_LOADED);
  EXPECT_EQ(g.game->Int(1000), 11025);
  g_quit.store(1);
  StopSoundThread();
  g_locksReady.store(0);
  g_quit.store(0);
}

// A waited set-up answers its queries with the sound it loaded, also in
// the frame right after start-up started the sound thread (before that
// thread first ran): the LOAD and the PLAY are served before the command
// goes on. Repeated, for ThreadSanitizer as well.
TEST(SoundGame, WaitedSetUpRightAfterTheThreadStarts) {
  const std::string body =
      "  soundsetup path=\"bgm\", file=\"a.wav\", play=1\n"
      "  soundquery path=\"bgm\", length=1, target=n[0]\n"
      "  soundquery path=\"bgm\", channels=1, target=n[1]\n"
      "  soundquery path=\"bgm\", bits=1, target=n[2]\n"
      "  soundquery path=\"bgm\", rate=1, target=n[3]\n"
      "  soundquery path=\"bgm\", playing=1, target=n[4]\n";
  for (int run = 0; run < 25; ++run) {
    SCOPED_TRACE(run);
    SoundGame g(body, {{"a.wav", Wav(2, 11025, 16, 11025)}});
    ASSERT_TRUE(g.game->started) << g.game->assembleErrors;
    g_locksReady.store(1);
    StartSoundThread();
    g.game->Frames(1);
    EXPECT_EQ(g.game->Int(1000, 0), 1000);
    EXPECT_EQ(g.game->Int(1000, 1), 2);
    EXPECT_EQ(g.game->Int(1000, 2), 16);
    EXPECT_EQ(g.game->Int(1000, 3), 11025);
    EXPECT_EQ(g.game->Int(1000, 4), 1);
    EXPECT_EQ(g.game->Errors(), "");
    g_quit.store(1);
    StopSoundThread();
    g_locksReady.store(0);
    g_quit.store(0);
  }
}
