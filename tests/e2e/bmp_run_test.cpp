// BMP files in every layout the decoder reads, through the real program: a
// packed game loads each into a layer, reads pixels back with the layer
// query (colour and alpha apart) and stops with a named script error at the
// first that differs from the value worked out when the file was made. A
// damaged file ends its game with the decoder's error naming it in the
// debug log.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "e2e_run.h"
#include "image_files.h"
#include "platform/text.h"

namespace {

using namespace std::chrono_literals;

// A picture as a file and what each pixel must read back as (0xAARRGGBB,
// after the transparent fill).
struct Made {
  std::string name;
  std::string bytes;
  int32_t width, height;
  std::vector<uint32_t> pixels;
};

// `bits` of a channel widened to 8 by repeating them, as other programs show
// a 5- or 6-bit channel.
uint32_t Widen(uint32_t v, uint32_t bits) {
  uint32_t out = 0;
  for (int32_t left = 8 - static_cast<int32_t>(bits); left > -static_cast<int32_t>(bits); left -= bits) {
    out |= left >= 0 ? v << left : v >> -left;
  }
  return out & 0xFF;
}

uint32_t AfterFill(uint32_t argb) { return argb >> 24 == 0 ? 0x00808080u : argb; }

// Makes a w x h picture: `stored` gives the value written for a pixel,
// `shown` what it must read back as.
Made Picture(const std::string& name, BmpPicture s, int32_t w, int32_t h,
             const std::function<uint32_t(int32_t, int32_t)>& stored,
             const std::function<uint32_t(int32_t, int32_t)>& shown) {
  s.width = w;
  s.height = h;
  s.value = stored;
  Made m{name, WriteBmp(s), w, h, {}};
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) m.pixels.push_back(AfterFill(shown(x, y)));
  }
  return m;
}

