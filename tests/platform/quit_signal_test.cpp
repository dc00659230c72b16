// SIGINT and SIGTERM set the quit flag from the handler itself, then go on
// to the handler that was there before (SDL's queues SDL_QUIT); without one,
// the next pump makes the quit request.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>

#include "platform/messages.h"

namespace {

int g_earlierCalls = 0;
void EarlierHandler(int) { ++g_earlierCalls; }
int g_quitRequests = 0;
void CountQuitRequest() { ++g_quitRequests; }

}  // namespace

TEST(QuitSignal, SetsTheFlagAndChainsOrRequestsTheQuit) {
  const struct {
    int sig;
    bool earlier;  // an earlier handler is installed
  } rows[] = {{SIGTERM, false}, {SIGINT, false}, {SIGTERM, true}, {SIGINT, true}};
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.sig << (r.earlier ? " with" : " without") << " an earlier handler");
    struct sigaction earlier {}, saved {};
    earlier.sa_handler = r.earlier ? EarlierHandler : SIG_DFL;
    sigemptyset(&earlier.sa_mask);
    ASSERT_EQ(sigaction(r.sig, &earlier, &saved), 0);
    g_earlierCalls = 0;
    g_quitRequests = 0;
    g_quitRequestHandler = CountQuitRequest;
    std::atomic<uint8_t> quit{0};
    InstallQuitSignalHandlers(&quit);
    raise(r.sig);
    EXPECT_EQ(quit.load(), 1);
    EXPECT_EQ(g_earlierCalls, r.earlier ? 1 : 0);
    PumpPlatformEvents();
    EXPECT_EQ(g_quitRequests, r.earlier ? 0 : 1);
    PumpPlatformEvents();
    EXPECT_EQ(g_quitRequests, r.earlier ? 0 : 1) << "one request per signal";
    RemoveQuitSignalHandlers();
    // The earlier handler is back.
    struct sigaction now {};
    sigaction(r.sig, nullptr, &now);
    EXPECT_EQ(now.sa_handler, earlier.sa_handler);
    g_quitRequestHandler = nullptr;
    sigaction(r.sig, &saved, nullptr);
  }
}
