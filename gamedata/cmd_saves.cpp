#include "gamedata/cmd_saves.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/tree.h"
#include "gamedata/saveload.h"
#include "gamedata/saves.h"
#include "gamedata/texts.h"
#include "layer/cmd_layer.h"
#include "layer/layer.h"
#include "script/cmd_common.h"
#include "script/runner.h"

namespace {

constexpr uint32_t kErrRange = 101000;
constexpr uint32_t kErrNoLayer = 101250;
// %s: レイヤー [%s] が存在しません。 The number's own text speaks of a shared
// layer, which the save commands do not name: a missing layer is reported
// under its number with this text.
using gamedata_text::kNoLayerText;

const char* ArgName(uint8_t command, uint32_t id) {
  const CommandArgDefs& defs = GetCommandArgDefs(command);
  if (id >= defs.argCount || !defs.argNames || !defs.argNames[id]) return "";
  return defs.argNames[id];
}

// Data numbers and slots are checked here on their full 64-bit value: the
// binder's range kinds look at the low 32 bits only.
bool ArgInRange(uint8_t command, uint32_t id, int64_t value, int64_t min, int64_t max) {
  if (value >= min && value <= max) return true;
  ReportScriptErrorF(kErrRange, 1, CommandName(command), ArgName(command, id), static_cast<long long>(value),
                     static_cast<long long>(min), static_cast<long long>(max));
  return false;
}

// The layer of arguments 4 and 5, resolved against the current layer path:
// 0 with the node, -1 after a report (101250 when there is none).
int32_t ResolveSaveLayer(uint8_t command, char* path, TreeNode** node, bool* isSet) {
  const int32_t kind = FindArgLayer(4, 5, path, node);
  if (kind < 0) return -1;
  *isSet = kind == 1;
  if (!*node || !(*node)->data) {
    ReportScriptErrorTextF(kErrNoLayer, 1, kNoLayerText, CommandName(command), path);
    return -1;
  }
  return 0;
}

// The save file path of argument 0: 0 (with `path`), or -1 after a report.
int32_t SavePathArg(uint8_t command, std::string& path) {
  char name[BOUND_TEXT_SIZE];
  snprintf(name, sizeof name, "%s", ArgText(0));
  return FormSavePath(name, path, CommandName(command));
}

}  // namespace

int32_t CmdSaveData() {
  if (BindCommandArgs(CMD_SAVE_DATA) != 0) return -1;
  const char* command = CommandName(CMD_SAVE_DATA);
  // The variable of argument 3, taken before anything else is evaluated.
  const uint32_t varPos = ArgPosition(3);
  const uint32_t var = varPos ? g_boundArgs.targetVar[varPos] : 0;
  const int64_t element = varPos ? g_boundArgs.targetElement[varPos] : 0;
  const bool whole = varPos && g_boundArgs.targetFlag[varPos] != 0;

  char layerPath[OBJECT_PATH_MAX] = {};
  TreeNode* layer = nullptr;
  bool layerIsSet = false;
  if (ArgGiven(4) && ResolveSaveLayer(CMD_SAVE_DATA, layerPath, &layer, &layerIsSet) != 0) return -1;

  std::string path;
  const bool toFile = ArgGiven(0);
  if (toFile && SavePathArg(CMD_SAVE_DATA, path) != 0) return -1;

  bool toSlot = false;
  uint32_t slot = 0;
  if (ArgGiven(1)) {
    const int64_t s = ArgInt(1, 0);
    if (s == SAVE_PACK_SLOTS) return PackMemorySlots();
    if (!ArgInRange(CMD_SAVE_DATA, 1, s, 0, MEMORY_SLOT_COUNT - 1)) return -1;
    slot = static_cast<uint32_t>(s);
    toSlot = true;
  }

  if (ArgGiven(2)) {
    const int64_t d64 = ArgInt(2, 0);
    // 1024 is the slot dump's: an entry built under it could not be read.
    if (!ArgInRange(CMD_SAVE_DATA, 2, d64, 1, SAVE_DATA_NUMBERS - 1)) return -1;
    const uint32_t d = static_cast<uint32_t>(d64);
    if (!g_pendingEntries[d - 1].empty()) {
      ReportScriptErrorF(102170, 1, command, ArgName(CMD_SAVE_DATA, 2), static_cast<int32_t>(d));
      return -1;
    }
    // Selector 6 + 4 x (type - 1) + (group - 1): the highest type and the
    // highest group among those given.
    uint8_t group = 0, type = 0;
    for (uint32_t id = 6; id <= 17; ++id) {
      if (!ArgGiven(id)) continue;
      const uint8_t t = static_cast<uint8_t>((id - 6) / 4 + 1), s = static_cast<uint8_t>((id - 6) % 4 + 1);
      if (t > type) type = t;
      if (s > group) group = s;
    }
    int32_t built = 0;
    if (type) {
      built = BuildGroupEntry(d, group, type);
    } else if (layer) {
      built = BuildLayerEntry(d, static_cast<const LayerRecord*>(layer->data));
    } else if (varPos) {
      built = BuildVariableEntry(d, var, whole, element);
    }
    if (built != 0) return -1;
  }

  if (toSlot) return WritePendingToSlot(slot);
  if (toFile) return WritePendingToFile(path, command);
  return 0;
}