std::vector<Made> ValidPictures() {
  std::vector<Made> out;
  {
    BmpPicture s;  // 32 bits, no masks, the fourth byte 0 everywhere: opaque
    s.bits = 32;
    auto rgb = [](int32_t x, int32_t y) { return static_cast<uint32_t>(0x102030 + x * 0x201000 + y * 0x000C21); };
    out.push_back(Picture("plain32.bmp", s, 5, 3, rgb, [&](int32_t x, int32_t y) { return 0xFF000000u | rgb(x, y); }));
  }
  {
    BmpPicture s;  // 32 bits, no masks, real alpha: 0, partial and full
    s.bits = 32;
    auto argb = [](int32_t x, int32_t y) {
      const uint32_t a[] = {0x00, 0x40, 0xC0, 0xFF};
      return a[(x + y) % 4] << 24 | static_cast<uint32_t>(0x405060 + x * 0x0A0B0C + y * 0x030201);
    };
    out.push_back(Picture("alpha32.bmp", s, 5, 3, argb, argb));
  }
  {
    BmpPicture s;  // 32-bit bit fields in R, G, B order, no alpha mask
    s.bits = 32;
    s.compression = 3;
    s.masks = {0x000000FF, 0x0000FF00, 0x00FF0000};
    auto stored = [](int32_t x, int32_t y) { return static_cast<uint32_t>(0x7F000000 | (x * 40) | (y * 50) << 8 | (200 - x * 9) << 16); };
    out.push_back(Picture("fields32.bmp", s, 4, 3, stored, [&](int32_t x, int32_t y) {
      const uint32_t p = stored(x, y);
      return 0xFF000000u | (p & 0xFF) << 16 | (p & 0xFF00) | (p >> 16 & 0xFF);
    }));
  }
  {
    BmpPicture s;  // 32-bit alpha bit fields after a 40-byte header
    s.bits = 32;
    s.compression = 6;
    s.masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000};
    auto argb = [](int32_t x, int32_t y) { return (x == 1 ? 0u : 0x80000000u + x * 0x1F000000u) | static_cast<uint32_t>(0x112233 * (y + 1)); };
    out.push_back(Picture("alphafields32.bmp", s, 4, 2, argb, argb));
  }
  {
    BmpPicture s;  // 16 bits 5-6-5
    s.bits = 16;
    s.compression = 3;
    s.masks = {0xF800, 0x07E0, 0x001F};
    auto r = [](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 7 + y) & 31; };
    auto g = [](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 13 + y * 5) & 63; };
    auto b = [](int32_t x, int32_t y) { return static_cast<uint32_t>(31 - x - y) & 31; };
    out.push_back(Picture(
        "rgb565.bmp", s, 5, 3, [&](int32_t x, int32_t y) { return r(x, y) << 11 | g(x, y) << 5 | b(x, y); },
        [&](int32_t x, int32_t y) { return 0xFF000000u | Widen(r(x, y), 5) << 16 | Widen(g(x, y), 6) << 8 | Widen(b(x, y), 5); }));
  }
  {
    BmpPicture s;  // 16 bits without masks: 5-5-5
    s.bits = 16;
    auto r = [](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 5 + y * 3) & 31; };
    auto g = [](int32_t x, int32_t) { return static_cast<uint32_t>(31 - x * 4) & 31; };
    auto b = [](int32_t, int32_t y) { return static_cast<uint32_t>(y * 11 + 2) & 31; };
    out.push_back(Picture(
        "rgb555.bmp", s, 5, 3, [&](int32_t x, int32_t y) { return r(x, y) << 10 | g(x, y) << 5 | b(x, y); },
        [&](int32_t x, int32_t y) { return 0xFF000000u | Widen(r(x, y), 5) << 16 | Widen(g(x, y), 5) << 8 | Widen(b(x, y), 5); }));
  }
  {
    BmpPicture s;  // 2 bits through a palette of four
    s.bits = 2;
    s.palette = {0x203040, 0x90A0B0, 0xFF8000, 0x00FF7F};
    const std::vector<uint32_t> pal = s.palette;
    auto index = [](int32_t x, int32_t y) { return static_cast<uint32_t>(x + 2 * y) % 4; };
    out.push_back(Picture("bits2.bmp", s, 7, 3, index, [=](int32_t x, int32_t y) { return 0xFF000000u | pal[index(x, y)]; }));
  }
  {
    BmpPicture s;  // OS/2 1.x: 12-byte header, 3-byte palette entries
    s.infoSize = 12;
    s.bits = 8;
    s.palette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080, 0x123456};
    const std::vector<uint32_t> pal = s.palette;
    auto index = [](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 2 + y) % 6; };
    out.push_back(Picture("os2.bmp", s, 5, 3, index, [=](int32_t x, int32_t y) { return 0xFF000000u | pal[index(x, y)]; }));
  }
  {
    BmpPicture s;  // OS/2 1.x, 24 bits
    s.infoSize = 12;
    s.bits = 24;
    auto rgb = [](int32_t x, int32_t y) { return static_cast<uint32_t>(0x0F1E2D * (x + 1) + 0x010203 * y) & 0xFFFFFF; };
    out.push_back(Picture("os2rgb.bmp", s, 3, 2, rgb, [&](int32_t x, int32_t y) { return 0xFF000000u | rgb(x, y); }));
  }
  {
    // A PNG held in place of the rows: the PNG's pixels, alpha included.
    std::vector<uint32_t> argb;
    for (int32_t i = 0; i < 12; ++i) argb.push_back((i % 5 == 0 ? 0u : 0xFF000000u) | static_cast<uint32_t>(i * 0x0B0D0F));
    BmpPicture s;
    s.bits = 0;
    s.compression = 5;
    s.payload = WritePng(4, 3, argb, true);
    out.push_back(Picture("pnginside.bmp", s, 4, 3, [](int32_t, int32_t) { return 0u; },
                          [=](int32_t x, int32_t y) { return argb[static_cast<size_t>(y * 4 + x)]; }));
  }
  return out;
}

const char kHeader[] = R"(config width=320 height=240 title="bmp" sound=0 threaded=0
var 1000 int global init 0 as seen
var 1001 text global init "" as failed
errtext 108180 "check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
)";

std::string Hex(uint32_t v) {
  char b[16];
  snprintf(b, sizeof b, "0x%X", v);
  return b;
}

// One query and its check; the layer sits at the window's origin, so the
// window point is the layer's pixel.
std::string Check(const std::string& layer, const std::string& query, uint32_t want, const std::string& what) {
  return "  layerquery path=\"" + layer + "\", target=seen, " + query + "\n  if seen != " + Hex(want) +
         "\n    failed = \"" + what + "\"\n    goto (failed)\n  end\n";
}

std::string ValidGame(const std::vector<Made>& pictures) {
  std::string s = kHeader;
  int32_t z = 1;
  for (const Made& m : pictures) s += "  layer path=\"" + m.name + "\", z=" + std::to_string(z++) + ", image=\"" + m.name + "\"\n";
  for (const Made& m : pictures) {
    s += Check(m.name, "width=1", static_cast<uint32_t>(m.width), m.name + " width");
    s += Check(m.name, "height=1", static_cast<uint32_t>(m.height), m.name + " height");
    for (int32_t y = 0; y < m.height; ++y) {
      for (int32_t x = 0; x < m.width; ++x) {
        const uint32_t p = m.pixels[static_cast<size_t>(y * m.width + x)];
        const std::string at = ", atx=" + std::to_string(x) + ", aty=" + std::to_string(y);
        const std::string where = m.name + " " + std::to_string(x) + "," + std::to_string(y);
        s += Check(m.name, "mousecolor=0" + at, p & 0xFFFFFF, where + " colour");
        s += Check(m.name, "mousealpha=0" + at, p >> 24, where + " alpha");
      }
    }
  }
  return s + "  wait frames=2\n  exit\n";
}

