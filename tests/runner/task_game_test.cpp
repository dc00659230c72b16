// Task commands in assembled games: starting tasks with order keys, waits in
// frames and milliseconds, queries, ending, re-run passes and snapshots.
#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/globals.h"
#include "game.h"
#include "script/cmd_common.h"
#include "script/cmd_task.h"

namespace {

// SYSTEM_START runs `body` and then falls through into the idle loop, so SYSTEM ends its turns
// waiting and never runs off the end. `more` comes after that loop, so its labels are reached only
// by taskstart or goto.
std::string Game1(const std::string& vars, const std::string& body, const std::string& more = "") {
  return std::string(kGameHeader) + vars + "script 0 \"main.kas\"\nlabel SYSTEM_START\n" + body +
         "label idle\n  wait frames=1\n  goto idle\n" + more;
}

TEST(TaskGame, KeyOrderWaitsAndATaskStartedQueriedAndEndedByAnother) {
  Game g;
  ASSERT_TRUE(g.Load(Game1("var 1000 int global dims 8 as order\n"
                           "var 1001 int global dims 8 as when\n"
                           "var 1002 int global init 0 as n\n"
                           "var 1003 int global init 0 as key5\n"
                           "var 1004 int global init 0 as key10\n"
                           "var 1005 int global init 0 as victimExists\n"
                           "var 1006 int global init 7 as victimAfter\n"
                           "var 1007 int global init 0 as victimRuns\n",
                           "  taskstart name=\"w5\", label=\"worker\", p3=5, i1=5\n"
                           "  taskstart name=\"w10\", label=\"worker\", p3=10, i1=10\n"
                           "  taskstart name=\"victim\", label=\"victim\"\n"
                           "  taskquery name=\"w5\", target=key5, q4=1\n"
                           "  taskquery name=\"w10\", target=key10, q4=1\n"
                           "  taskquery name=\"victim\", target=victimExists, q1=1\n"
                           "  wait frames=2\n"
                           "  taskend name=\"victim\"\n"
                           "  taskquery name=\"victim\", target=victimAfter, q1=1\n",
                           "label worker\n"
                           "  order[n] = $67[1]\n"
                           "  when[n] = $110\n"
                           "  n += 1\n"
                           "  wait frames=3\n"
                           "  order[n] = $67[1] * 10\n"
                           "  when[n] = $110\n"
                           "  n += 1\n"
                           "  wait ms=50\n"
                           "  order[n] = $67[1] * 100\n"
                           "  when[n] = $110\n"
                           "  n += 1\n"
                           "  taskend\n"
                           "label victim\n"
                           "  victimRuns += 1\n"
                           "  wait frames=1\n"
                           "  goto victim\n")))
      << g.error;
  // Twelve frames of 16 ms reach both workers' third write at pass 9 and leave frames to spare for
  // their taskend.
  g.Frames(12, 16);
  EXPECT_TRUE(g.fake.errors.empty());
  // In each pass w10 (key 10) runs before w5 (key 5), so each pair lists 10 first. $67[1] reads
  // back each worker's i1, taken times 1, 10 and 100 at its three writes.
  const int64_t order[] = {10, 5, 100, 50, 1000, 500};
  // Started in pass 1, the workers first run in pass 2 and wake in pass 5 after three frames. The
  // 50 ms wait needs four frames because three give only 48 ms.
  const int64_t when[] = {2, 2, 5, 5, 9, 9};  // 50 ms at 16 ms a frame: 4 frames
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(g.Int(1000, i), order[i]) << i;
    EXPECT_EQ(g.Int(1001, i), when[i]) << i;
  }
  EXPECT_EQ(g.Int(1002), 6);
  EXPECT_EQ(g.Int(1003), 5);
  EXPECT_EQ(g.Int(1004), 10);
  EXPECT_EQ(g.Int(1005), 1);
  EXPECT_EQ(g.Int(1006), 0) << "a missing task stores 0";
  // SYSTEM resumes in pass 3 and ends the victim before the turn that the victim's one-frame wait
  // would have given it in that same pass.
  EXPECT_EQ(g.Int(1007), 1);
  EXPECT_EQ(g.Task("w5"), nullptr) << "the workers ended themselves";
  EXPECT_EQ(g.Task("victim"), nullptr);
}

