// The real clipboard entries on SDL's dummy video driver, which keeps the
// clipboard inside the process: CP932 text put as UTF-8 and read back
// through the get command's conversion and cut, from the main thread and
// from another thread through the main-thread executor.
#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gamedata/textio.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/window.h"

namespace {

struct DummyClipboard : ::testing::Test {
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    MarkMainThread();
  }
  void TearDown() override { SDL_Quit(); }
  // Puts CP932 text and reads it back as the get command stores it; false
  // when the clipboard has no text.
  static bool RoundTrip(const std::string& cp932, std::string* stored) {
    if (!g_platform.clipboardPut(Cp932ToUtf8Lossy(cp932).c_str())) return false;
    std::string utf8;
    if (!g_platform.clipboardGet(&utf8)) return false;
    *stored = ClipboardTextForScript(utf8);
    return true;
  }
};

}  // namespace

TEST_F(DummyClipboard, ShiftJisRoundTripAndCuts) {
  struct Case {
    std::string put;     // CP932
    std::string stored;  // CP932
  } cases[] = {
      // 表 and ソ have the trail byte 0x5C.
      {"\x95\x5c\x83\x5c-a", "\x95\x5c\x83\x5c-a"},
      {"one\r\ntwo", "onetwo"},
      {"a\tb", "ab"},
      {std::string(2000, 'x'), std::string(1024, 'x')},
      // A double-byte character at bytes 1023 and 1024 goes whole.
      {std::string(1023, 'x') + "\x95\x5c", std::string(1023, 'x')},
      {std::string(1022, 'x') + "\x95\x5c", std::string(1022, 'x') + "\x95\x5c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.put.substr(0, 20));
    std::string stored = "old";
    ASSERT_TRUE(RoundTrip(c.put, &stored));
    EXPECT_EQ(stored, c.stored);
  }
}

TEST_F(DummyClipboard, EmptyClipboardHasNoText) {
  ASSERT_TRUE(g_platform.clipboardPut(""));
  std::string utf8 = "old";
  EXPECT_FALSE(g_platform.clipboardGet(&utf8));
  EXPECT_EQ(utf8, "old");
}

TEST_F(DummyClipboard, AnotherThreadGoesThroughTheMainThread) {
  std::atomic<bool> done{false};
  std::string got;
  bool putOk = false, getOk = false;
  std::thread script([&] {
    putOk = g_platform.clipboardPut("\xe8\xa1\xa8 from the script thread");
    getOk = g_platform.clipboardGet(&got);
    done.store(true);
  });
  // The thread's calls wait for this thread to run them.
  while (!done.load()) {
    RunMainThreadTasks();
    SDL_Delay(1);
  }
  script.join();
  EXPECT_TRUE(putOk);
  EXPECT_TRUE(getOk);
  EXPECT_EQ(got, "\xe8\xa1\xa8 from the script thread");
}
