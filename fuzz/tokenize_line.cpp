// The line tokenizer over arbitrary lines (at most 1023 bytes) with the
// incoming comment state from the first byte, into arrays of 16 elements:
// no store outside them, the count at most the line's length + 1, every
// token's text taken from the line (or the line comment's "\r"), the
// comment state stored as 0 or 1.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/errors.h"
#include "gamedata/sysop.h"
#include "platform/platform.h"
#include "script/variables.h"

// A failed check names its line before the fuzzer stops.
#define FUZZ_CHECK(c)                                           \
  do {                                                          \
    if (!(c)) {                                                 \
      fprintf(stderr, "check failed: %s (line %d)\n", #c, __LINE__); \
      abort();                                                  \
    }                                                           \
  } while (0)

namespace {

constexpr uint32_t kTexts = 1000, kClasses = 1001, kState = 1002, kGuard = 1003;  // below 1000: built-ins
constexpr int32_t kElements = 16;

int32_t SilentBox(const char*, const char*, uint32_t) { return MB_RESULT_OK; }
int32_t SilentErrorDialog(const ErrorDialogRequest*) { return 0; }

bool MakeArray(uint32_t number, uint8_t type, int32_t elements) {
  VarDef def{};
  def.scope = 1;
  def.group = 1;
  def.number = static_cast<uint16_t>(number);
  def.type = type;
  def.dimCount = elements > 1 ? 1 : 0;
  def.dims[0] = elements;
  static const uint8_t kEmptyText[] = {0};
  def.textExpr = kEmptyText;
  def.textExprLength = 0;
  static char buffer[VAR_TEXT_SIZE];
  return CreateVariableFromDef(def, buffer) == 0;
}

struct Arrays {
  Arrays() {
    g_platform.messageBox = SilentBox;
    g_platform.errorDialog = SilentErrorDialog;
    FUZZ_CHECK(AllocVariableTable(1100) == 0);
    FUZZ_CHECK(MakeArray(kTexts, 3, kElements) && MakeArray(kClasses, 1, kElements) && MakeArray(kState, 1, 1) &&
               MakeArray(kGuard, 1, kElements));
  }
};

int64_t Ref(uint32_t var, int64_t element) { return int64_t(uint64_t{var} << 32 | uint64_t(element)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Arrays arrays;
  if (size == 0 || size > 1024) return 0;
  const bool inComment = data[0] & 1;
  const int64_t first = data[0] >> 1 & 15;  // tokens start inside the arrays
  const std::string line(reinterpret_cast<const char*>(data + 1), size - 1);
  g_errorDialogShown = 0;
  for (int32_t k = 0; k < kElements; ++k) {
    SetVarElementString(kTexts, k, "");
    SetVarElementNumber(kClasses, k, -7);
    SetVarElementNumber(kGuard, k, -9);
  }
  SetVarElementNumber(kState, 0, inComment ? 1 : 0);

  bool commentAtEnd = false;
  const std::vector<LineToken> tokens = ScanLineTokens(line, inComment, &commentAtEnd);
  FUZZ_CHECK(tokens.size() <= line.size() + 1);
  for (const LineToken& t : tokens)
    FUZZ_CHECK(t.text == "\r" || line.find(t.text) != std::string::npos);

  const int64_t count = TokenizeLine(line, Ref(kTexts, first), Ref(kClasses, first), Ref(kState, 0));
  FUZZ_CHECK(count == static_cast<int64_t>(tokens.size()));
  for (int64_t k = 0; k < kElements; ++k) {
    const int64_t slot = k - first;
    const bool stored = slot >= 0 && slot < count;
    const int64_t cls = GetVarElementInt(kClasses, k);
    FUZZ_CHECK(stored == (cls != -7));
    FUZZ_CHECK(!stored || cls == tokens[size_t(slot)].cls);
    FUZZ_CHECK(!stored || strcmp(GetVarElementString(kTexts, k), tokens[size_t(slot)].text.c_str()) == 0);
    FUZZ_CHECK(GetVarElementInt(kGuard, k) == -9);
  }
  const int64_t state = GetVarElementInt(kState, 0);
  FUZZ_CHECK(state == (commentAtEnd ? 1 : 0));
  return 0;
}
