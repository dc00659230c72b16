// The save-data loader over arbitrary save bytes, with the deflate and Snappy
// module sources compiled into this target and bound in-process. An 8-byte
// control prefix: byte 0 the mode (bit 0 clear: load; set: save a pending
// entry into the bytes as an existing save file, which appends to it or walks
// its records for a rewrite), bytes 1-2 the data number (1 to 1024), byte 3
// the target (int, double or text variable, whole or one element, a layer
// set, a leaf, none), byte 4 the source for a load (bit 0: a memory slot
// instead of the file), byte 5 the codec switches (bit 0: variables in
// deflate, bit 1: the slot dump in Snappy, bit 2: layers in Snappy). The
// rest is the save file or slot image. Seeds are small saves written by the
// save code and hostile ones written from the format (fuzz/seeds/save_loader,
// written by the save tests).
//
// No single allocation while a save is loaded or written may exceed what the
// input's bytes can justify: 1032 bytes per byte (deflate's most) and 64 KB
// for the fixed buffers. A malloc hook stops the run on the first that does.
// Run from the build folder:
//   CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKESTREL_FUZZ=ON -DKESTREL_SANITIZE=ON -DKESTREL_BENCH=OFF
//   cmake --build build-fuzz --target fuzz_save_loader
//   build-fuzz/bin/fuzz_save_loader -max_total_time=300 build-fuzz/corpus/save fuzz/seeds/save_loader
#include <fcntl.h>
#include <sanitizer/allocator_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/globals.h"
#include "core/settings.h"
#include "core/tree.h"
#include "gamedata/saveload.h"
#include "gamedata/saves.h"
#include "layer/layer.h"
#include "platform/fs.h"
#include "platform/platform.h"
#include "script/variables.h"

extern "C" int32_t KTZLB_PRELOAD(uint8_t* dst, uint32_t* dstLen, const uint8_t* src, uint32_t srcLen);
extern "C" int32_t KTZLB_COMPRESS(uint8_t* dst, uint32_t* dstLen, const uint8_t* src, uint32_t srcLen,
                                  int32_t level);
extern "C" uint32_t KTSnp_CompressedLength(uint32_t length);
extern "C" int32_t KTSnp_Compress(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t* dstLen);
extern "C" int32_t KTSnp_UncompressedLength(const uint8_t* src, uint32_t length, uint32_t* result);
extern "C" int32_t KTSnp_Uncompress(const uint8_t* src, uint32_t length, uint8_t* dst, uint32_t* dstLen);