TEST(TaskGame, OrderKeyOperators) {
  Game g;
  ASSERT_TRUE(g.Load(Game1("var 1000 int global dims 6 as k\n",
                           "  taskstart name=\"a\", label=\"idle\"\n"
                           "  taskstart name=\"b\", label=\"idle\", p3=5\n"
                           "  taskstart name=\"c\", label=\"idle\", p3+=5\n"
                           "  taskstart name=\"d\", label=\"idle\", p3=3\n"
                           "  taskstart name=\"d\", p3-=5\n"
                           "  taskstart name=\"e\", label=\"idle\", p3=7\n"
                           "  taskstart name=\"e\", p3/=0\n"
                           "  taskstart name=\"f\", label=\"idle\", p3=-4\n"
                           "  taskquery name=\"a\", target=k[0], q4=1\n"
                           "  taskquery name=\"b\", target=k[1], q4=1\n"
                           "  taskquery name=\"c\", target=k[2], q4=1\n"
                           "  taskquery name=\"d\", target=k[3], q4=1\n"
                           "  taskquery name=\"e\", target=k[4], q4=1\n"
                           "  taskquery name=\"f\", target=k[5], q4=1\n")))
      << g.error;
  // One frame is enough: every taskstart and taskquery runs in SYSTEM's first turn.
  g.Frames(1);
  EXPECT_TRUE(g.fake.errors.empty());
  // a gets 1 without any p3, c's += 5 counts from that 1 to give 6, and f keeps its negative key.
  // d and e show the operators on tasks already started, and e's division by zero leaves 7 with no
  // error report.
  const int64_t keys[] = {1, 5, 6, 1, 7, -4};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g.Int(1000, i), keys[i]) << i;
}

TEST(TaskGame, TaskCommandErrors) {
  struct Case {
    const char* what;
    const char* body;
    uint32_t error;
  };
  const Case cases[] = {
      {"ending SYSTEM by path", "  taskend name=\"SYSTEM\"\n", 101420},
      {"SYSTEM ending itself", "  taskend\n", 101420},
      {"ending a missing task", "  taskend name=\"nobody\"\n", 101400},
      {"starting a missing task without a label", "  taskstart name=\"nobody\", p1=1\n", 101400},
      {"starting at a missing label", "  taskstart name=\"x\", label=\"nowhere\"\n", 108180},
      {"a path naming a group", "  taskstart name=\"x/\", label=\"idle\"\n", 101293},
      {"a text that is not a snapshot", "  taskstart name=\"x\", label=\"idle\", text=\"abc\"\n", 900000},
  };
  // A fresh game per case keeps earlier reports out of the count, so each body must give exactly
  // one error in its first frame.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Game g;
    ASSERT_TRUE(g.Load(Game1("", c.body))) << g.error;
    g.Frames(1);
    ASSERT_EQ(g.fake.errors.size(), 1u);
    EXPECT_EQ(g.fake.errors[0].number, c.error);
  }
}

TEST(TaskGame, WaitZeroDoesNotYieldAndRunNowResumesAtTheKey) {
  Game g;
  ASSERT_TRUE(g.Load(Game1("var 1000 int global init 0 as passes\n"
                           "var 1001 int global dims 4 as seen\n"
                           "var 1002 int global init 0 as n\n",
                           "  wait frames=0, ms=0\n"
                           "  passes = $110\n"
                           "  taskstart name=\"hi\", label=\"log\", p3=9, i1=9\n"
                           "  taskstart name=\"lo\", label=\"log\", p3=3, i1=3\n"
                           "  taskstart name=\"lo\", p3=3, p37=1\n",
                           "label log\n"
                           "  seen[n] = $67[1] * 100 + $110\n"
                           "  n += 1\n"
                           "  wait frames=5\n"
                           "  goto log\n")))
      << g.error;
  g.Frames(1);
  EXPECT_TRUE(g.fake.errors.empty());
  EXPECT_EQ(g.Int(1000), 1) << "waiting 0/0 went on in the same turn";
  // The re-run pass of frame 1 skipped "hi" (key 9 > 3) and ran "lo".
  EXPECT_EQ(g.Int(1002), 1);
  // 302 is lo's i1 of 3 times 100 plus a pass counter of 2, which the re-run pass reached within
  // frame 1.
  EXPECT_EQ(g.Int(1001, 0), 302);
}

