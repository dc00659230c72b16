// The ring and the tick: the posting protocol, the drain's rules, the
// error messages that end the game (from the text table and from real
// failures end to end), the suspension rule, the waits and the schedule.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "core/errors.h"
#include "core/globals.h"
#include "media/cmd_sound.h"
#include "platform/audio.h"
#include "platform/text.h"
#include "script/runner.h"
#include "sound_fixture.h"
#include "tools/ktsynth/synth.h"

namespace {

std::vector<std::pair<int32_t, int32_t>> g_served;  // slot, param
int32_t g_holdOnce = -1;

int32_t Record(int32_t slot) {
  if (slot == g_holdOnce) {
    g_holdOnce = -1;
    return 0;
  }
  g_served.push_back({slot, g_soundRingParam[slot]});
  return 1;
}
int32_t Fail(int32_t) { return -1030; }

std::string Cp(const char* utf8) { return Utf8ToCp932Lossy(utf8); }

}  // namespace

// One table of ring situations, each a sequence of posts and ticks and
// what the handlers saw.
TEST(SoundRing, PostingAndDraining) {
  SoundFixture f;
  TreeNode* node = f.Node("S0/a");
  g_soundCommandHandlers[SOUND_CMD_SYNC] = Record;
  g_soundCommandHandlers[SOUND_CMD_PAN] = Fail;

  // Wrap: 1000 served, then 100 more across the end of the ring, in order.
  g_served.clear();
  for (int32_t i = 0; i < 1000; ++i) f.Post(node, SOUND_CMD_SYNC, i);
  ASSERT_EQ(DrainSoundCommands(), 0);
  for (int32_t i = 0; i < 100; ++i) f.Post(node, SOUND_CMD_SYNC, 1000 + i);
  ASSERT_EQ(DrainSoundCommands(), 0);
  ASSERT_EQ(g_served.size(), 1100u);
  for (int32_t i = 0; i < 1100; ++i) ASSERT_EQ(g_served[i].second, i);
  EXPECT_EQ(g_served.back().first, 1099 % 1024);
  EXPECT_EQ(g_soundRingRead.load(), 1100 % 1024);

  // A slot without a node is done without a handler.
  g_served.clear();
  const int32_t nullSlot = PostSoundCommand(nullptr, SOUND_CMD_SYNC, 5, nullptr);
  ASSERT_EQ(DrainSoundCommands(), 0);
  EXPECT_TRUE(g_served.empty());
  EXPECT_EQ(g_soundRingDone[nullSlot].load(), 1u);

  // A result of 0 holds the slot and those behind it until the next drain.
  const int32_t held = f.Post(node, SOUND_CMD_SYNC, 7);
  const int32_t behind = f.Post(node, SOUND_CMD_SYNC, 8);
  g_holdOnce = held;
  ASSERT_EQ(DrainSoundCommands(), 0);
  EXPECT_TRUE(g_served.empty());
  EXPECT_EQ(g_soundRingDone[held].load(), 0u);
  EXPECT_EQ(g_soundRingDone[behind].load(), 0u);
  ASSERT_EQ(DrainSoundCommands(), 0);
  EXPECT_EQ(g_served.size(), 2u);
  EXPECT_EQ(g_soundRingDone[behind].load(), 1u);

  // A negative result stops the drain; the slot stays unserved; the tick
  // shows the message and sets the quit flag.
  const int32_t failing = f.Post(node, SOUND_CMD_PAN, 1);
  f.Post(node, SOUND_CMD_SYNC, 9);
  g_served.clear();
  EXPECT_EQ(RunSoundTick(), -1030);
  EXPECT_TRUE(g_served.empty());
  EXPECT_EQ(g_soundRingDone[failing].load(), 0u);
  EXPECT_EQ(g_soundRingRead.load(), failing);
  EXPECT_EQ(g_quit.load(), 1);
  ASSERT_EQ(f.fake.boxes.size(), 1u);
  EXPECT_EQ(f.fake.boxes[0].caption, "DEBUG Message");
  // A fatal report's box: it stays while the program quits.
  EXPECT_EQ(f.fake.boxes[0].flags, static_cast<uint32_t>(MB_FLAG_OK | MB_FLAG_FATAL));
  EXPECT_NE(f.fake.boxes[0].text.find("1030"), std::string::npos);
  EXPECT_EQ(f.fake.boxes[0].text.find("-1030"), std::string::npos);
  InstallSoundHandlers();
}

