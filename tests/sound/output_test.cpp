// Opening the output: each failure class with its message, the real
// output on SDL's dummy driver, "ROOT" and its silent clip.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/settings.h"
#include "platform/audio.h"
#include "platform/text.h"
#include "sound_fixture.h"

// The dummy driver is set without overwriting one already named in the environment. The forced
// class is cleared right after the call so the release and later cases run unforced; g_audioOpen
// is zeroed first so the check after shows what the call set.
TEST(SoundOutput, OpensOrFailsWithItsMessage) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);
  // The boxes record CP932 text, so the caption and the expected texts are converted from UTF-8
  // the same way.
  const std::string title = Utf8ToCp932Lossy("サウンド初期化エラー");
  const struct {
    int32_t forced;
    int32_t result;
    const char* text;  // UTF-8; null: no message
  } cases[] = {
      {AUDIO_OPEN_OK, 1, nullptr},
      {AUDIO_OPEN_NODRIVER, 0,
       "利用可能なサウンドドライバが存在しませんでした。起動にはサウンド機能が正常に動作している必要があります。"},
      {AUDIO_OPEN_BUSY, 0,
       "サウンドリソースが使用中でした。他の音楽プレーヤー等、起動、常駐しているソフトがあれば終了させてください。"},
      {AUDIO_OPEN_NOMEMORY, 0, "メモリ不足です。"},
      {AUDIO_OPEN_OTHER, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.forced);
    FakePlatform fake;
    g_audioForceFailure = c.forced;
    g_audioOpen = 0;
    EXPECT_EQ(CreateDirectSound(), c.result);
    g_audioForceFailure = AUDIO_OPEN_OK;
    EXPECT_EQ(g_audioOpen, c.result);
    EXPECT_EQ(AudioIsOpen(), c.result == 1);
    if (c.text) {
      ASSERT_EQ(fake.boxes.size(), 1u);
      EXPECT_EQ(fake.boxes[0].caption, title);
      EXPECT_EQ(fake.boxes[0].text, Utf8ToCp932Lossy(c.text));
    } else {
      EXPECT_TRUE(fake.boxes.empty());
    }
    ReleaseDirectSound();
    EXPECT_FALSE(AudioIsOpen());
    EXPECT_EQ(g_audioOpen, 0);
  }
}

// The clip "ROOT" loops: 44 header bytes and 4000 bytes of 8-bit silence;
// "ROOT" plays it for ever at level 2.
TEST(SoundOutput, RootLoopsItsSilentClipAtLevelTwo) {
  // The built-in clip must start with exactly these 44 bytes and then hold only 128, the 8-bit
  // zero level, so its output is all zeros.
  const uint8_t header[44] = {'R', 'I', 'F', 'F', 0xC4, 0x0F, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                              16,  0,   0,   0,   1,    0,    1, 0, 0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0,
                              1,   0,   8,   0,   'd',  'a',  't', 'a', 0xA0, 0x0F, 0, 0};
  EXPECT_EQ(memcmp(SilentClip(), header, 44), 0);
  for (uint32_t i = 44; i < SILENT_CLIP_SIZE; ++i) ASSERT_EQ(SilentClip()[i], 128) << i;
  SoundFixture f;
  // 300 ticks let the short clip loop at least ten times; -8428 is what LevelToHundredths gives
  // for level 2 in the conversion table.
  ASSERT_EQ(CreateSoundRoot(), 0);
  TreeNode* root = FindTreeNode(g_soundRoot, "ROOT", 0);
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->orderKey, SOUND_ROOT_KEY);
  ASSERT_EQ(f.Steps(300), 0);
  SoundChannel* c = ChannelOf(root);
  EXPECT_EQ(c->state.load(), SOUND_PLAYING);
  EXPECT_GE(c->playsDone, 10);
  ASSERT_NE(c->buffer, nullptr);
  int32_t volume = 0;
  bool playing = false;
  MixGetSettings(c->buffer, &volume, nullptr, nullptr, &playing);
  EXPECT_EQ(volume, -8428);
  EXPECT_TRUE(playing);
  for (int16_t v : f.output) ASSERT_EQ(v, 0);
}