int32_t CmdFreePendingSaves() {
  if (BindCommandArgs(CMD_FREE_SAVES) != 0) return -1;
  FreePendingSaves(-1);
  return 0;
}

int32_t CmdLoadData() {
  if (BindCommandArgs(CMD_LOAD_DATA) != 0) return -1;
  const char* command = CommandName(CMD_LOAD_DATA);
  LoadTarget target;
  const uint32_t varPos = ArgPosition(3);
  if (varPos) {
    target.varGiven = true;
    target.var = g_boundArgs.targetVar[varPos];
    target.element = g_boundArgs.targetElement[varPos];
    target.whole = g_boundArgs.targetFlag[varPos] != 0;
  }
  char layerPath[OBJECT_PATH_MAX] = {};
  if (ArgGiven(4)) {
    if (ResolveSaveLayer(CMD_LOAD_DATA, layerPath, &target.layer, &target.layerIsSet) != 0) return -1;
    target.layerPath = layerPath;
  }
  std::string path;
  const bool fromFile = ArgGiven(0);
  if (fromFile && SavePathArg(CMD_LOAD_DATA, path) != 0) return -1;
  bool fromSlot = false;
  uint32_t slot = 0;
  if (ArgGiven(1)) {
    const int64_t s = ArgInt(1, 0);
    if (!ArgInRange(CMD_LOAD_DATA, 1, s, 0, MEMORY_SLOT_COUNT - 1)) return -1;
    slot = static_cast<uint32_t>(s);
    fromSlot = true;
  }
  if (!ArgGiven(2)) return 0;
  const int64_t d64 = ArgInt(2, 0);
  if (!ArgInRange(CMD_LOAD_DATA, 2, d64, 1, SAVE_DATA_NUMBERS)) return -1;
  const uint32_t d = static_cast<uint32_t>(d64);
  const char* dName = ArgName(CMD_LOAD_DATA, 2);

  SaveSource source;
  if (fromSlot) {
    // The slot wins over a file given beside it.
    const MemorySlot& s = g_memorySlots[slot];
    source.image = s.buffer.data();
    source.size = s.length <= s.buffer.size() ? s.length : 0;
    source.name = "(mem)";
    source.fromSlot = true;
    return LoadSaveEntry(source, d, target, command, dName);
  }
  if (!fromFile) return 0;
  PlatformFile file;
  if (!OpenEngineFileRead(path, file)) {
    ReportScriptErrorF(102100, 1, command, ArgName(CMD_LOAD_DATA, 0), path.c_str());
    return -1;
  }
  const int64_t size = PlatformFileSize(file);
  source.file = &file;
  source.size = size > 0 ? static_cast<uint64_t>(size) : 0;
  source.name = path.c_str();
  return LoadSaveEntry(source, d, target, command, dName);
}

void InstallSaveCommands() {
  SetCommandHandler(CMD_LOAD_DATA, CmdLoadData);
  SetCommandHandler(CMD_SAVE_DATA, CmdSaveData);
  SetCommandHandler(CMD_FREE_SAVES, CmdFreePendingSaves);
}