namespace {

int32_t SilentBox(const char*, const char*, uint32_t) { return MB_RESULT_OK; }
int32_t SilentErrorDialog(const ErrorDialogRequest*) { return 0; }

constexpr size_t kPrefix = 8;
std::string g_folder;
std::string g_realFile;

// The largest single allocation allowed while the loader or the writer runs
// (0: no bound, outside them).
volatile size_t g_allocationBound = 0;

void CheckAllocation(const volatile void*, size_t size) {
  const size_t bound = g_allocationBound;
  if (bound == 0 || size <= bound) return;
  g_allocationBound = 0;
  char line[160];
  const int n = snprintf(line, sizeof line, "allocation of %zu bytes beyond the input's bound of %zu bytes\n", size, bound);
  if (n > 0 && write(2, line, static_cast<size_t>(n)) < 0) abort();
  __sanitizer_print_stack_trace();
  abort();
}
void IgnoreFree(const volatile void*) {}

// The bound for an input of n save bytes.
size_t AllocationBound(size_t n) { return 1032 * n + 65536; }

// Arms the bound for as long as it lives.
struct BoundedAllocations {
  explicit BoundedAllocations(size_t n) { g_allocationBound = AllocationBound(n); }
  ~BoundedAllocations() { g_allocationBound = 0; }
  BoundedAllocations(const BoundedAllocations&) = delete;
  BoundedAllocations& operator=(const BoundedAllocations&) = delete;
};

// Variables 1000 to 1005: int, double and text, a scalar and a 2 x 3 array
// of each; layers W0/pic (a leaf) and W0/set/ (a layer set).
void MakeVariable(uint32_t var, uint8_t type, bool array) {
  VariableRecord* v = GetVariable(var);
  v->group = 1;
  v->dimCount = array ? 2 : 0;
  v->dims[0] = 2;
  v->dims[1] = 3;
  if (type == VAR_TYPE_INT) AllocIntVariable(var, 0);
  if (type == VAR_TYPE_FLOAT) AllocFloatVariable(var, 0);
  if (type == VAR_TYPE_TEXT) AllocStringVariable(var, "x", 1);
}

void SetUpOnce() {
  char dir[] = "/tmp/fuzz_save_XXXXXX";
  if (!mkdtemp(dir)) abort();
  g_folder = dir;
  g_realFile = g_folder + "/f.sd";
  snprintf(g_saveFolder, sizeof g_saveFolder, "%s\\", EnginePathFromReal(g_folder).c_str());
  AllocVariableTable(1010);
  for (uint32_t i = 0; i < 6; ++i) MakeVariable(1000 + i, static_cast<uint8_t>(i / 2 + 1), i % 2 == 1);
  g_layerRoot = static_cast<TreeNode*>(calloc(1, sizeof(TreeNode)));
  g_layerRoot->data = calloc(1, sizeof(LayerRecord));
  snprintf(g_layerPath, sizeof g_layerPath, "W0");
  CreateBlankLayerImage("W0", 16, 16, 1, 1);
}

void WriteFile(const uint8_t* data, size_t size) {
  const int fd = open(g_realFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) abort();
  if (size && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  close(fd);
}

std::vector<uint8_t> ReadFile() {
  std::vector<uint8_t> out;
  if (!ReadEngineFile(std::string(g_saveFolder) + "f.sd", out)) out.clear();
  return out;
}

// The layers the restore may replace are made again when missing.
void EnsureLayers() {
  if (!FindTreeNode(g_layerRoot, "W0/pic", 0)) CreateBlankLayerImage("W0/pic", 3, 2, 2, 0);
  if (!FindTreeNode(g_layerRoot, "W0/set", 1)) CreateBlankLayerImage("W0/set", 4, 4, 3, 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  g_platform.messageBox = SilentBox;
  g_platform.errorDialog = SilentErrorDialog;
  g_zlbUncompress = KTZLB_PRELOAD;
  g_zlbCompress = KTZLB_COMPRESS;
  g_snpCompressedLength = KTSnp_CompressedLength;
  g_snpCompress = KTSnp_Compress;
  g_snpUncompressedLength = KTSnp_UncompressedLength;
  g_snpUncompress = KTSnp_Uncompress;
  if (!ready) {
    SetUpOnce();
    __sanitizer_install_malloc_and_free_hooks(CheckAllocation, IgnoreFree);
    ready = true;
  }
  g_quit.store(0);
  g_errorDialogShown = 0;
  FreePendingSaves(-1);
  // Slots a dump restored go, so that memory stays what one input can
  // justify.
  ClearMemorySlots();
  EnsureLayers();
  if (size < kPrefix) return 0;
  const uint8_t mode = data[0];
  const uint32_t d = static_cast<uint32_t>(data[1] | data[2] << 8) % SAVE_DATA_NUMBERS + 1;
  const uint8_t target = data[3] % 8;
  const bool fromSlot = (data[4] & 1) != 0;
  g_saveUseSnp = (data[5] & 1) ? 0 : 1;
  g_slotDumpUseSnp = (data[5] & 2) ? 1 : 0;
  g_layerSaveUseSnp = (data[5] & 4) ? 1 : 0;
  const uint8_t* bytes = data + kPrefix;
  const size_t n = size - kPrefix;
  const std::string path = std::string(g_saveFolder) + "f.sd";

  if (mode & 1) {
    // An existing save file meets a save: nothing may be written when it is
    // refused.
    WriteFile(bytes, n);
    if (BuildVariableEntry(d < SAVE_DATA_NUMBERS ? d : 1, 1001, true, 0) != 0) return 0;
    int32_t written;
    {
      BoundedAllocations bound(n);
      written = WritePendingToFile(path, "savedata");
    }
    if (written != 0) {
      const std::vector<uint8_t> now = ReadFile();
      if (now.size() != n || (n && memcmp(now.data(), bytes, n) != 0)) abort();
    }
    return 0;
  }

  LoadTarget t;
  char layerPath[OBJECT_PATH_MAX] = {};
  if (target < 6) {
    t.varGiven = true;
    t.var = 1000 + target;
    t.whole = target % 2 == 1;
    t.element = t.whole ? 0 : 4;
  } else if (target == 6 || target == 7) {
    t.layerIsSet = target == 7;
    snprintf(layerPath, sizeof layerPath, "%s", t.layerIsSet ? "W0/set" : "W0/pic");
    t.layer = FindTreeNode(g_layerRoot, layerPath, t.layerIsSet ? 1 : 0);
    t.layerPath = layerPath;
  }
  if (fromSlot) {
    MemorySlot& s = g_memorySlots[0];
    s.buffer.assign(bytes, bytes + n);
    s.length = static_cast<uint32_t>(n);
    SaveSource source;
    source.image = s.buffer.data();
    source.size = s.length;
    source.name = "(mem)";
    source.fromSlot = true;
    BoundedAllocations bound(n);
    LoadSaveEntry(source, d, t, "loaddata", "dno");
    return 0;
  }
  WriteFile(bytes, n);
  PlatformFile file;
  if (!OpenEngineFileRead(path, file)) abort();
  SaveSource source;
  source.file = &file;
  source.size = n;
  source.name = path.c_str();
  BoundedAllocations bound(n);
  LoadSaveEntry(source, d, t, "loaddata", "dno");
  return 0;
}