// The 1024th unserved post would make a full ring look empty and lose the
// 1023 queued: it is refused with 110200 instead, and they are all served.
TEST(SoundRing, FullRingRefusesThePostNotTheQueue) {
  SoundFixture f;
  TreeNode* node = f.Node("S0/a");
  g_soundCommandHandlers[SOUND_CMD_SYNC] = Record;
  g_served.clear();
  for (int32_t i = 0; i < 1023; ++i) ASSERT_GE(f.Post(node, SOUND_CMD_SYNC, i), 0);
  EXPECT_TRUE(f.fake.errors.empty());
  EXPECT_EQ(f.Post(node, SOUND_CMD_SYNC, 1023), -1);
  ASSERT_EQ(f.fake.errors.size(), 1u);
  EXPECT_EQ(f.fake.errors[0].number, 110200u);
  EXPECT_EQ(f.fake.errors[0].fatal, 0);
  ASSERT_EQ(DrainSoundCommands(), 0);
  ASSERT_EQ(g_served.size(), 1023u);
  for (int32_t i = 0; i < 1023; ++i) ASSERT_EQ(g_served[i].second, i);
  InstallSoundHandlers();
}

// The name of a LOAD is bounded by the channel's 261 bytes: a located name
// of 259 bytes arrives whole, a longer one is cut, never written past.
TEST(SoundRing, LoadNamesFitTheChannel) {
  SoundFixture f;
  TreeNode* node = f.Node("S0/a");
  const std::string name259 = std::string(255, 'n') + ".wav";
  const int32_t slot = PostSoundCommand(node, SOUND_CMD_LOAD, 0, name259.c_str());
  EXPECT_EQ(std::string(g_soundRingName[slot]), name259);
  f.AddFile(name259, ktsynth::PcmWav(ktsynth::Melody(8000, 1, 100), 1, 8000, 16));
  ChannelOf(node)->kind = SOUND_KIND_WAV;
  EXPECT_EQ(f.Step(3), 0);
  EXPECT_EQ(std::string(ChannelOf(node)->name), name259);
  EXPECT_EQ(ChannelOf(node)->state.load(), SOUND_LOADED);
  const std::string longer(600, 'x');
  const int32_t slot2 = PostSoundCommand(node, SOUND_CMD_LOAD, 0, longer.c_str());
  EXPECT_EQ(strlen(g_soundRingName[slot2]), SOUND_NAME_MAX - 1);
}

// A deleted node is freed once the drain has passed every post made
// before its deletion: kept while its slots wait behind a LOAD that holds
// the ring for a tick, freed on the tick that serves them (ASan sees a
// slot served after the free); set-up and deletion every frame keep none.
TEST(SoundRing, DeletedNodesAreFreedOnceServed) {
  SoundFixture f;
  f.AddFile("a.wav", ktsynth::PcmWav(ktsynth::Melody(22050, 2, 1000), 2, 22050, 16));
  TreeNode* busy = f.Node("S0/busy");
  TreeNode* gone = f.Node("S0/gone");
  for (TreeNode* n : {busy, gone}) {
    ASSERT_EQ(f.Load(n, "a.wav"), 0);
    f.Post(n, SOUND_CMD_PLAY, 0);
    ASSERT_EQ(f.Step(3), 0);
  }
  PostSoundCommand(busy, SOUND_CMD_LOAD, 0, "a.wav");  // answered 0 on the first tick
  f.Post(gone, SOUND_CMD_VOLUME, 100);
  DeleteSoundNode(gone);
  EXPECT_EQ(FindTreeNode(g_soundRoot, "S0/gone", 0), nullptr);
  EXPECT_EQ(DeletedSoundNodesKept(), 1u);
  ASSERT_EQ(f.Step(3), 0);
  EXPECT_EQ(DeletedSoundNodesKept(), 1u) << "its VOLUME and STOP still wait";
  ASSERT_EQ(f.Step(3), 0);
  EXPECT_EQ(DeletedSoundNodesKept(), 0u);
  EXPECT_EQ(MixBufferCount(), 1u);  // busy's
  for (int frame = 0; frame < 400; ++frame) {
    TreeNode* n = f.Node(Numbered("S0/x", frame % 7));
    ASSERT_EQ(f.Load(n, "a.wav"), 0);
    f.Post(n, SOUND_CMD_PLAY, 0);
    f.Post(n, SOUND_CMD_PAN, 100);
    DeleteSoundNode(n);
    ASSERT_LE(DeletedSoundNodesKept(), 1u) << frame;
  }
  ASSERT_EQ(f.Step(3), 0);
  EXPECT_EQ(DeletedSoundNodesKept(), 0u);
  EXPECT_EQ(MixBufferCount(), 1u);
}

