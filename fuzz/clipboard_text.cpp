// The clipboard get path's conversion over arbitrary bytes as the
// clipboard's UTF-8 (invalid sequences included): to CP932, cut to 1024
// bytes on a whole character, bytes below 0x20 dropped. The result is at
// most 1024 bytes, holds no byte below 0x20 outside a double-byte pair and
// never ends inside a pair.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gamedata/textio.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = ClipboardTextForScript(std::string_view(reinterpret_cast<const char*>(data), size));
  if (text.size() > 1024) abort();
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (IsSjisLead(c)) {
      if (i + 1 >= text.size()) abort();  // a pair cut in two
      i += 2;
      continue;
    }
    if (c < 0x20) abort();
    ++i;
  }
  return 0;
}
