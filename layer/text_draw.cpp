/*
 * The font-slot and text orders of command 2. A slot goes to the engine calls, and one they refuse
 * is reported as a range error that names the argument. The text is drawn onto the primary layer
 * through the engine's text drawer.
 */
#include "layer/text_draw.h"

#include <cstdint>

#include "core/enginecalls.h"
#include "core/errors.h"
#include "layer/fonts.h"
#include "script/binder.h"
#include "script/cmd_common.h"

namespace {

constexpr uint8_t CMD_IMAGE_OP = 2;
constexpr uint32_t ARG_FONT_SLOT = 63;
constexpr uint32_t ERROR_RANGE = 101000;

}  // namespace

int32_t RunTextOrder(TreeNode* primary, const int64_t* slot, bool draw, const char* text, int64_t left, int64_t top,
                     int64_t level1) {
  if (slot && !g_engineCalls.selectFontSlot(*slot)) {
    const CommandArgDefs& defs = GetCommandArgDefs(CMD_IMAGE_OP);
    // Falls back to an empty name when the table has no entry for argument 63.
    const char* arg = ARG_FONT_SLOT < defs.argCount && defs.argNames && defs.argNames[ARG_FONT_SLOT]
                          ? defs.argNames[ARG_FONT_SLOT]
                          : "";
    ReportScriptErrorF(ERROR_RANGE, 1, CommandName(CMD_IMAGE_OP), arg, static_cast<long long>(*slot), 0LL,
                       static_cast<long long>(FONT_SLOT_COUNT - 1));
    return -1;
  }
  if (!draw) return 0;
  if (!text) return -1;
  DrawTextCharacters(primary, text, left, top, level1, g_engineCalls.drawLayerText);
  return 0;
}

int32_t RunFontSlotResetOrder() {
  // The engine's result is not checked; this order always returns 0.
  g_engineCalls.selectFontSlot(0);
  return 0;
}
