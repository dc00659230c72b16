/*
 * Carries out script command 10. It binds the arguments, then either shows nothing, asks for text
 * in an input dialog, or shows a message box whose buttons, default button and icon come from the
 * given ids. Either dialog runs on the main thread after the cursor is made visible, while the
 * calling script waits. The answers go to the variable elements bound to the button and typed-text
 * ids. Typed text is cut to ASK_ANSWER_MAX bytes without splitting a Shift JIS character.
 */
#include "gamedata/ask.h"

#include <algorithm>

#include "display/input.h"
#include "display/wndproc.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/window.h"
#include "script/cmd_common.h"
#include "script/runner.h"
#include "script/variables.h"

namespace {

constexpr uint32_t kCommandMessageBox = 10;

// Argument ids of command 10.
enum : uint32_t {
  ARG_CAPTION = 0,
  ARG_TEXT = 1,
  ARG_INITIAL = 9,
  ARG_TYPED = 10,
  ARG_BUTTON = 11,
  ARG_OKCANCEL = 13,
  ARG_YESNO = 14,
  ARG_YESNOCANCEL = 15,
  ARG_INPUT = 16,
  ARG_LIMIT = 17,
  ARG_DEFAULT = 18,
  ARG_ICON = 19,
  ARG_NOTHING = 20,
};

struct Target {
  uint32_t var;
  int64_t element;
};
// Reads the bound slot for the id, so it is meaningful only after BindCommandArgs succeeded and
// for an id that was given.
Target TargetOf(uint32_t id) {
  const uint32_t pos = ArgPosition(id);
  return {g_boundArgs.targetVar[pos], g_boundArgs.targetElement[pos]};
}

// The button's number for the script: 1, 2, 3 left to right; 0 for an
// answer the box's set does not have (the box was closed another way).
int64_t ButtonNumber(uint32_t flags, int32_t answer) {
  // Only the low four bits are compared. The default-button and icon flags added by
  // MessageBoxFlagsOf must therefore lie outside them.
  const uint32_t set = flags & 0xF;
  if (set == MB_FLAG_OK || set == MB_FLAG_OKCANCEL) {
    if (answer == MB_RESULT_OK) return 1;
    if (answer == MB_RESULT_CANCEL) return 2;
    return 0;
  }
  if (answer == MB_RESULT_YES) return 1;
  if (answer == MB_RESULT_NO) return 2;
  if (answer == MB_RESULT_CANCEL) return 3;
  return 0;
}

// The input dialog: 1 and the typed text stored, or -1 when no dialog
// could be made (nothing stored).
int32_t AskForText(const char* caption, const char* text) {
  RequestCursorShow();
  ApplyCursorRequest();
  InputDialogRequest request{};
  request.caption = caption;
  request.message = text;
  request.initial = ArgText(ARG_INITIAL);
  const int64_t limit = ArgInt(ARG_LIMIT, 0);
  // A limit of zero or below passes 0, and larger ones are capped at INT32_MAX: 5000000000 becomes
  // 2147483647.
  request.limit = limit > 0 ? static_cast<int32_t>(std::min<int64_t>(limit, INT32_MAX)) : 0;
  std::string answer;
  int32_t result = -1;
  // The desktop's dialogs live on the main thread; the scripts wait.
  RunOnMainThread([&] { result = g_platform.inputDialog(request, &answer); }, true);
  // Any result of 0 or more stores button 1 and the typed text, where those targets are given.
  if (result < 0) return -1;
  if (ArgGiven(ARG_BUTTON)) {
    const Target t = TargetOf(ARG_BUTTON);
    SetVarElementNumber(t.var, t.element, 1);
  }
  if (ArgGiven(ARG_TYPED)) {
    const Target t = TargetOf(ARG_TYPED);
    SetVarElementString(t.var, t.element, CutOnCharacter(std::move(answer), ASK_ANSWER_MAX).c_str());
  }
  return 0;
}

}  // namespace

// Later button sets override earlier ones, so yesNoCancel beats yesNo, which beats okCancel. For
// example, yesNo with defaultButton 2 and icon 3 gives MB_FLAG_YESNO | MB_FLAG_DEFBUTTON2 |
// MB_FLAG_ICONWARNING. Any other default or icon value adds nothing.
uint32_t MessageBoxFlagsOf(bool okCancel, bool yesNo, bool yesNoCancel, int64_t defaultButton, int64_t icon) {
  uint32_t flags = MB_FLAG_OK;
  if (okCancel) flags = MB_FLAG_OKCANCEL;
  if (yesNo) flags = MB_FLAG_YESNO;
  if (yesNoCancel) flags = MB_FLAG_YESNOCANCEL;
  if (defaultButton == 2) flags |= MB_FLAG_DEFBUTTON2;
  if (defaultButton == 3) flags |= MB_FLAG_DEFBUTTON3;
  static const uint32_t kIcons[] = {MB_FLAG_ICONINFO, MB_FLAG_ICONQUESTION, MB_FLAG_ICONWARNING, MB_FLAG_ICONERROR};
  if (icon >= 1 && icon <= 4) flags |= kIcons[icon - 1];
  return flags;
}

std::string CutOnCharacter(std::string text, size_t max) {
  if (text.size() <= max) return text;
  size_t n = 0;
  // Steps over whole characters, using SjisCharLength's length at n, and stops before one would
  // pass max. With max 3 and two 2-byte characters, 2 bytes are kept.
  while (n < text.size()) {
    const size_t len = SjisCharLength(text, n);
    if (n + len > max) break;
    n += len;
  }
  text.resize(n);
  return text;
}

int32_t CmdMessageBox() {
  if (BindCommandArgs(kCommandMessageBox) != 0) return -1;
  const std::string caption = ArgText(ARG_CAPTION);
  const std::string text = ArgText(ARG_TEXT);
  // ARG_NOTHING is tested before ARG_INPUT, so it wins when both are given.
  if (ArgGiven(ARG_NOTHING)) return 0;
  if (ArgGiven(ARG_INPUT)) return AskForText(caption.c_str(), text.c_str());

  const uint32_t flags = MessageBoxFlagsOf(ArgGiven(ARG_OKCANCEL), ArgGiven(ARG_YESNO), ArgGiven(ARG_YESNOCANCEL),
                                           ArgInt(ARG_DEFAULT, 0), ArgInt(ARG_ICON, 0));
  RequestCursorShow();
  ApplyCursorRequest();
  int32_t answer = 0;
  // The flag is 1 only while the box is open.
  g_messageBoxOpen.store(1);
  // The box runs on the main thread, which keeps the game window's paints
  // going; the scripts wait for it.
  RunOnMainThread([&] { answer = g_platform.messageBox(caption.c_str(), text.c_str(), flags); }, true);
  g_messageBoxOpen.store(0);
  // Without a button target, or when the answer maps to 0, the variable is left as it was.
  if (!ArgGiven(ARG_BUTTON)) return 0;
  const int64_t number = ButtonNumber(flags, answer);
  if (number == 0) return 0;
  const Target t = TargetOf(ARG_BUTTON);
  SetVarElementNumber(t.var, t.element, number);
  return 0;
}

// Registers CmdMessageBox as the handler for command 10.
void InstallAskCommand() { SetCommandHandler(kCommandMessageBox, CmdMessageBox); }
