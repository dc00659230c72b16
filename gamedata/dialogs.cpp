/*
 * Carries out the dialog operations of the system operations command. RunDialogOperation switches
 * on the operation number and either opens a desktop dialog or calls the edit field's functions.
 * Answers go into the operands' result variable element. Each desktop dialog runs on the main
 * thread through RunOnMainThread while the calling thread waits, and its result comes back through
 * a captured local. The text-edit dialog's outcome stays in g_editDialogOk and g_editDialogText,
 * which operation 10205 reads later. InstallDialogOperations must run before any of this is
 * reachable.
 */
#include "gamedata/dialogs.h"

#include "gamedata/ask.h"
#include "gamedata/editfield.h"
#include "gamedata/texts.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "platform/window.h"
#include "script/variables.h"

// Starts at 0 before any text-edit dialog has closed.
uint8_t g_editDialogOk = 0;
// Set only on OK, so after a Cancel operation 10205 still reads the text of an earlier confirmed
// dialog.
std::string g_editDialogText;

namespace {

// The longest text1 a save chooser starts from (a longer one: the current
// folder and no name).
constexpr size_t kSaveStartMax = 520;

void StoreText(const SysOpOperands& o, const std::string& text) {
  SetVarElementString(o.resultVar, o.resultElement, text.c_str());
}

// Every single-byte '/' made '\', stepping over double-byte characters.
std::string WithBackslashes(std::string s) {
  // The loop visits only the bytes that start a character, so the second byte of a double-byte
  // character is never compared.
  for (size_t i = 0; i < s.size(); i += SjisCharLength(s, i))
    if (s[i] == '/') s[i] = '\\';
  return s;
}

void SaveChooser(const SysOpOperands& o, bool png) {
  // A cut text1, or one over 520 bytes, makes the chooser start from an empty start text, e.g. a
  // 600-byte path.
  const bool fits = !o.textCut[0] && o.text[0].size() <= kSaveStartMax;
  const std::string start = fits ? o.text[0] : std::string();
  ChooserRequest request{};
  request.title = gamedata_text::kSaveChooserTitle;
  request.filterName = png ? "PNG File(*.png)" : "BMP File(*.bmp)";
  request.pattern = png ? "*.png" : "*.bmp";
  request.start = start.c_str();
  std::string path;
  int32_t result = DIALOG_NOT_CREATED;
  // The desktop's dialogs live on the main thread; the scripts wait.
  RunOnMainThread([&] { result = g_platform.saveChooser(request, &path); }, true);
  // Cancel or failure leaves the result variable untouched; a chosen path is stored cut to 520
  // bytes on a whole character.
  if (result != DIALOG_OK) return;
  StoreText(o, CutOnCharacter(std::move(path), kSaveStartMax));
}

void FolderChooser(const SysOpOperands& o) {
  const std::string start = WithBackslashes(o.text[0]);
  ChooserRequest request{};
  request.title = gamedata_text::kFolderChooserTitle;
  request.label = o.text[1].c_str();
  request.start = start.c_str();
  std::string path;
  int32_t result = DIALOG_NOT_CREATED;
  RunOnMainThread([&] { result = g_platform.folderChooser(request, &path); }, true);
  // Unlike the save chooser, a cancelled folder chooser stores an empty text.
  if (result != DIALOG_OK) path.clear();
  StoreText(o, path);
}

int32_t TextEditDialog(const SysOpOperands& o) {
  TextEditRequest request{};
  request.caption = gamedata_text::kEditDialogCaption;
  request.initial = o.text[0].c_str();
  request.limit = EDIT_DIALOG_LIMIT;
  std::string text;
  int32_t result = DIALOG_NOT_CREATED;
  RunOnMainThread([&] { result = g_platform.textEditDialog(request, &text); }, true);
  // -1 only when the dialog could not be made; any other result that is not OK counts as Cancel
  // and stores 0.
  if (result == DIALOG_NOT_CREATED) return -1;
  if (result == DIALOG_OK) {
    g_editDialogOk = 1;
    g_editDialogText = EditDialogAnswer(std::move(text));
    SetVarElementNumber(o.resultVar, o.resultElement, 1);
  } else {
    g_editDialogOk = 0;
    SetVarElementNumber(o.resultVar, o.resultElement, 0);
  }
  return 0;
}

}  // namespace

std::string EditDialogAnswer(std::string text) {
  const size_t whole = text.size();
  std::string kept = CutOnCharacter(text, EDIT_DIALOG_TEXT_MAX);
  // A line break is not cut in two.
  if (kept.size() < whole && !kept.empty() && kept.back() == '\r' && text[kept.size()] == '\n') kept.pop_back();
  return kept;
}

int32_t RunDialogOperation(int64_t op, const SysOpOperands& o) {
  switch (op) {
    case 25:
    case 26:
      SaveChooser(o, op == 26);
      break;
    case 10102:
      // num[0] to num[3] are the field's x, y, width and height, each cut to 32 bits.
      CreateEditField(o.text[0], static_cast<int32_t>(o.num[0]), static_cast<int32_t>(o.num[1]),
                      static_cast<int32_t>(o.num[2]), static_cast<int32_t>(o.num[3]));
      break;
    case 10103:
      CloseEditField();
      break;
    case 10104:
      SetEditFieldText(o.text[0]);
      break;
    case 10105:
      StoreText(o, EditFieldText());
      break;
    case 10201:
      return TextEditDialog(o);
    case 10205:
      StoreText(o, g_editDialogText);
      break;
    case 20005:
    case 20006:
      FocusEditField(op == 20005);
      break;
    case 21000:
      FolderChooser(o);
      break;
    // Unknown operations do nothing and give 0.
    default:
      break;
  }
  return 0;
}

void InstallDialogOperations() {
  g_dialogOperation = RunDialogOperation;
  InstallEditFieldHooks();
}
