/*
 * Implements the two font commands. CmdFontSet applies bound arguments to the selected font slot.
 * CmdFontQuery writes one value into a script variable: a face fact, one of the message text's
 * settings, or a text measurement. Both begin with BindCommandArgs and test arguments by id,
 * returning -1 when binding or a check fails. Set mirrors changes into g_messageText only while
 * slot 0 is selected, and query reads its settings from g_messageText, so it reports slot 0's
 * values whatever slot is current.
 */
#include "layer/cmd_font.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "layer/fonts.h"
#include "script/binder.h"
#include "script/cmd_common.h"
#include "script/messagetext.h"
#include "script/runner.h"
#include "script/variables.h"

namespace {

constexpr uint8_t CMD_FONT_SET = 26;
constexpr uint8_t CMD_FONT_QUERY = 27;
constexpr uint32_t ERROR_RANGE = 101000;
constexpr uint32_t ERROR_BELOW_ONE = 101010;
constexpr uint32_t ERROR_NO_SUCH_FACE = 101240;

// Gives an empty name when the id lies past the argument list or the list or entry is null, so
// error reports always have text to format.
const char* ArgName(uint8_t command, uint32_t id) {
  const CommandArgDefs& defs = GetCommandArgDefs(command);
  return id < defs.argCount && defs.argNames && defs.argNames[id] ? defs.argNames[id] : "";
}

// A face number counted from 1 must name a listed face.
bool FaceNumberValid(uint8_t command, uint32_t id, int64_t number) {
  // With 3 faces, 0 is reported against the minimum 1 and 4 against the count 3; with no faces
  // every number fails.
  if (number < 1) {
    ReportScriptErrorF(ERROR_BELOW_ONE, 1, CommandName(command), ArgName(command, id),
                       static_cast<long long>(number), 1LL);
    return false;
  }
  if (number > GetFaceCount()) {
    ReportScriptErrorF(ERROR_NO_SUCH_FACE, 1, CommandName(command), ArgName(command, id),
                       static_cast<long long>(number), static_cast<long long>(GetFaceCount()));
    return false;
  }
  return true;
}

// The argument's operator applied to the current value; "+" is clamped
// above, "-" below, "*" and "/" on both sides, "=" stores as given.
int64_t Operated(uint32_t id, int64_t current, int64_t min, int64_t max) {
  // ArgPosition maps the argument id to its slot in g_boundArgs, where the binder left the
  // operator and value; the operator acts on the font slot's current value.
  const uint32_t p = ArgPosition(id);
  return ApplyArgOperatorClamped(g_boundArgs.op[p], current, g_boundArgs.value[p], min, max);
}

}  // namespace

// A slot in argument 0 is selected before anything else, so the face and all later settings go to
// that slot.
int32_t CmdFontSet() {
  if (BindCommandArgs(CMD_FONT_SET) != 0) return -1;
  if (ArgGiven(0)) {
    const int64_t slot = ArgInt(0, 0);
    // An out-of-range slot is reported with the allowed range 0..FONT_SLOT_COUNT - 1, and no later
    // argument is applied.
    if (!SelectFontSlot(slot)) {
      ReportScriptErrorF(ERROR_RANGE, 1, CommandName(CMD_FONT_SET), ArgName(CMD_FONT_SET, 0),
                         static_cast<long long>(slot), 0LL, static_cast<long long>(FONT_SLOT_COUNT - 1));
      return -1;
    }
  }
  if (ArgGiven(1)) {
    const int64_t number = ArgInt(1, 0);
    if (!FaceNumberValid(CMD_FONT_SET, 1, number)) return -1;
    // Scripts count faces from 1; the slot stores the index from 0.
    SetSlotFaceIndex(number - 1);
  }
  // The lookup's return value is not used.
  if (ArgGiven(2)) FindFaceByName(ArgText(2));
  FontSlot& s = g_fontSlots[g_fontSlot];
  // Only slot 0 is mirrored into the message text; other slots change only their own record.
  MessageText* m = g_fontSlot == 0 ? g_messageText : nullptr;
  if (ArgGiven(3)) {
    // Smoothing is taken as given, without the argument's operator, and cast to a byte.
    s.smoothing = static_cast<uint8_t>(ArgInt(3, 0));
    if (m) m->smoothing = s.smoothing;
  }
  if (ArgGiven(4)) {
    // Colours are clamped to 24 bits, so 0xFFFFFF + 1 under "+" stays 0xFFFFFF.
    s.colour1 = static_cast<int32_t>(Operated(4, s.colour1, 0, 0xFFFFFF));
    if (m) m->colour1 = static_cast<uint32_t>(s.colour1);
  }
  if (ArgGiven(5)) {
    s.colour2 = static_cast<int32_t>(Operated(5, s.colour2, 0, 0xFFFFFF));
    if (m) m->colour2 = s.colour2;
  }
  if (ArgGiven(6)) {
    // Gradient and rotation take 0..8; overlay and bold take 0 or 1.
    s.gradient = static_cast<uint8_t>(Operated(6, s.gradient, 0, 8));
    if (m) m->gradient = s.gradient;
  }
  if (ArgGiven(7)) {
    s.rotation = static_cast<uint8_t>(Operated(7, s.rotation, 0, 8));
    if (m) m->rotation = s.rotation;
  }
  if (ArgGiven(8)) {
    s.overlay = static_cast<uint8_t>(Operated(8, s.overlay, 0, 1));
    if (m) m->overlay = s.overlay;
  }
  if (ArgGiven(9)) {
    // Size and height share the range 0..FONT_SIZE_MAX.
    s.size = static_cast<int32_t>(Operated(9, s.size, 0, FONT_SIZE_MAX));
    if (m) m->textSize = static_cast<uint32_t>(s.size);
  }
  if (ArgGiven(10)) {
    s.height = static_cast<int32_t>(Operated(10, s.height, 0, FONT_SIZE_MAX));
    if (m) m->textHeight = static_cast<uint32_t>(s.height);
  }
  if (ArgGiven(11)) {
    s.bold = static_cast<uint8_t>(Operated(11, s.bold, 0, 1));
    if (m) m->bold = s.bold;
  }
  return 0;
}

