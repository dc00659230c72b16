#include "app/compilerlink.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/texts.h"
#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/pack.h"
#include "platform/fs.h"
#include "platform/platform.h"

void (*g_compilerLinkOverlap)() = nullptr;

namespace {

constexpr uint32_t ERR_LICENSE = 100000;
const char kLicenseTitle[] = "License Information";
using app_text::kNoLinkText;
using app_text::kNoStartText;

// The copy of the result block the registered list points into, and the list.
std::unique_ptr<uint8_t[]> s_result;
std::vector<RegisteredFile> s_files;

// One named shared-memory block, unmapped and unlinked when it goes.
struct SharedBlock {
  std::string name;
  uint8_t* data = nullptr;
  size_t size = 0;

  bool Create(const char* base, size_t bytes) {
    char n[256];
    CompilerShmName(base, static_cast<int32_t>(getpid()), n, sizeof n);
    name = n;
    shm_unlink(name.c_str());  // left by a crashed run whose process id was ours
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return false;
    bool ok = ftruncate(fd, static_cast<off_t>(bytes)) == 0;
    void* p = ok ? mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
    close(fd);
    if (p == MAP_FAILED) {
      shm_unlink(name.c_str());
      name.clear();
      return false;
    }
    data = static_cast<uint8_t*>(p);
    size = bytes;
    memset(data, 0, size);
    return true;
  }
  ~SharedBlock() {
    if (data) munmap(data, size);
    if (!name.empty()) shm_unlink(name.c_str());
  }
  uint32_t Load(size_t at) const {
    return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(data + at)).load(std::memory_order_acquire);
  }
  void Store(size_t at, uint32_t v) {
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(data + at)).store(v, std::memory_order_release);
  }
};

// How long a compiler that is asked to end may take before it is killed.
constexpr uint32_t kCompilerGraceMs = 1000;

enum class CompilerWait { Done, Ended, Quit };

// Waits until `done` holds or the compiler has ended. A quit request (the
// quit flag, which SIGTERM and SIGINT set) ends the compiler and the wait.
template <class Done>
CompilerWait WaitForCompiler(int32_t pid, Done done) {
  for (;;) {
    if (done()) return CompilerWait::Done;
    if (g_platform.processEnded(pid)) return CompilerWait::Ended;
    if (g_quit.load()) {
      g_platform.endProcess(pid, kCompilerGraceMs);
      fprintf(stderr, "kestrel: quit while the script compiler was working; the compiler (process %d) was ended\n",
              static_cast<int>(pid));
      return CompilerWait::Quit;
    }
    SleepMs(10);
  }
}

// Builds the registered-file list from the records of the result block:
// u32 name length (NUL included), name, u32 data size, data. Every record
// must lie inside the block and its name must end in its NUL.
bool BuildRegisteredList(const uint8_t* block, uint32_t size, uint32_t count) {
  std::unique_ptr<uint8_t[]> copy(new (std::nothrow) uint8_t[size]);
  if (!copy) return false;
  memcpy(copy.get(), block, size);
  std::vector<RegisteredFile> files;
  uint64_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t nameLength, dataSize;
    if (size - at < 4) return false;
    memcpy(&nameLength, copy.get() + at, 4);
    at += 4;
    if (nameLength == 0 || nameLength > size - at || copy[at + nameLength - 1] != 0) return false;
    char* name = reinterpret_cast<char*>(copy.get() + at);
    at += nameLength;
    if (size - at < 4) return false;
    memcpy(&dataSize, copy.get() + at, 4);
    at += 4;
    if (dataSize > size - at) return false;
    files.push_back(RegisteredFile{name, dataSize, copy.get() + at});
    at += dataSize;
  }
  FreeCompilerResult();
  s_result = std::move(copy);
  s_files = std::move(files);
  g_registeredFiles = s_files.data();
  g_registeredFileCount = static_cast<int32_t>(s_files.size());
  return true;
}

}  // namespace

void CompilerShmName(const char* name, int32_t ownerPid, char* out, size_t cap) {
  const char* prefix = getenv(COMPILER_SHM_PREFIX_ENV);
  if (ownerPid > 0) {
    snprintf(out, cap, "/%s%s.%d", prefix ? prefix : "", name, static_cast<int>(ownerPid));
  } else {
    snprintf(out, cap, "/%s%s", prefix ? prefix : "", name);
  }
}

