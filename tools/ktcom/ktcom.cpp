// The compiler stand-in, started by the engine as
// "system\KTCom\KTCom.exe kt CONTROL RESULT" (the names of the engine's two
// shared-memory blocks; without them, the shared names of old) with the game
// folder as its current folder. It assembles every .kas file
// of that folder (in name order) and hands the compiled files over through
// the two shared-memory blocks of the compiler link. Source errors go to
// stderr as "file(line): message" and the status byte says failure.
//
// Environment:
//   KESTREL_SHM_PREFIX  prefix of the shared-memory names (as the engine's)
//   KTCOM_LOG           a file that receives what the stand-in saw and did
//   KTCOM_SCENARIO      plays a failure case of the protocol for tests:
//     exit-early   end before signalling        status0   fill, then status 0
//     zero         no files, size 0             count3-size0  3 files, size 0
//     bad-record   a record longer than the block
//     no-nul       a name without its NUL       long-folder  380 bytes, no NUL
//     folder=PATH  leave PATH as the working folder
//     slow         wait 300 ms before signalling
//     hang         never signal (SIGTERM ends it)
//     hang-deaf    never signal, and ignore SIGTERM
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/compilerlink.h"
#include "tools/ktasm/ktasm.h"

namespace fs = std::filesystem;

namespace {

FILE* g_log = nullptr;

void Log(const std::string& line) {
  if (g_log) {
    fprintf(g_log, "%s\n", line.c_str());
    fflush(g_log);
  }
}

uint32_t Load(uint8_t* p) { return std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p)).load(std::memory_order_acquire); }
void Store(uint8_t* p, uint32_t v) {
  std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(p)).store(v, std::memory_order_release);
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

uint8_t* MapBlock(const std::string& name, size_t size, size_t* mapped) {
  int fd = shm_open(name.c_str(), O_RDWR, 0);
  if (fd < 0) return nullptr;
  struct stat st;
  if (size == 0) size = fstat(fd, &st) == 0 ? static_cast<size_t>(st.st_size) : 0;
  void* p = size ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  close(fd);
  if (p == MAP_FAILED) return nullptr;
  if (mapped) *mapped = size;
  return static_cast<uint8_t*>(p);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* log = getenv("KTCOM_LOG")) g_log = fopen(log, "a");
  std::string scenario = getenv("KTCOM_SCENARIO") ? getenv("KTCOM_SCENARIO") : "";
  Log(std::string("argv1=") + (argc > 1 ? argv[1] : ""));
  Log("cwd=" + fs::current_path().string());

  Log("pid=" + std::to_string(getpid()));
  std::string controlName, resultName;
  if (argc > 3) {
    controlName = argv[2];
    resultName = argv[3];
  } else {
    char name[256];
    CompilerShmName(COMPILER_CONTROL_NAME, 0, name, sizeof name);
    controlName = name;
    CompilerShmName(COMPILER_RESULT_NAME, 0, name, sizeof name);
    resultName = name;
  }
  Log("control=" + controlName);

  size_t controlSize = 0;
  uint8_t* control = MapBlock(controlName, COMPILER_CONTROL_SIZE, &controlSize);
  if (!control) {
    fprintf(stderr, "KTCom: no engine to talk to\n");
    Log("no-control-block");
    return 2;
  }
  uint32_t version;
  memcpy(&version, control + COMPILER_VERSION, 4);
  Log("version=" + std::to_string(version));
  Log("folder=" + std::string(reinterpret_cast<char*>(control + COMPILER_FOLDER),
                              strnlen(reinterpret_cast<char*>(control + COMPILER_FOLDER), 379)));
  if (scenario == "exit-early") return 3;
  if (scenario == "hang" || scenario == "hang-deaf") {
    if (scenario == "hang-deaf") signal(SIGTERM, SIG_IGN);
    Log("hanging");
    for (;;) pause();
  }

  // Assemble the game's sources.
  std::vector<fs::path> paths;
  for (const auto& e : fs::directory_iterator(".")) {
    if (e.is_regular_file() && e.path().extension() == ".kas") paths.push_back(e.path());
  }
  std::sort(paths.begin(), paths.end());
  std::vector<ktasm::Source> sources;
  for (const fs::path& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    sources.push_back({p.filename().string(), ss.str()});
  }
  ktasm::Result r = ktasm::Assemble(sources);
  fputs(r.WarningText().c_str(), stderr);
  uint8_t status = r.ok() ? 1 : 0;
  if (!r.ok()) {
    fputs(r.ErrorText().c_str(), stderr);
    for (const ktasm::Diagnostic& d : r.errors) Log("error " + d.file + "(" + std::to_string(d.line) + "): " + d.message);
  }

  std::vector<uint8_t> records;
  uint32_t count = 0;
  if (status == 1 && scenario != "zero" && scenario != "count3-size0") {
    for (const auto& [name, bytes] : r.files) {
      Put32(records, static_cast<uint32_t>(name.size() + 1));
      records.insert(records.end(), name.begin(), name.end());
      records.push_back(scenario == "no-nul" ? 'x' : 0);
      Put32(records, static_cast<uint32_t>(bytes.size()));
      records.insert(records.end(), bytes.begin(), bytes.end());
      ++count;
    }
  }
  uint32_t size = static_cast<uint32_t>(records.size());
  if (scenario == "count3-size0") count = 3;
  if (scenario == "bad-record" && count > 0) {
    uint32_t huge = size * 2;
    memcpy(records.data(), &huge, 4);  // the first name runs past the block
  }
  if (scenario == "status0") status = 0;
  if (scenario.rfind("folder=", 0) == 0) {
    std::string f = scenario.substr(7);
    memset(control + COMPILER_FOLDER, 0, COMPILER_CONTROL_SIZE - COMPILER_FOLDER);
    memcpy(control + COMPILER_FOLDER, f.data(), std::min<size_t>(f.size(), 379));
  }
  if (scenario == "long-folder") memset(control + COMPILER_FOLDER, 'a', COMPILER_CONTROL_SIZE - COMPILER_FOLDER);
  if (scenario == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(300));

  memcpy(control + COMPILER_FILE_COUNT, &count, 4);
  memcpy(control + COMPILER_RESULT_SIZE, &size, 4);
  control[COMPILER_STATUS] = status;
  Store(control + COMPILER_FINISHED, 1);

  // Wait for the result block, with a time-out of our own.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (Load(control + COMPILER_RESULT_READY) != 1) {
    if (std::chrono::steady_clock::now() > deadline) {
      Log("timeout");
      return 4;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  size_t mapped = 0;
  uint8_t* result = MapBlock(resultName, 0, &mapped);
  if (!result) {
    Log("no-result-block");
    return 5;
  }
  Log("resultsize=" + std::to_string(mapped));
  // No records (no files): nothing to copy, and records.data() may be null.
  if (!records.empty()) memcpy(result, records.data(), std::min(mapped, records.size()));
  munmap(result, mapped);
  munmap(control, controlSize);
  Log("done");
  return 0;
}