TEST(SoundErrors, EveryCodeHasItsText) {
  const std::string noBuffer = Cp("サウンドバッファがありませんでした。");
  const std::string playError = Cp("サウンド再生エラーです。");
  const std::string position = Cp("サウンド再生位置取得エラーです。");
  const std::string internal = Cp("サウンド関係で内部エラーが発生しました。");
  const struct {
    int32_t code;
    std::string text;
  } cases[] = {
      {-1, noBuffer},       {-310, noBuffer},     {-330, noBuffer},     {-410, noBuffer},     {-430, noBuffer},
      {-1010, noBuffer},    {-110, playError},    {-120, playError},    {-440, playError},    {-320, position},
      {-340, position},     {-420, position},     {-1020, Cp("ファイルが開けませんでした。")},
      {-1030, Cp("oggファイルとして正しく認識できませんでした。")},
      {-1040, Cp("シークできないoggファイルでした。")},
      {-1050, Cp("oggファイルの詳細を取得できませんでした。")},
      {-1060, Cp("DirectSoundバッファエラーです。")},    {-1080, Cp("DirectSoundバッファエラーです。")},
      {-1070, Cp("DirectSoundバッファが確保できませんでした。")},
      {-1090, Cp("DirectSoundバッファが確保できませんでした。")},
      {-1120, Cp("DirectSoundバッファ作成エラーです。")},
      {-2010, Cp("oggファイルを正しく開けませんでした。")}, {-3010, Cp("oggファイルを正しく開けませんでした。")},
      {-2020, Cp("oggファイルをシークできませんでした。")}, {-3020, Cp("oggファイルをシークできませんでした。")},
      {-3030, Cp("サウンドバッファに書き込みできませんでした。")},
      {-3040, Cp("サウンドバッファをロックできませんでした。")},
      {-90001, Cp("oggデコードエラーです。")}, {-90002, Cp("oggデコードエラーです。")},
      {-10040, internal},   {-10200, internal},   {-10310, internal},   {-77, internal},
  };
  char buffer[512];
  for (const auto& c : cases) {
    const std::string text = SoundErrorText(c.code, nullptr, buffer, sizeof buffer);
    EXPECT_NE(text.find(c.text), std::string::npos) << c.code;
    EXPECT_EQ(text.find(Cp("エラー番号：") + std::to_string(-c.code) + "\n\n"), 0u) << c.code;
  }
  EXPECT_EQ(std::string(SoundErrorText(-1045, nullptr, buffer, sizeof buffer)), Cp("複数曲連結OGGには対応していません。"));
}