std::map<std::string, std::string> Files(const std::vector<Made>& pictures) {
  std::map<std::string, std::string> files;
  for (const Made& m : pictures) files[m.name] = m.bytes;
  return files;
}

std::string DebugLog(const PackedGame& g) { return Cp932ToUtf8Lossy(ReadRealFile((g.game / "debuglog.txt").string())); }

}  // namespace

TEST(BmpRun, EveryLayoutReadsBackAsMade) {
  const std::vector<Made> pictures = ValidPictures();
  PackedGame g(ValidGame(pictures), Files(pictures));
  const fs::path log = fs::path(g.dir.path) / "out.log";
  const pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);
  EXPECT_EQ(WaitExit(pid, 30s), 0) << ReadRealFile(log.string()) << DebugLog(g);
  EXPECT_EQ(ReadRealFile(log.string()), "");
  EXPECT_EQ(DebugLog(g), "");
}

// The checks themselves catch a wrong value: one expected pixel changed.
TEST(BmpRun, AWrongPixelIsReported) {
  std::vector<Made> pictures = ValidPictures();
  pictures[0].pixels[4] ^= 1;
  PackedGame g(ValidGame(pictures), Files(pictures));
  const fs::path log = fs::path(g.dir.path) / "out.log";
  EXPECT_EQ(WaitExit(Start({(g.game / "kestrel").string()}, g.game, log, g.runtime), 30s), 1);
  EXPECT_NE(DebugLog(g).find("check failed: plain32.bmp 4,0 colour"), std::string::npos) << DebugLog(g);
}

// Each damaged file ends its game (the decoder's errors are fatal) with its
// error and its name in the debug log; the error texts are the game's own,
// carrying the numbers.
TEST(BmpRun, DamagedFilesAreRefusedByName) {
  auto bareHeader = [](uint16_t bits) {
    std::string b(54, '\0');
    b[0] = 'B';
    b[1] = 'M';
    PutU32(b, 10, 54);
    PutU32(b, 14, 40);
    PutU32(b, 18, 8192);
    PutU32(b, 22, 6144);
    b[26] = 1;
    b[28] = static_cast<char>(bits);
    return b;
  };
  auto twoBits = [] {
    BmpPicture s;
    s.width = 9;
    s.height = 4;
    s.bits = 2;
    s.palette = {0, 0xFFFFFF, 0xFF, 0xFF00};
    return WriteBmp(s);
  };
  auto os2 = [] {
    BmpPicture s;
    s.infoSize = 12;
    s.width = 4;
    s.height = 2;
    return WriteBmp(s);
  };
  auto eightBit = [] {
    BmpPicture s;
    s.width = 4;
    s.height = 2;
    s.bits = 8;
    s.palette.assign(256, 0x00FF00);
    return WriteBmp(s);
  };
  struct Case {
    const char* file;
    std::string bytes;
    uint32_t error;
  } cases[] = {
      {"huge16.bmp", bareHeader(16), 100070},
      {"cut2.bmp", twoBits().substr(0, 54 + 16 + 10), 100070},
      {"os2cut.bmp", os2().substr(0, 24), 100070},
      {"nomasks.bmp", [&] { std::string b = bareHeader(32); PutU32(b, 30, 3); return b; }(), 100070},
      {"rle8.bmp", [&] { std::string b = eightBit(); PutU32(b, 30, 1); return b; }(), 100090},
      {"deep64.bmp", [&] { std::string b = bareHeader(64); PutU32(b, 18, 1); PutU32(b, 22, 1); b.resize(62); return b; }(), 100090},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::string game = R"(config width=320 height=240 title="bmp" sound=0 threaded=0
errtext 100070 "E100070 [%s]"
errtext 100090 "E100090 [%s]"
script 0 "main.kas" info=1
label SYSTEM_START
  layer path="pic", z=1, image=")";
    game += c.file;
    game += "\"\n  wait frames=2\n  exit\n";
    PackedGame g(game, {{c.file, c.bytes}});
    const fs::path log = fs::path(g.dir.path) / "out.log";
    EXPECT_EQ(WaitExit(Start({(g.game / "kestrel").string()}, g.game, log, g.runtime), 30s), 1)
        << ReadRealFile(log.string());
    const std::string text = DebugLog(g);
    EXPECT_NE(text.find(Numbered("E", c.error) + " [" + c.file + "]"), std::string::npos) << text;
  }
}
