/*
 * Fills the machine globals at start-up: SSE and SSE2 bits from CPUID on x86, an OS code from the
 * platform build number, processor and worker counts, and the desktop mode. ReadSystemInfo caps
 * workers with g_maxWorkers as it is when called. DirectX detection and composition always return
 * -1, the timer setup only records a 1 ms period, and the system report only deletes an old report
 * file.
 */
#include "core/probes.h"

#include <cstdlib>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "core/settings.h"
#include "platform/fs.h"
#include "platform/platform.h"

uint32_t g_cpuFeatures = 0;
uint8_t g_osCode = 0;
uint8_t g_cpuCount = 0;
uint8_t g_workerCount = 1;
int32_t g_desktopWidth = 0, g_desktopHeight = 0, g_desktopBpp = 0, g_desktopRefresh = 0;
uint32_t g_directXVersion = 0;
uint32_t g_timerPeriod = 0;

void ProbeCpuFeatures() {
  g_cpuFeatures = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  // A maximum leaf of 0 means leaf 1 cannot be queried, so the feature bits stay 0.
  if (__get_cpuid_max(0, nullptr) == 0) return;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return;
  // CPUID leaf 1 reports SSE in EDX bit 25 and SSE2 in bit 26.
  if (edx & (1u << 25)) g_cpuFeatures |= CPU_FEATURE_SSE;
  if (edx & (1u << 26)) g_cpuFeatures |= CPU_FEATURE_SSE2;
#endif
}

void* AllocZeroed(size_t bytes) { return calloc(1, bytes); }

uint8_t OsCodeFromBuild(uint32_t build) {
  struct Row {
    uint32_t build;
    uint8_t code;
  };
  static const Row kRows[] = {
      {950, 1},   {1111, 2},  {1212, 3},  {1214, 4},  {1057, 12}, {1381, 13}, {1998, 20}, {2222, 21},
      {3000, 30}, {2195, 40}, {2211, 45}, {2223, 45}, {2239, 45}, {2247, 45}, {2250, 45}, {2257, 45},
      {2600, 50}, {3790, 60}, {5219, 65}, {5260, 65}, {5270, 65}, {5381, 65}, {5384, 65}, {5536, 65},
      {5568, 65}, {5600, 65}, {5743, 65}, {6000, 70}, {6001, 70}, {6002, 70}, {6801, 80}, {7000, 80},
      {7100, 80}, {7600, 80}, {8158, 90}, {8250, 90}, {8375, 90}, {9200, 90}, {9374, 91}, {9600, 91},
  };
  // Only an exact build match counts, and several builds share one code; any build not listed,
  // such as 0, yields OS_CODE_LINUX.
  for (const Row& r : kRows) {
    if (r.build == build) return r.code;
  }
  return OS_CODE_LINUX;
}

uint8_t GetOsVersionCode() { return OsCodeFromBuild(g_platform.osBuildNumber()); }

uint8_t WorkerCountFor(uint32_t processors, uint32_t maxWorkers) {
  // Examples: 0 processors gives 1; 16 processors with maxWorkers 4 gives 4; maxWorkers 0 still
  // gives 1 through the final check.
  uint32_t n = processors < 1 ? 1 : processors;
  if (n > maxWorkers) n = maxWorkers;
  return static_cast<uint8_t>(n < 1 ? 1 : n);
}

int32_t ReadSystemInfo() {
  g_osCode = GetOsVersionCode();
  uint32_t processors = g_platform.processorCount();
  g_cpuCount = static_cast<uint8_t>(processors > 255 ? 255 : processors);  // no wrap to 0
  g_workerCount = WorkerCountFor(processors, g_maxWorkers);
  int32_t refresh = 0;
  g_platform.desktopMode(&g_desktopWidth, &g_desktopHeight, &g_desktopBpp, &refresh);
  // A refresh rate below 60 Hz, including 0, is recorded as -1.
  g_desktopRefresh = refresh < 60 ? -1 : refresh;
  return 0;
}

int32_t DetectDirectXVersion(uint32_t* major, uint32_t* minor, char* letter) {
  // There are no DirectX system libraries to read versions from.
  if (major) *major = 0;
  if (minor) *minor = 0;
  if (letter) *letter = ' ';
  return -1;
}

// The sleeps of this platform already have millisecond resolution.
void InitTimerResolution() { g_timerPeriod = 1; }
void RestoreTimerResolution() {}

int32_t DisableDwmComposition() { return -1; }

void WriteSystemReport() {
  // The report itself only ever went to discarded traces; what remains is
  // the deletion of the old report file in the working folder.
  DeleteEngineFile(".\\info.txt");
}