namespace {

struct Failure {
  const char* name;
  int32_t code;
  const char* file;  // the file the message names
  // Sets up a channel "fx" at the top of the tree and makes the failure
  // happen; returns the tick result that ends the game.
  int32_t (*run)(SoundFixture& f, TreeNode* fx);
};

int32_t Playing(SoundFixture& f, TreeNode* fx) {
  EXPECT_EQ(f.Load(fx, "a.wav"), 0);
  f.Post(fx, SOUND_CMD_PLAY, 0);
  EXPECT_EQ(f.Step(3), 0);
  return 0;
}

const Failure kFailures[] = {
    {"Play after LOAD", -120, "a.wav",
     [](SoundFixture& f, TreeNode* fx) {
       f.Load(fx, "a.wav");
       MixFailNext(MIX_FAIL_PLAY);
       f.Post(fx, SOUND_CMD_PLAY, 0);
       return f.Step(3);
     }},
    {"Play after a reload", -110, "a.wav",
     [](SoundFixture& f, TreeNode* fx) {
       Playing(f, fx);
       f.Post(fx, SOUND_CMD_FADE_OUT, 0);
       f.Step(3);
       MixFailNext(MIX_FAIL_PLAY);
       f.Post(fx, SOUND_CMD_PLAY, 0);
       return f.Step(3);
     }},
    {"position count", -320, "a.wav",
     [](SoundFixture& f, TreeNode* fx) {
       Playing(f, fx);
       MixFailNext(MIX_FAIL_POSITION);
       return f.Step(20);
     }},
    {"refill", -340, "a.wav",
     [](SoundFixture& f, TreeNode* fx) {
       Playing(f, fx);
       MixFailNext(MIX_FAIL_POSITION, 1);
       return f.Step(20);
     }},
    {"suspension by PAUSE", -420, "a.wav",
     [](SoundFixture& f, TreeNode* fx) {
       Playing(f, fx);
       MixFailNext(MIX_FAIL_POSITION);
       f.Post(fx, SOUND_CMD_PAUSE, 1);
       return f.Step(3);
     }},
    {"resume", -440, "a.wav",
     [](SoundFixture& f, TreeNode* fx) {
       Playing(f, fx);
       f.Post(fx, SOUND_CMD_PAUSE, 1);
       f.Step(3);
       MixFailNext(MIX_FAIL_PLAY);
       f.Post(fx, SOUND_CMD_PAUSE, 0);
       return f.Step(3);
     }},
    {"buffer creation", -1120, "a.wav",
     [](SoundFixture& f, TreeNode* fx) {
       MixFailNext(MIX_FAIL_CREATE);
       return f.Load(fx, "a.wav");
     }},
    {"a failed Lock fails the half's write", -3030, "a.wav",
     [](SoundFixture& f, TreeNode* fx) {
       f.Load(fx, "a.wav");
       MixFailNext(MIX_FAIL_LOCK);
       f.Post(fx, SOUND_CMD_PLAY, 0);
       return f.Step(3);
     }},
    {"missing file", -1020, "missing.wav", [](SoundFixture& f, TreeNode* fx) { return f.Load(fx, "missing.wav"); }},
    {"garbage as Ogg", -1030, "garbage.ogg", [](SoundFixture& f, TreeNode* fx) { return f.Load(fx, "garbage.ogg"); }},
    {"two chained Oggs", -1045, "chained.ogg", [](SoundFixture& f, TreeNode* fx) { return f.Load(fx, "chained.ogg"); }},
    {"damaged page", -90001, "damaged.ogg",
     [](SoundFixture& f, TreeNode* fx) {
       if (f.Load(fx, "damaged.ogg") != 0) return -1;
       f.Post(fx, SOUND_CMD_PLAY, 0);
       return f.Steps(600);
     }},
    {"not RIFF", -10040, "notriff.wav", [](SoundFixture& f, TreeNode* fx) { return f.Load(fx, "notriff.wav"); }},
    {"no data", -10080, "nodata.wav", [](SoundFixture& f, TreeNode* fx) { return f.Load(fx, "nodata.wav"); }},
    {"unknown codec", -10200, "gsm.wav", [](SoundFixture& f, TreeNode* fx) { return f.Load(fx, "gsm.wav"); }},
    {"a WAV of rate 0", -1120, "rate0.wav", [](SoundFixture& f, TreeNode* fx) { return f.Load(fx, "rate0.wav"); }},
};

}  // namespace

