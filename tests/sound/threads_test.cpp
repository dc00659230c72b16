// Everything at once, for ThreadSanitizer: the sound thread, the output's
// callback mixing on SDL's thread, several posters with waits, queries of
// the level at the play cursor, and deletions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/globals.h"
#include "media/cmd_sound.h"
#include "platform/audio.h"
#include "sound_fixture.h"
#include "tools/ktsynth/synth.h"

TEST(SoundThreads, PostersQueriesDeletionsAndTheMixerAtOnce) {
  // The dummy driver lets the output open without a sound device; the last argument 0 keeps a
  // driver the environment already chose.
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  SoundFixture f;
  // Cleared before CreateDirectSound, from which the test expects 1.
  g_audioOpen = 0;
  ASSERT_EQ(CreateDirectSound(), 1);
  g_locksReady.store(1);
  f.AddFile("a.wav", ktsynth::PcmWav(ktsynth::Melody(22050, 2, 1500), 2, 22050, 16));
  std::vector<TreeNode*> nodes;
  for (int i = 0; i < 6; ++i) {
    // Nodes get their channels under g_lockGeneral, the same lock the query thread holds while it
    // reads levels.
    EngineLockGuard hold(g_lockGeneral);
    TreeNode* n = CreateTreeNode(g_soundRoot, Numbered("S0/n", i).c_str(), TREE_LEAF, 1);
    AttachSoundChannel(n);
    ChannelOf(n)->kind = SOUND_KIND_WAV;
    nodes.push_back(n);
  }
  StartSoundThread();
  while (g_soundThreadState.load() != 0) std::this_thread::yield();
  for (TreeNode* n : nodes) {
    // Every node is loaded and set playing, with waits, before any poster starts, so the mixer has
    // channels to mix throughout.
    EXPECT_EQ(WaitSoundSlot(PostSoundCommand(n, SOUND_CMD_LOAD, 0, "a.wav")), 0);
    EXPECT_EQ(WaitSoundSlot(PostSoundCommand(n, SOUND_CMD_PLAY, 100, nullptr)), 0);
  }
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        // The index (t + i) % 4 makes the three posters overlap on nodes 0 to 3; for example t =
        // 2, i = 3 picks node 1. Nodes 4 and 5 are left to the deleting thread.
        TreeNode* n = nodes[(t + i) % 4];
        PostSoundCommand(n, SOUND_CMD_VOLUME, 64 + i, nullptr);
        PostSoundCommand(n, SOUND_CMD_PAN, 200 + t, nullptr);
        // Only SYNC and PAUSE are waited on; the volume and pan commands are left in flight.
        WaitSoundSlot(PostSoundCommand(n, SOUND_CMD_SYNC, i, nullptr));
        // Every 20th pass posts a pause of (i / 20) % 2: 0 at i = 0, 1 at i = 20, 0 at i = 40.
        if (i % 20 == 0) WaitSoundSlot(PostSoundCommand(n, SOUND_CMD_PAUSE, (i / 20) % 2, nullptr));
      }
    });
  }
  threads.emplace_back([&] {
    DeleteSoundNode(nodes[4]);
    DeleteSoundNode(nodes[5]);
  });
  // Last: the query loop runs until the others are done.
  threads.emplace_back([&] {
    while (!stop.load()) {
      {
        EngineLockGuard hold(g_lockGeneral);
        for (int i = 0; i < 4; ++i) {
          GetSoundLevel(ChannelOf(nodes[i]));
          GetSoundLevelRight(ChannelOf(nodes[i]));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // Every thread except the query loop is joined, then the stop flag ends that loop.
  for (size_t i = 0; i + 1 < threads.size(); ++i) threads[i].join();
  stop.store(true);
  threads.back().join();
  EXPECT_EQ(FindTreeNode(g_soundRoot, "S0/n4", 0), nullptr);
  EXPECT_GT(AudioFramesMixed(), 0u);
  g_quit.store(1);
  StopSoundThread();
  ReleaseDirectSound();
  g_locksReady.store(0);
  // After release, the fake must hold no boxes.
  EXPECT_EQ(f.fake.boxes.size(), 0u);
}
