#include "layer/cmd_frameanim.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "core/globals.h"
#include "core/pack.h"
#include "core/tree.h"
#include "layer/cmd_layer.h"
#include "layer/frameanim.h"
#include "layer/layer.h"
#include "layer/texts.h"
#include "platform/text.h"
#include "script/binder.h"
#include "script/cmd_common.h"
#include "script/runner.h"
#include "script/variables.h"

namespace {

constexpr uint8_t CMD_FRAME_ANIM_SETUP = 109;
constexpr uint8_t CMD_FRAME_ANIM_FREE = 110;
constexpr uint8_t CMD_FRAME_ANIM_QUERY = 111;

// Arguments 0 and 1 name the layer. -1 after a resolver error or a missing
// layer; 0 with the node otherwise. A missing layer is error 101250 (fatal)
// with the command's name and the path, in a text that says a layer is
// missing (the number's own speaks of a layer to share), as the save
// commands report theirs.
int32_t FindLayer(uint8_t command, TreeNode** node) {
  char path[OBJECT_PATH_MAX] = {};
  if (FindArgLayer(0, 1, path, node) < 0) return -1;
  if (*node) return 0;
  ReportScriptErrorTextF(101250, 1, layer_text::kNoLayerText, CommandName(command), path);
  return -1;
}

// The file name as the file sources look it up: lower-cased, with every
// '/' outside a double-byte character made '\'.
std::string EngineFileName(const char* text) {
  std::string name = SjisAsciiLower(text);
  for (size_t i = 0; i < name.size(); i += SjisCharLength(name, i)) {
    if (name[i] == '/') name[i] = '\\';
  }
  return name;
}

}  // namespace

int32_t CmdFrameAnimSetup() {
  if (BindCommandArgs(CMD_FRAME_ANIM_SETUP) != 0) return -1;
  // Without a layer there is nothing to load into or show.
  if (!ArgGiven(0)) return 0;
  TreeNode* node = nullptr;
  if (FindLayer(CMD_FRAME_ANIM_SETUP, &node) < 0) return -1;
  if (ArgGiven(2)) {
    const std::string name = EngineFileName(ArgText(2));
    if (LoadFrameAnim(node, name.c_str()) < 0) return 0;
  }
  if (ArgGiven(3)) ShowFrameAnimFrame(node, ArgInt(3, 0));
  return 0;
}

int32_t CmdFrameAnimFree() {
  if (BindCommandArgs(CMD_FRAME_ANIM_FREE) != 0) return -1;
  if (!ArgGiven(0)) return 0;
  TreeNode* node = nullptr;
  if (FindLayer(CMD_FRAME_ANIM_FREE, &node) < 0) return -1;
  FreeFrameAnim(static_cast<LayerRecord*>(node->data));
  return 0;
}

int32_t CmdFrameAnimQuery() {
  if (BindCommandArgs(CMD_FRAME_ANIM_QUERY) != 0) return -1;
  TreeNode* node = nullptr;
  if (FindLayer(CMD_FRAME_ANIM_QUERY, &node) < 0) return -1;
  const uint32_t target = ArgPosition(2);
  if (target == 0) return 0;
  const uint32_t var = g_boundArgs.targetVar[target];
  const int64_t element = g_boundArgs.targetElement[target];
  const auto* layer = static_cast<const LayerRecord*>(node->data);
  const FrameAnimRecord* anim = layer ? layer->frameAnim : nullptr;
  // Without an animation the element gets 0 (0.0 in a floating variable; a
  // text variable reports the type error).
  if (!anim) {
    SetVarElementNumber(var, element, 0);
    return 0;
  }
  int64_t value = 0;
  if (ArgGiven(3)) {
    value = anim->frameCount;
  } else if (ArgGiven(4)) {
    value = anim->header[0];
  } else if (ArgGiven(5)) {
    value = anim->header[1];
  } else if (ArgGiven(6)) {
    value = anim->header[2];
  } else {
    return 0;
  }
  SetVarElementNumber(var, element, value);
  return 0;
}

void InstallFrameAnimCommands() {
  SetCommandHandler(CMD_FRAME_ANIM_SETUP, CmdFrameAnimSetup);
  SetCommandHandler(CMD_FRAME_ANIM_FREE, CmdFrameAnimFree);
  SetCommandHandler(CMD_FRAME_ANIM_QUERY, CmdFrameAnimQuery);
}
