/*
 * Checks the start-up probes: the mapping from an OS build number to a code, the system-info
 * reader fed through faked g_platform hooks, the results the probes give when an interface is
 * absent on this host, and the removal of an old system report. Tests that swap a g_platform hook
 * or change a global restore what later tests rely on, or reset the platform services.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include "core/probes.h"
#include "core/settings.h"
#include "platform/fs.h"
#include "support/test_platform.h"

TEST(Probes, OsCodeFromTheBuildNumber) {
  struct Case {
    uint32_t build;
    uint8_t code;
  };
  // Builds that fall outside the mapped ones give 255: 7601 one past 7600, 0, and 22631.
  const Case cases[] = {
      {950, 1},   {1111, 2},  {1212, 3},  {1214, 4},  {1057, 12}, {1381, 13}, {1998, 20}, {2222, 21},
      {3000, 30}, {2195, 40}, {2211, 45}, {2257, 45}, {2600, 50}, {3790, 60}, {5219, 65}, {5743, 65},
      {6000, 70}, {6002, 70}, {6801, 80}, {7600, 80}, {8158, 90}, {9200, 90}, {9374, 91}, {9600, 91},
      {7601, 255}, {0, 255},  {22631, 255},
  };
  for (const Case& c : cases) EXPECT_EQ(OsCodeFromBuild(c.build), c.code) << c.build;
  // With the real services back, the code comes from the host platform and not from any build
  // number.
  PlatformResetServices();
  EXPECT_EQ(GetOsVersionCode(), OS_CODE_LINUX);
}

namespace {
// Values that Processors and Desktop hand to ReadSystemInfo through g_platform; each case sets
// them before the read.
uint32_t g_processors = 8;
int32_t g_refresh = 60;
uint32_t Processors() { return g_processors; }
void Desktop(int32_t* w, int32_t* h, int32_t* bpp, int32_t* hz) {
  *w = 1366;
  *h = 768;
  *bpp = 24;
  *hz = g_refresh;
}
}  // namespace

TEST(Probes, SystemInfoClampsWorkersAndProcessorsAndDropsSlowRefresh) {
  struct Case {
    uint32_t processors;
    uint8_t maxWorkers;
    int32_t refresh;
    uint8_t cpuCount, workers;
    int32_t shownRefresh;
  };
  // Worked rows: 0 processors keep a CPU count of 0 but still get 1 worker; 300 processors are
  // stored as 255; workers are the processor count capped by g_maxWorkers, so {2, 4} gives 2;
  // refresh rates of 59 and 0 are shown as -1, while 60, 75 and 144 are kept.
  const Case cases[] = {
      {8, 4, 60, 8, 4, 60}, {8, 1, 75, 8, 1, 75}, {0, 4, 59, 0, 1, -1},
      {2, 4, 0, 2, 2, -1},  {300, 4, 144, 255, 4, 144},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    g_platform.processorCount = Processors;
    g_platform.desktopMode = Desktop;
    g_processors = c.processors;
    g_refresh = c.refresh;
    g_maxWorkers = c.maxWorkers;
    EXPECT_EQ(ReadSystemInfo(), 0);
    EXPECT_EQ(g_cpuCount, c.cpuCount);
    EXPECT_EQ(g_workerCount, c.workers);
    EXPECT_EQ(g_desktopRefresh, c.shownRefresh);
    EXPECT_EQ(g_desktopWidth, 1366);
    EXPECT_EQ(g_desktopBpp, 24);
  }
  // Leaves g_maxWorkers at 4 for the tests that follow.
  g_maxWorkers = 4;
}

TEST(Probes, MissingInterfacesGiveTheirNotPresentResults) {
  uint32_t major = 7, minor = 7;
  char letter = 'x';
  // Without DirectX on this host the call returns a negative result and zeroes the major version
  // it was given.
  EXPECT_LT(DetectDirectXVersion(&major, &minor, &letter), 0);
  EXPECT_EQ(major, 0u);
  EXPECT_EQ(DisableDwmComposition(), -1);
  InitTimerResolution();
  // The timer period comes out as 1 ms here.
  EXPECT_EQ(g_timerPeriod, 1u);
  ProbeCpuFeatures();
#if defined(__x86_64__)
  EXPECT_EQ(g_cpuFeatures, CPU_FEATURE_SSE | CPU_FEATURE_SSE2);  // every x86-64 has both
#endif
  void* p = AllocZeroed(64);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<uint8_t*>(p)[63], 0);
  free(p);
}

TEST(Probes, TheSystemReportDeletesTheOldReportInTheWorkingFolder) {
  TempFolder dir;
  dir.Write("info.txt", "old report");
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  WriteSystemReport();
  // The report is written into the current folder, and the old info.txt there is gone; the check
  // uses the engine's backslash path form.
  EXPECT_FALSE(EngineFileExists(".\\info.txt"));
  // Going back to the saved folder keeps later tests out of the temporary one.
  ASSERT_EQ(chdir(old), 0);
}
