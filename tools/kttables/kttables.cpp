// Writes the pixel lookup tables and the mixer's gain table as C++ sources of
// initialised arrays:
//   kttables PIXELS.cpp GAIN.cpp
// The tables are built here by the engine's own builders (BuildProductTables,
// BuildBlendLookupTables, BuildMixGainTable), so the program's copy is byte
// for byte what they make; the program links the output instead of building
// the tables at every start.
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>

#include "layer/pixel_tables.h"
#include "media/gain_table.h"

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
int32_t g_mixGainBuilt[MIX_GAIN_ENTRIES];

namespace {

struct Table {
  const char* declaration;  // type, name and extents as the header gives them
  const void* data;
  int32_t rows, columns;
  int32_t bytesPerEntry;    // 1, 2 or 4
  bool isSigned;
};

int64_t Entry(const Table& t, int64_t i) {
  if (t.bytesPerEntry == 1) return static_cast<const uint8_t*>(t.data)[i];
  if (t.bytesPerEntry == 4) return static_cast<const int32_t*>(t.data)[i];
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

// Writes `head` and the tables to `path` (through a temporary name).
bool WriteSource(const char* path, const char* head, const Table* tables, size_t count) {
  const std::string part = std::string(path) + ".part";
  FILE* out = fopen(part.c_str(), "wb");
  if (!out) {
    perror(part.c_str());
    return false;
  }
  bool ok = fputs(head, out) >= 0;
  for (size_t i = 0; i < count; ++i) ok = ok && Write(out, tables[i]);
  ok = fclose(out) == 0 && ok;
  if (!ok || rename(part.c_str(), path) != 0) {
    fprintf(stderr, "kttables: cannot write %s\n", path);
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: kttables PIXELS.cpp GAIN.cpp\n");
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
  const Table gain = {"const int32_t g_mixGainTable[MIX_GAIN_ENTRIES]", g_mixGainBuilt, 1, MIX_GAIN_ENTRIES, 4, true};
  BuildMixGainTable(g_mixGainBuilt);
  const bool ok = WriteSource(argv[1],
                              "// Made by tools/kttables from layer/pixel_tables.cpp's builders; do not edit.\n"
                              "#include \"layer/pixel_tables.h\"\n\n",
                              tables, std::size(tables)) &&
                  WriteSource(argv[2],
                              "// Made by tools/kttables from media/gain_table.cpp's builder; do not edit.\n"
                              "#include \"media/gain_table.h\"\n\n",
                              &gain, 1);
  return ok ? 0 : 1;
}
