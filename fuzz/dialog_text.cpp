// Arbitrary bytes as what a desktop dialog gives back: as the input
// dialog's UTF-8 (to CP932, cut at 4095 bytes on a whole character), as the
// text-edit dialog's (line breaks to CR LF, cut the same way without
// splitting a CR LF), and as a chooser's real path (to the engine form,
// refused past 520 or 259 bytes or when it does not convert). No answer
// ends inside a double-byte pair or passes its bound; an accepted path has
// no '/' and, for a folder, no trailing '\' unless it is the root.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gamedata/ask.h"
#include "gamedata/dialogs.h"
#include "platform/dialogs.h"
#include "platform/text.h"

namespace {

bool Whole(const std::string& s) {
  for (size_t i = 0; i < s.size(); i += SjisCharLength(s, i))
    if (IsSjisLead(s[i]) && i + 1 >= s.size()) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);

  const std::string typed = CutOnCharacter(Utf8ToCp932Lossy(in), ASK_ANSWER_MAX);
  if (typed.size() > ASK_ANSWER_MAX || !Whole(typed)) abort();

  const std::string edited = EditDialogAnswer(EditTextFromView(in));
  if (edited.size() > EDIT_DIALOG_TEXT_MAX || !Whole(edited)) abort();
  // Line breaks are CR LF pairs, wherever they are (a lead byte's trail is
  // never CR or LF).
  for (size_t i = 0; i < edited.size(); ++i) {
    if (edited[i] == '\r' && (i + 1 >= edited.size() || edited[i + 1] != '\n')) abort();
    if (edited[i] == '\n' && (i == 0 || edited[i - 1] != '\r')) abort();
  }

  for (const bool folder : {false, true}) {
    const size_t max = folder ? FOLDER_CHOOSER_PATH_MAX : SAVE_CHOOSER_PATH_MAX;
    std::string engine;
    if (!ChooserEnginePath(in, folder, max, &engine)) continue;
    if (engine.empty() || engine.size() > max || !Whole(engine)) abort();
    for (size_t i = 0; i < engine.size(); i += SjisCharLength(engine, i))
      if (engine[i] == '/') abort();
    size_t last = 0;
    for (size_t i = 0; i < engine.size(); i += SjisCharLength(engine, i)) last = i;
    if (folder && engine.size() > 1 && last + 1 == engine.size() && engine[last] == '\\') abort();
  }
  return 0;
}
