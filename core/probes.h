// What start-up learns about the machine: processor features, the OS code,
// processor and worker counts, the desktop, the DirectX version; the timer
// resolution, desktop composition and the system report.
#pragma once

#include <cstddef>
#include <cstdint>

enum : uint32_t {
  CPU_FEATURE_SSE = 0x1,
  CPU_FEATURE_SSE2 = 0x2,
};

// The OS code on Linux: above every threshold the engine compares the code
// with (1-19 refused, 65 and up E-mote probe and desktop composition, 80 and
// up touch), as on the newest system.
constexpr uint8_t OS_CODE_LINUX = 255;

extern uint32_t g_cpuFeatures;
extern uint8_t g_osCode;
extern uint8_t g_cpuCount;
extern uint8_t g_workerCount;
extern int32_t g_desktopWidth, g_desktopHeight, g_desktopBpp, g_desktopRefresh;
extern uint32_t g_directXVersion;
extern uint32_t g_timerPeriod;

void ProbeCpuFeatures();
void* AllocZeroed(size_t bytes);
// The OS code for a Windows build number (0: not Windows, the Linux code).
uint8_t OsCodeFromBuild(uint32_t build);
uint8_t GetOsVersionCode();
// Workers for a processor count: 1 .. maxWorkers.
uint8_t WorkerCountFor(uint32_t processors, uint32_t maxWorkers);
int32_t ReadSystemInfo();
// Negative: the version cannot be determined (always, here).
int32_t DetectDirectXVersion(uint32_t* major, uint32_t* minor, char* letter);
void InitTimerResolution();
void RestoreTimerResolution();
// -1: there is no desktop-composition interface to turn off.
int32_t DisableDwmComposition();
void WriteSystemReport();