int32_t CmdFontQuery() {
  if (BindCommandArgs(CMD_FONT_QUERY) != 0) return -1;
  // Without argument 0, the face is the current slot's index plus 1. It is checked even when the
  // answer does not use it, so an invalid face ends the command with -1.
  const int64_t face = ArgGiven(0) ? ArgInt(0, 0) : static_cast<int64_t>(GetSlotFaceIndex()) + 1;
  if (!FaceNumberValid(CMD_FONT_QUERY, 0, face)) return -1;
  const uint32_t target = ArgPosition(18);
  // Position 0 means no receiving variable was bound, and the command ends with nothing stored.
  if (!target) return 0;
  const uint32_t var = g_boundArgs.targetVar[target];
  const int64_t element = g_boundArgs.targetElement[target];
  // Settings read 0 when there is no message text.
  const MessageText* m = g_messageText;
  int64_t value = 0;
  // The first given argument in this order answers; when none is given, value stays 0 and 0 is
  // still stored.
  if (ArgGiven(2)) {
    value = m ? m->smoothing : 0;
  } else if (ArgGiven(3)) {
    value = m ? m->colour1 : 0;
  } else if (ArgGiven(4)) {
    value = m ? m->colour2 : 0;
  } else if (ArgGiven(5)) {
    value = m ? m->gradient : 0;
  } else if (ArgGiven(6)) {
    value = m ? m->rotation : 0;
  } else if (ArgGiven(7)) {
    value = m ? m->overlay : 0;
  } else if (ArgGiven(8)) {
    value = m ? m->textSize : 0;
  } else if (ArgGiven(9)) {
    value = m ? m->textHeight : 0;
  } else if (ArgGiven(10)) {
    value = m ? m->bold : 0;
  } else if (ArgGiven(11)) {
    // Argument 11 must be 1 to get the face count; any other value gives 0.
    value = ArgInt(11, 0) == 1 ? GetFaceCount() : 0;
  } else if (ArgGiven(12)) {
    value = 0;
  } else if (ArgGiven(14) || ArgGiven(15)) {
    // Without a text there is nothing to measure.
    if (ArgGiven(17) && m) {
      int64_t advance = 0;
      int32_t inkHeight = 0;
      // The message text's size and height are capped at FONT_SIZE_MAX before measuring. Argument
      // 14 reports the advance and 15 the ink height; without a text in 17 the value stays 0.
      const int32_t size = static_cast<int32_t>(std::min<uint32_t>(m->textSize, FONT_SIZE_MAX));
      const int32_t height = static_cast<int32_t>(std::min<uint32_t>(m->textHeight, FONT_SIZE_MAX));
      MeasureText(ArgText(17), size, height, m->bold, m->smoothing, &advance, &inkHeight);
      value = ArgGiven(14) ? advance : inkHeight;
    }
  } else if (ArgGiven(1)) {
    // Only 1 stores the face's name as text; any other value falls through and stores the number
    // 0.
    if (ArgInt(1, 0) == 1) {
      const char* name = GetFaceName(static_cast<int32_t>(face - 1));
      SetStringElement(var, element, name, static_cast<uint32_t>(strlen(name)));
      return 0;
    }
  } else if (ArgGiven(13)) {
    // Only 1 gives the face's script flag, read with the 0-based index.
    value = ArgInt(13, 0) == 1 ? GetFaceScriptFlag(static_cast<int32_t>(face - 1)) : 0;
  }
  SetVarElementNumber(var, element, value);
  return 0;
}

void InstallFontCommands() {
  SetCommandHandler(CMD_FONT_SET, CmdFontSet);
  SetCommandHandler(CMD_FONT_QUERY, CmdFontQuery);
}
