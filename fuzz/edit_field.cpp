// The script's edit field over a sequence of events taken from the input:
// typed and committed UTF-8 (invalid sequences included), preedit strings,
// keys with modifiers, clicks, pastes of arbitrary bytes, texts the script
// sets (arbitrary CP932 bytes) and paints into small canvases at any time.
// After every event the text is whole CP932 characters, typing and pasting
// never take it past 256 characters (a set text may be longer), the caret
// and the selection lie on character boundaries inside it, 10105's answer is
// at most 259 bytes of whole characters, and a paint stays inside its
// canvas (the canvas is exact-size, so AddressSanitizer sees any stray
// write).
#include <SDL.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "gamedata/editfield.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace {

std::string g_clipboard;
bool ClipboardPut(const char* utf8) {
  g_clipboard = utf8;
  return true;
}
bool ClipboardGet(std::string* utf8) {
  if (g_clipboard.empty()) return false;
  *utf8 = g_clipboard;
  return true;
}

bool OnBoundary(const std::string& s, size_t at) {
  size_t i = 0;
  while (i < at) i += SjisCharLength(s, i);
  return i == at;
}

bool Whole(const std::string& s) {
  for (size_t i = 0; i < s.size(); i += SjisCharLength(s, i))
    if (IsSjisLead(s[i]) && i + 1 >= s.size()) return false;
  return true;
}

void Check(const EditField& f) {
  if (!Whole(f.text)) abort();
  if (f.caret > f.text.size() || f.anchor > f.text.size()) abort();
  if (!OnBoundary(f.text, f.caret) || !OnBoundary(f.text, f.anchor)) abort();
  const std::string read = EditFieldRead(f);
  if (read.size() > EDIT_FIELD_READ_MAX || !Whole(read) || f.text.compare(0, read.size(), read) != 0) abort();
}

const int32_t kKeys[] = {SDLK_LEFT, SDLK_RIGHT, SDLK_HOME, SDLK_END, SDLK_BACKSPACE, SDLK_DELETE,
                         SDLK_a,    SDLK_c,     SDLK_x,    SDLK_v,   SDLK_RETURN,    SDLK_TAB};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  setenv("KESTREL_NO_DIALOGS", "1", 1);
  g_platform.clipboardPut = ClipboardPut;
  g_platform.clipboardGet = ClipboardGet;
  g_platform.timeGetTime = [] { return uint32_t{0}; };
  g_clipboard.clear();
  EditField f;
  f.open = f.focused = true;
  f.x = 3, f.y = 4, f.width = 60, f.height = 20;
  size_t i = 0;
  auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
  auto bytes = [&](size_t n) {
    n = std::min(n, size - i);
    std::string s(reinterpret_cast<const char*>(data + i), n);
    i += n;
    return s;
  };
  while (i < size) {
    const uint8_t op = next();
    const int64_t before = EditFieldLength(f.text);
    switch (op % 8) {
      case 0:
        f.preedit.clear();
        EditFieldInsert(f, bytes(next() % 48));
        if (EditFieldLength(f.text) > std::max<int64_t>(before, EDIT_FIELD_LIMIT)) abort();
        break;
      case 1:
        f.preedit = bytes(next() % 24);
        break;
      case 2: {
        const uint8_t k = next();
        const uint8_t m = next();
        const uint16_t mod = static_cast<uint16_t>((m & 1 ? KMOD_LSHIFT : 0) | (m & 2 ? KMOD_LCTRL : 0));
        EditFieldKey(f, kKeys[k % std::size(kKeys)], mod);
        if (EditFieldLength(f.text) > std::max<int64_t>(before, EDIT_FIELD_LIMIT)) abort();
        break;
      }
      case 3: {
        const int32_t x = next(), y = next();
        EditFieldClick(f, x, y, (next() & 1) != 0);
        break;
      }
      case 4:
        g_clipboard = bytes(next() % 64);
        EditFieldKey(f, SDLK_v, KMOD_LCTRL);
        if (EditFieldLength(f.text) > std::max<int64_t>(before, EDIT_FIELD_LIMIT)) abort();
        break;
      case 5:
        EditFieldSetText(f, bytes(next() * 4u));
        break;
      case 6: {
        f.width = 1 + next() % 64;
        f.height = 1 + next() % 32;
        std::vector<uint8_t> canvas(static_cast<size_t>(f.width) * static_cast<size_t>(f.height) * 4);
        PaintEditField(f, canvas.data(), f.width * 4, static_cast<uint32_t>(next()) * 100u);
        break;
      }
      default:
        f.focused = (next() & 1) != 0;
        break;
    }
    Check(f);
  }
  return 0;
}