TEST(TaskGame, SnapshotTwoLoopsDeepContinuesExactlyAsTheOriginal) {
  Game g;
  ASSERT_TRUE(g.Load(Game1("var 1000 int global dims 2 40 as out\n"
                           "var 1001 int global dims 2 as cnt\n"
                           "var 1002 text global init \"\" as snap\n"
                           "var 1003 text global init \"\" as snap2\n"
                           "var 1004 int global init 0 as depth\n",
                           "  taskstart name=\"orig\", label=\"deep\", p3=5, i1=0\n"
                           "  wait frames=5\n"
                           "  taskquery name=\"orig\", target=snap, q18=1\n"
                           "  taskstart name=\"clone\", label=\"idle\", p3=4, i1=1, text=snap\n"
                           "  taskquery name=\"clone\", target=snap2, q18=1\n"
                           "  taskquery name=\"clone\", target=depth, q17=1\n",
                           "label deep\n"
                           "  loop 3\n"
                           "    loop 4\n"
                           "      out[$67[1]][cnt[$67[1]]] = $48\n"
                           "      cnt[$67[1]] += 1\n"
                           "      wait frames=1\n"
                           "    endloop\n"
                           "    out[$67[1]][cnt[$67[1]]] = 9\n"
                           "    cnt[$67[1]] += 1\n"
                           "  endloop\n"
                           "  out[$67[1]][cnt[$67[1]]] = 99\n"
                           "  cnt[$67[1]] += 1\n"
                           "  taskend\n")))
      << g.error;
  // Thirty frames let the original finish its twelve one-frame waits and let the clone finish the
  // part it took over.
  g.Frames(30);
  EXPECT_TRUE(g.fake.errors.empty());
  EXPECT_EQ(g.Int(1004), 2) << "the clone is two loops deep";
  EXPECT_EQ(g.Text(1002), g.Text(1003)) << "the clone's snapshot equals the original's";
  int64_t total = g.Int(1001, 0);
  int64_t cloned = g.Int(1001, 1);
  EXPECT_EQ(total, 16);  // 3 x (4 + 1) + 1
  ASSERT_GT(cloned, 0);
  ASSERT_LT(cloned, total);
  // out is 2 by 40, so element 40 + i is out[1][i], the clone's i-th write. It matches the
  // original's writes from total - cloned on because the clone carries on from the original's
  // position at the snapshot. 0 < cloned < total shows that it started partway through.
  for (int64_t i = 0; i < cloned; ++i) EXPECT_EQ(g.Int(1000, 40 + i), g.Int(1000, total - cloned + i)) << i;
  // The clone's last write is the 99 after both loops, so it reached the same taskend.
  EXPECT_EQ(g.Int(1000, 40 + cloned - 1), 99);
}

// Snapshots checked before anything is applied.
TEST(TaskGame, MalformedSnapshotsAreRefusedWholesale) {
  Game g;
  ASSERT_TRUE(g.Load(Game1("", "  loop 2\n    loop 3\n      wait frames=1\n    endloop\n  endloop\n"))) << g.error;
  // Two frames leave SYSTEM inside both loops, waiting in the inner one.
  g.Frames(2);
  auto* system = static_cast<TaskRecord*>(g.system->data);
  std::string good = SaveTaskSnapshot(system);
  // 38 letters every snapshot has, 34 per loop frame for the two loops, and the script's name. The
  // block and call frames counted in the deep test below add nothing here.
  ASSERT_EQ(good.size(), 38u + 2 * 34 + std::string("main.kas").size());

  std::string tooDeep = good;
  tooDeep[8] = 'e';  // block depth 0x40 = 64
  tooDeep[9] = 'a';
  std::string badLetter = good;
  // 'q' lies outside the letters a..p that the snapshot is written in.
  badLetter[12] = 'q';
  std::string unknownName = good;
  // The replacement has the same 8 letters as main.kas, so the name length still fits and only the
  // lookup fails.
  unknownName.replace(unknownName.size() - 8, 8, "else.kas");
  std::string pastEnd = good;
  // instruction index (8 letters before the name length and name) far away
  pastEnd.replace(pastEnd.size() - 8 - 8 - 8, 8, "aapppppp");
  struct Case {
    const char* what;
    std::string text;
    uint32_t error;
  };
  // Every case except good is refused with one error; the unknown script gives its own number,
  // apart from the format errors.
  const Case cases[] = {
      {"marker", "\x01\x02\x03\x04\x05\x06\x07\x09", 900000},
      {"empty", "", 900000},
      {"cut short", good.substr(0, 30), 900000},
      {"name longer than the text", good.substr(0, good.size() - 1), 900000},
      {"depth above the frames", tooDeep, 900000},
      {"letter outside a..p", badLetter, 900000},
      {"unknown script", unknownName, 102130},
      {"index past the script", pastEnd, 900000},
      {"good", good, 0},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetErrorState();
    g.fake.errors.clear();
    // Each case restores into a new bare task, so nothing one case leaves behind can make the next
    // one pass or fail.
    std::string name = "target" + std::to_string(made++);
    auto* t = static_cast<TaskRecord*>(g.AddBareTask(name.c_str())->data);
    int32_t r = RestoreTaskSnapshot(t, c.text);
    if (c.error) {
      EXPECT_EQ(r, -1);
      ASSERT_EQ(g.fake.errors.size(), 1u);
      EXPECT_EQ(g.fake.errors[0].number, c.error);
      EXPECT_EQ(t->loopDepth, 0) << "nothing applied";
      EXPECT_EQ(t->instructionIndex, 0u);
    } else {
      // A good restore takes SYSTEM's own position, and saving the copy gives back the same text
      // letter for letter.
      EXPECT_EQ(r, 0);
      EXPECT_EQ(t->loopDepth, 2);
      EXPECT_EQ(t->instructionIndex, system->instructionIndex);
      EXPECT_EQ(SaveTaskSnapshot(t), good);
    }
  }
}

}  // namespace