// Each code a file or a failing buffer call can raise, raised that way:
// the tick ends with it, its report (the debug log and a failed run's
// status) naming the sound's file, its box and the quit flag.
TEST(SoundErrors, RaisedEndToEnd) {
  const std::string ogg = ktsynth::OggVorbis(ktsynth::Melody(44100, 2, 8000), 2, 44100);
  // A page in the middle garbled after its header: it fails its checksum,
  // and decoding meets a hole where it was.
  std::string damaged = ogg;
  std::vector<size_t> pages;
  for (size_t at = damaged.find("OggS"); at != std::string::npos; at = damaged.find("OggS", at + 1)) pages.push_back(at);
  ASSERT_GE(pages.size(), 5u);
  const size_t page = pages[pages.size() / 2 + 1];
  for (size_t i = page + 40; i < page + 60; ++i) damaged[i] = static_cast<char>(damaged[i] ^ 0x5A);
  for (const Failure& c : kFailures) {
    SCOPED_TRACE(c.name);
    SoundFixture f;
    f.AddFile("a.wav", ktsynth::PcmWav(ktsynth::Melody(22050, 2, 2000), 2, 22050, 16));
    f.AddFile("garbage.ogg", std::string(5000, 'g'));
    f.AddFile("chained.ogg", ogg + ktsynth::OggVorbis(ktsynth::Melody(22050, 1, 500), 1, 22050, 0.4f, 7));
    f.AddFile("damaged.ogg", damaged);
    f.AddFile("notriff.wav", "JUNKJUNKJUNKJUNK");
    f.AddFile("nodata.wav", ktsynth::Wav(1, 1, 8000, 8, 1, "").substr(0, 36));
    f.AddFile("gsm.wav", ktsynth::Wav(0x31, 1, 8000, 0, 65, std::string(650, '\0')));
    f.AddFile("rate0.wav", ktsynth::Wav(1, 1, 0, 16, 2, std::string(64, '\0')));
    TreeNode* fx = f.Node("fx");
    const int32_t r = c.run(f, fx);
    if (c.code == -90001) {
      EXPECT_TRUE(r == -90001 || r == -90002) << "result " << r;
    } else {
      EXPECT_EQ(r, c.code);
    }
    EXPECT_EQ(g_quit.load(), 1);
    // One report, as every fatal error: the run failed, the debug log has
    // the text, which names the file.
    EXPECT_EQ(g_fatalErrorReported.load(), 1);
    char text[ERROR_TEXT_MAX];
    SoundErrorText(r, c.file, text, sizeof text);
    EXPECT_NE(std::string(text).find(std::string("\n\nFile = ") + c.file), std::string::npos) << text;
    ASSERT_EQ(f.fake.errors.size(), 1u);
    EXPECT_EQ(f.fake.errors[0].number, static_cast<uint32_t>(-r));
    EXPECT_EQ(f.fake.errors[0].fatal, 1);
    EXPECT_EQ(f.fake.errors[0].message, text);
    ASSERT_EQ(f.fake.boxes.size(), 1u);
    EXPECT_EQ(f.fake.boxes[0].caption, "DEBUG Message");
    EXPECT_EQ(f.fake.boxes[0].text, text);
  }
}

