// Writes the pixel lookup tables as a C++ source of initialised arrays:
//   kttables OUTPUT.cpp
// The tables are built here by the engine's own builders (BuildProductTables,
// BuildBlendLookupTables), so the program's copy is byte for byte what they
// make; the program links the output instead of building the tables at every
// start.
#include <cstdint>
#include <cstdio>
#include <string>

#include "layer/pixel_tables.h"

// The builders fill these; the program gets the same names from the output.
uint8_t g_satAddTable[511];
uint8_t g_clampSubTable[511];
uint8_t g_mulTable[256][256];
uint8_t g_screenTable[256][256];
uint8_t g_maxTable[256][256];
uint8_t g_minTable[256][256];
uint8_t g_linearBurnTable[256][256];
uint8_t g_linearLightTable[256][256];
uint16_t g_recipTable[256][256];
int16_t g_product255[257][512];
int16_t g_product256[257][512];
uint8_t g_divTable[256][256];
uint8_t g_diffTable[256][256];
uint8_t g_exclusionTable[256][256];
uint8_t g_overlayTable[256][256];
uint8_t g_dodgeTable[256][256];
uint8_t g_burnTable[256][256];
uint8_t g_hardLightTable[256][256];
uint8_t g_softLightTable[256][256];
uint8_t g_vividLightTable[256][256];
uint8_t g_pinLightTable[256][256];
uint8_t g_softLightDark[2][48];

namespace {

struct Table {
  const char* declaration;  // type, name and extents as the header gives them
  const void* data;
  int32_t rows, columns;
  int32_t bytesPerEntry;    // 1 or 2
  bool isSigned;
};

int64_t Entry(const Table& t, int64_t i) {
  if (t.bytesPerEntry == 1) return static_cast<const uint8_t*>(t.data)[i];
  if (t.isSigned) return static_cast<const int16_t*>(t.data)[i];
  return static_cast<const uint16_t*>(t.data)[i];
}

bool Write(FILE* out, const Table& t) {
  std::string text = std::string(t.declaration) + " = {";
  for (int32_t r = 0; r < t.rows; ++r) {
    if (t.rows > 1) text += r == 0 ? "{" : ",\n{";
    for (int32_t c = 0; c < t.columns; ++c) {
      if (c > 0) text += ',';
      text += std::to_string(Entry(t, static_cast<int64_t>(r) * t.columns + c));
    }
    if (t.rows > 1) text += '}';
  }
  text += "};\n";
  return fwrite(text.data(), 1, text.size(), out) == text.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: kttables OUTPUT.cpp\n");
    return 2;
  }
  BuildProductTables();
  BuildBlendLookupTables();
  const Table tables[] = {
      {"uint8_t g_satAddTable[511]", g_satAddTable, 1, 511, 1, false},
      {"uint8_t g_clampSubTable[511]", g_clampSubTable, 1, 511, 1, false},
      {"uint8_t g_mulTable[256][256]", g_mulTable, 256, 256, 1, false},
      {"uint8_t g_screenTable[256][256]", g_screenTable, 256, 256, 1, false},
      {"uint8_t g_maxTable[256][256]", g_maxTable, 256, 256, 1, false},
      {"uint8_t g_minTable[256][256]", g_minTable, 256, 256, 1, false},
      {"uint8_t g_linearBurnTable[256][256]", g_linearBurnTable, 256, 256, 1, false},
      {"uint8_t g_linearLightTable[256][256]", g_linearLightTable, 256, 256, 1, false},
      {"uint16_t g_recipTable[256][256]", g_recipTable, 256, 256, 2, false},
      {"int16_t g_product255[257][512]", g_product255, 257, 512, 2, true},
      {"int16_t g_product256[257][512]", g_product256, 257, 512, 2, true},
      {"uint8_t g_divTable[256][256]", g_divTable, 256, 256, 1, false},
      {"uint8_t g_diffTable[256][256]", g_diffTable, 256, 256, 1, false},
      {"uint8_t g_exclusionTable[256][256]", g_exclusionTable, 256, 256, 1, false},
      {"uint8_t g_overlayTable[256][256]", g_overlayTable, 256, 256, 1, false},
      {"uint8_t g_dodgeTable[256][256]", g_dodgeTable, 256, 256, 1, false},
      {"uint8_t g_burnTable[256][256]", g_burnTable, 256, 256, 1, false},
      {"uint8_t g_hardLightTable[256][256]", g_hardLightTable, 256, 256, 1, false},
      {"uint8_t g_softLightTable[256][256]", g_softLightTable, 256, 256, 1, false},
      {"uint8_t g_vividLightTable[256][256]", g_vividLightTable, 256, 256, 1, false},
      {"uint8_t g_pinLightTable[256][256]", g_pinLightTable, 256, 256, 1, false},
      {"uint8_t g_softLightDark[2][48]", g_softLightDark, 2, 48, 1, false},
  };
  const std::string part = std::string(argv[1]) + ".part";
  FILE* out = fopen(part.c_str(), "wb");
  if (!out) {
    perror(part.c_str());
    return 1;
  }
  bool ok = fputs("// Made by tools/kttables from layer/pixel_tables.cpp's builders; do not edit.\n"
                  "#include \"layer/pixel_tables.h\"\n\n",
                  out) >= 0;
  for (const Table& t : tables) ok = ok && Write(out, t);
  ok = fclose(out) == 0 && ok;
  if (!ok || rename(part.c_str(), argv[1]) != 0) {
    fprintf(stderr, "kttables: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