void FreeCompilerResult() {
  if (g_registeredFiles == s_files.data()) {
    g_registeredFiles = nullptr;
    g_registeredFileCount = 0;
  }
  s_files.clear();
  s_result.reset();
}

int32_t CheckCompilerPresent() {
  PlatformFile f;
  if (OpenEngineFileRead(COMPILER_PROGRAM, f)) return 0;
  // Without a compiler a game needs its packs: a ".kar" file passed over as
  // not a pack is a pack whose header is damaged, and that is the fault to
  // name (not the licence notice of a missing development kit).
  if (!FirstSkippedPackName().empty()) {
    ReportErrorF(104120, 1, FirstSkippedPackName().c_str());
    return 1;
  }
  g_errorDialogTitle = kLicenseTitle;
  ReportError(ERR_LICENSE, 1);
  return 1;
}

int32_t RunScriptCompiler() {
  if (CheckCompilerPresent() != 0) return 1;
  SharedBlock control;
  if (!control.Create(COMPILER_CONTROL_NAME, COMPILER_CONTROL_SIZE)) {
    ShowErrorBox("", "%s", kNoLinkText);
    return -1;
  }
  control.Store(COMPILER_VERSION, 555);
  size_t folderCap = COMPILER_CONTROL_SIZE - COMPILER_FOLDER - 1;
  memcpy(control.data + COMPILER_FOLDER, g_programFolder, strnlen(g_programFolder, folderCap));

  std::string program;
  int32_t pid = -1;
  if (!ResolveEnginePath(COMPILER_PROGRAM, program)) program = "system/KTCom/KTCom.exe";
  // The block names are this copy's own; the compiler is told them.
  char controlName[256], resultName[256];
  CompilerShmName(COMPILER_CONTROL_NAME, static_cast<int32_t>(getpid()), controlName, sizeof controlName);
  CompilerShmName(COMPILER_RESULT_NAME, static_cast<int32_t>(getpid()), resultName, sizeof resultName);
  const char* argv[] = {program.c_str(), "kt", controlName, resultName, nullptr};
  if (g_platform.startProcess(argv, nullptr, &pid) != 0) {
    ShowErrorBox("", "%s", kNoStartText);
    return 1;
  }
  SleepMs(10);
  if (g_compilerLinkOverlap) g_compilerLinkOverlap();

  // Wait for "finished"; a compiler that ends first has failed.
  if (WaitForCompiler(pid, [&] { return control.Load(COMPILER_FINISHED) == 1; }) != CompilerWait::Done) return 1;
  uint32_t count = control.Load(COMPILER_FILE_COUNT);
  uint32_t size = control.Load(COMPILER_RESULT_SIZE);
  if (size == 0) size = 16;
  SharedBlock result;
  if (!result.Create(COMPILER_RESULT_NAME, size)) {
    // Do not leave the compiler waiting for a block that never comes.
    g_platform.endProcess(pid, kCompilerGraceMs);
    ShowErrorBox("", "%s", kNoLinkText);
    return -1;
  }
  control.Store(COMPILER_RESULT_READY, 1);
  if (WaitForCompiler(pid, [] { return false; }) == CompilerWait::Quit) return 1;

  if (count > 0 && size > 0 && !BuildRegisteredList(result.data, size, count)) {
    ShowErrorBox("", "%s", kNoLinkText);
    return -1;
  }
  uint8_t status = control.data[COMPILER_STATUS];
  // The folder need not end in a NUL inside the block, and must fit.
  size_t n = strnlen(reinterpret_cast<const char*>(control.data + COMPILER_FOLDER),
                     std::min<size_t>(COMPILER_CONTROL_SIZE - COMPILER_FOLDER, ENGINE_PATH_MAX - 1));
  memcpy(g_workFolder, control.data + COMPILER_FOLDER, n);
  g_workFolder[n] = 0;
  if (status != 1) return 1;
  std::string real;
  if (!ResolveEnginePath(g_workFolder, real) || chdir(real.c_str()) != 0) return 1;
  return 0;
}