// The suspension rule, one row per situation: background running, the
// engine suspended, window 0 active, and whether sound was suspended.
TEST(SoundSuspension, RuleTable) {
  static bool s_active = true;
  const struct {
    uint8_t background, suspended;
    bool active;
    uint8_t before, after;
  } rows[] = {
      {1, 1, true, 0, 1},  {1, 0, true, 1, 0},  {1, 0, false, 0, 0}, {1, 0, false, 1, 0}, {1, 1, false, 1, 1},
      {0, 1, true, 0, 1},  {0, 1, true, 1, 1},  {0, 0, false, 0, 1}, {0, 0, false, 1, 1}, {0, 0, true, 1, 0},
      {0, 0, true, 0, 0},  {0, 1, false, 1, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << int(row.background) << int(row.suspended) << row.active << int(row.before));
    SoundFixture f;
    f.AddFile("a.wav", ktsynth::PcmWav(ktsynth::Melody(8000, 1, 2000), 1, 8000, 16));
    TreeNode* node = f.Node("S0/a");
    ASSERT_EQ(f.Load(node, "a.wav"), 0);
    f.Post(node, SOUND_CMD_PLAY, 0);
    ASSERT_EQ(f.Step(3), 0);
    if (row.before) {
      g_soundSuspended = 1;
      SuspendSoundTree(g_soundRoot->firstChild, 1);
    }
    g_runInBackground = row.background;
    g_suspended.store(row.suspended);
    s_active = row.active;
    g_mainWindowActive = [] { return s_active; };
    ASSERT_EQ(f.Step(20), 0);
    EXPECT_EQ(g_soundSuspended, row.after);
    SoundChannel* c = ChannelOf(node);
    EXPECT_EQ(c->suspended, row.after);
    EXPECT_EQ(c->buffer == nullptr, row.after == 1);
    ASSERT_EQ(f.Step(20), 0);  // again: a suspended channel is left alone
    EXPECT_EQ(c->suspended, row.after);
    g_mainWindowActive = nullptr;
    g_suspended.store(0);
    g_runInBackground = 1;
  }
}

namespace {

// The sound thread's sleeps (the test thread's waits sleep too).
std::vector<uint32_t> g_sleeps;
std::thread::id g_testThread;
void (*g_realSleep)(uint32_t) = nullptr;
void RecordSleep(uint32_t ms) {
  if (std::this_thread::get_id() != g_testThread) {
    EngineLockGuard hold(g_lockGeneral);
    g_sleeps.push_back(ms);
  }
  g_realSleep(ms);
}

}  // namespace

// The running thread: no tick while nothing plays and the ring is empty,
// 3 ms sleeps while commands wait; a bad file ends the thread, and a poster waiting on its
// slot is let go instead of polling for ever.
TEST(SoundThread, ScheduleAndWaitsThatEnd) {
  SoundFixture f;
  g_locksReady.store(1);
  f.AddFile("bad.ogg", "not an ogg at all");
  TreeNode* node = f.Node("S0/a");
  ChannelOf(node)->kind = SOUND_KIND_OGG;
  g_realSleep = g_platform.sleep;
  g_testThread = std::this_thread::get_id();
  {
    EngineLockGuard hold(g_lockGeneral);  // the thread waits for its first tick
    g_sleeps.clear();
    g_platform.sleep = RecordSleep;
    StartSoundThread();
  }
  while (g_soundThreadState.load() != 0) std::this_thread::yield();
  // Idle, the thread waits without ticking; a command held for a tick: the
  // sleeps from the post on are 3 ms.
  g_soundCommandHandlers[SOUND_CMD_SYNC] = Record;
  // The sound thread clears g_holdOnce under the general lock once it has
  // held the slot: the slot is kept here to wait on.
  int32_t held = -1;
  {
    EngineLockGuard hold(g_lockGeneral);
    held = PostSoundCommand(node, SOUND_CMD_SYNC, 0, nullptr);
    g_holdOnce = held;
  }
  EXPECT_EQ(WaitSoundSlot(held), 0);
  const int32_t slot = PostSoundCommand(node, SOUND_CMD_LOAD, 0, "bad.ogg");
  // The thread quits: the wait ends (quitting, or the thread gone).
  EXPECT_NE(WaitSoundSlot(slot), 0);
  StopSoundThread();
  EXPECT_EQ(g_quit.load(), 1);
  EXPECT_EQ(WaitSoundSlot(slot), -1);
  g_platform.sleep = g_realSleep;
  EXPECT_EQ(g_soundThreadState.load(), 1);
  ASSERT_GE(g_sleeps.size(), 1u);
  EXPECT_EQ(g_sleeps[0], 3u) << "no idle tick before the post";
  EXPECT_EQ(g_soundRingDone[slot].load(), 0u);
  // A thread that has ended lets later waits go at once.
  g_quit.store(0);
  EXPECT_EQ(WaitSoundSlot(PostSoundCommand(node, SOUND_CMD_SYNC, 0, nullptr)), 1);
  g_locksReady.store(0);
  InstallSoundHandlers();
}
