// Command 12: drives the E-mote player of a layer from a script. A layer
// without a player, or one that does not exist, makes the command do
// nothing.
#include <cstdlib>
#include <cstring>

#include "core/tree.h"
#include "layer/cmd_layer.h"
#include "layer/layer.h"
#include "media/emote.h"
#include "media/emote_abi.h"
#include "script/binder.h"
#include "script/cmd_common.h"
#include "script/runner.h"
#include "script/variables.h"

namespace {

constexpr uint8_t CMD_EMOTE = 12;

enum : uint32_t {
  ARG_PATH = 0,
  ARG_NUMBER = 1,
  ARG_VALUE214 = 2,
  ARG_VALUE218 = 3,
  ARG_VALUE216 = 4,
  ARG_MOTION = 5,  // 6 to 10: its five values
  ARG_REQUEST = 11,
  ARG_TIMELINE = 12,
  ARG_PLAY = 13,
  ARG_TIME = 14,
  ARG_NAMES = 15,
  ARG_VALUES = 16,
  ARG_COUNT = 17,
};

// The variable a variable argument names, when it is of the type asked.
const VariableRecord* ArgVariable(uint32_t id, uint8_t type, uint32_t* number) {
  const uint32_t pos = ArgPosition(id);
  if (!pos) return nullptr;
  *number = g_boundArgs.targetVar[pos];
  const VariableRecord* v = GetVariable(*number);
  return v && v->type == type ? v : nullptr;
}

void PlayOrStopTimeline(LayerRecord* rec) {
  // Copied first: the conversion must not read the bound text while
  // anything else binds.
  const char* bound = ArgText(ARG_TIMELINE);
  const size_t length = strnlen(bound, BOUND_TEXT_SIZE);
  char name[BOUND_TEXT_SIZE + 1];
  memcpy(name, bound, length);
  name[length] = 0;
  char* utf8 = ConvertSjisToUtf8(name, static_cast<uint32_t>(length));
  if (!utf8) return;
  if (ArgInt(ARG_PLAY, 0) == 1) {
    EnableEmoteTimeline(rec, utf8);
  } else {
    DisableEmoteTimeline(rec, utf8);
  }
  free(utf8);
}

// The name/value pairs: argument 15 must name a text array and 16 a float
// array, else nothing is set. At most 256 pairs, and no more than either
// array holds.
void SetModelVariables(LayerRecord* rec) {
  uint32_t namesVar = 0;
  uint32_t valuesVar = 0;
  const VariableRecord* names = ArgVariable(ARG_NAMES, VAR_TYPE_TEXT, &namesVar);
  const VariableRecord* values = ArgVariable(ARG_VALUES, VAR_TYPE_FLOAT, &valuesVar);
  if (!names || !values) return;
  int64_t n = ArgInt(ARG_COUNT, 0);
  if (n > names->count) n = names->count;
  if (n > values->count) n = values->count;
  if (n > EMOTE_VARIABLE_PAIRS) n = EMOTE_VARIABLE_PAIRS;
  const float time = static_cast<float>(ArgInt(ARG_TIME, 0)) * 0.06f;
  memset(g_emoteVariablePairs, 0, sizeof g_emoteVariablePairs);
  for (int64_t i = 0; i < n; ++i) {
    g_emoteVariablePairs[i].name = GetVarElementString(namesVar, i);
    g_emoteVariablePairs[i].value = static_cast<float>(GetVarElementDouble(valuesVar, i));
  }
  for (const EmoteVariablePair& pair : g_emoteVariablePairs) {
    if (!pair.name) break;
    CallEmoteOrd233(rec, pair.name, pair.value, time);
  }
  memset(g_emoteVariablePairs, 0, sizeof g_emoteVariablePairs);
}

}  // namespace

int32_t CmdEmote() {
  if (BindCommandArgs(CMD_EMOTE) != 0) return -1;
  char path[OBJECT_PATH_MAX];
  TreeNode* node = nullptr;
  if (FindArgLayer(ARG_PATH, ARG_NUMBER, path, &node) < 0) return -1;
  auto* rec = node ? static_cast<LayerRecord*>(node->data) : nullptr;
  if (!rec || !rec->emotePlayer) return 0;

  if (ArgGiven(ARG_TIMELINE) && ArgGiven(ARG_PLAY)) PlayOrStopTimeline(rec);
  if (ArgInt(ARG_REQUEST, 0) == 1) CallEmoteOrd253(rec);
  const std::pair<uint32_t, uint32_t> values[] = {
      {ARG_VALUE214, emote_abi::kValue214}, {ARG_VALUE218, emote_abi::kValue218}, {ARG_VALUE216, emote_abi::kValue216}};
  for (auto [id, ordinal] : values) {
    if (ArgGiven(id)) CallEmoteValue(rec, ordinal, static_cast<float>(ArgInt(id, 0)) / 10000.0f);
  }
  if (ArgGiven(ARG_MOTION)) {
    if (ArgInt(ARG_MOTION, 0) != 0) {
      float v[5];
      for (uint32_t i = 0; i < 5; ++i) v[i] = static_cast<float>(ArgInt(ARG_MOTION + 1 + i, i == 0 ? 0 : 1));
      CallEmoteOrd235(rec, v);
    } else {
      CallEmoteOrd236(rec);
    }
  }
  if (ArgGiven(ARG_NAMES) && ArgGiven(ARG_VALUES)) SetModelVariables(rec);
  return 0;
}

void InstallEmoteCommands() { SetCommandHandler(CMD_EMOTE, CmdEmote); }