namespace {

// The deepest task a script can build (63 blocks, calls and loops) has a
// snapshot far longer than 2048 bytes; it is written whole and restores to
// the same state.
TEST(TaskGame, DeepestSnapshotIsWrittenWholeAndRestores) {
  Game g;
  ASSERT_TRUE(g.Load(Game1("", ""))) << g.error;
  auto* deep = static_cast<TaskRecord*>(g.AddBareTask("deep")->data);
  // Each accessor must return frame k before that slot is written. The values vary with k, so
  // frames that are swapped or dropped in the round trip would change the saved text.
  for (int32_t k = 0; k < 63; ++k) {
    ASSERT_NE(TaskBlockFrame(deep, k), nullptr);
    ASSERT_NE(TaskCallFrame(deep, k), nullptr);
    ASSERT_NE(TaskLoopFrame(deep, k), nullptr);
    *deep->blockFrames[k] = {static_cast<uint8_t>(k), 1, 2};
    deep->callFrames[k]->returnIndex = 2;
    deep->loopFrames[k]->counter = -k;
    deep->loopFrames[k]->count = k;
    deep->loopFrames[k]->start = 1;
    deep->loopFrames[k]->end = 2;
  }
  deep->blockDepth = deep->callDepth = deep->loopDepth = 63;
  deep->instructionIndex = 1;
  std::string text = SaveTaskSnapshot(deep);
  // 38 + 63 × (18 + 20 + 34) + 8 = 4582 letters, more than twice 2048.
  EXPECT_EQ(text.size(), 38u + 63 * (18 + 20 + 34) + std::string("main.kas").size());
  auto* copy = static_cast<TaskRecord*>(g.AddBareTask("copy")->data);
  ASSERT_EQ(RestoreTaskSnapshot(copy, text), 0);
  EXPECT_EQ(SaveTaskSnapshot(copy), text);
  // The last loop frame keeps its negative counter through the text.
  EXPECT_EQ(copy->loopFrames[62]->counter, -62);
}

TEST(TaskGame, QueriedLineOfATaskThatHasNotRunIsItsFirstInstruction) {
  Game g;
  // Task t's only instruction is in script 1, and the query runs in the same SYSTEM turn as the
  // start, before t has had a turn.
  std::string text = Game1("var 1000 int global init -1 as line\n",
                           "  taskstart name=\"t\", label=\"first\"\n"
                           "  taskquery name=\"t\", target=line, q7=1\n",
                           "script 1 \"b.kas\"\n"
                           "label first\n"
                           "  wait frames=1  // first instruction\n");
  ASSERT_TRUE(g.Load(text)) << g.error;
  g.Frames(1);
  EXPECT_TRUE(g.fake.errors.empty());
  // LineOf counts from the top of the whole text, with kGameHeader and script 0 included, so the
  // queried line must count the same way.
  EXPECT_EQ(g.Int(1000), LineOf(text, "first instruction"));
}

}  // namespace
