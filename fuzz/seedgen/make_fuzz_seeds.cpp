// Writes the seed corpora of the fuzzers into a build folder, from what the
// build itself makes, so that they never drift from the formats:
//   <out>/compiled_loader/  the demo game's compiled files, assembled here,
//                           each behind the byte that picks its loader in
//                           fuzz_compiled_loader
//   <out>/png_module/       small PNG pictures written with libpng (RGBA,
//                           RGB, grey, 16-bit, palette, interlaced 8- and
//                           16-bit, one cut inside its image data)
//   <out>/gif_decoder/      small GIF files from the image tests' writers
//                           (giflib's encoder and our raw LZW streams; an
//                           extension of an unknown label, garbage after
//                           the image, no trailer)
//   <out>/image_ops/        wide inputs of fuzz_image_ops: the operations
//                           with rectangles and levels at the ends of the
//                           int64 range, as scripts can give them
//   <out>/csv/              CSV files behind the byte that sizes the array:
//                           quotes, apostrophes, blanks, lone CR and LF,
//                           Shift-JIS with 0x5C trails and a lead byte
//                           before a comma, a long field
//   <out>/registry_store/   a version 5 export in UTF-16LE with its BOM, a
//                           REGEDIT4 file in CP932 and a player's UTF-8
//                           store of several games, behind the 4 control
//                           bytes of fuzz_registry_store
//   <out>/clipboard_text/   UTF-8 with Japanese, control bytes and a bad
//                           sequence
//   <out>/tokenize_line/    script lines behind the comment-state byte
//   <out>/image_export/     small layers in each format and alpha
//   <out>/window_commands/  inputs of fuzz_window_commands: each of the six
//                           commands with every id given
//   <out>/edit_field/       event sequences of fuzz_edit_field: typing with
//                           Japanese and a bad sequence, a preedit and its
//                           commit, the keys with Shift and Ctrl, a paste of
//                           two lines, a long set text, clicks and paints
//   <out>/dialog_text/      dialog answers: Japanese with line breaks, a
//                           path with a 0x5C trail byte, a bad sequence
//   <out>/menu_layout/      inputs of fuzz_menu_layout: the demo's menu
//                           tree, a popup cut to scroll, a long caption
//   <out>/device_draw/      inputs of fuzz_device_draw: layers drawn plain,
//                           16-bit, past the tile limits, masked, as a
//                           character's tile, turned and scaled
//   <out>/tray_calls/       D-Bus messages serialised by GDBus: each method
//                           of the tray item and each property read
//
//   make_fuzz_seeds <out folder> <demo source.kas> ...
#include <gio/gio.h>
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/image_ops_input.h"
#include "fuzz/menu_layout_input.h"
#include "fuzz/window_commands_input.h"
#include "gif_files.h"
#include "tools/ktasm/ktasm.h"

namespace fs = std::filesystem;

namespace {

bool WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// The loader each compiled file feeds; the number is the selector byte
// fuzz_compiled_loader reads first (input[0] % 6).
struct LoaderSeed {
  const char* file;  // engine name in the assembled set
  uint8_t selector;
  const char* seed;  // seed file name
};
constexpr LoaderSeed kLoaderSeeds[] = {
    {"ktbin\\ktc.kbc", 0, "ktc"},           {"ktbin\\ktt.kbc", 1, "ktt"}, {"ktbin\\ktt_list.kbc", 2, "ktt_list"},
    {"ktbin\\ktv.kbc", 3, "ktv"},           {"ktbin\\ktl.kbc", 4, "ktl"},
    {"ktbin\\ktt00000.kbc", 5, "ktt00000"},
};

bool WriteLoaderSeeds(const fs::path& folder, const std::vector<std::string>& sources) {
  std::vector<ktasm::Source> in;
  for (const std::string& path : sources) {
    std::ifstream f(path, std::ios::binary);
    if (!f) {
      fprintf(stderr, "make_fuzz_seeds: cannot read %s\n", path.c_str());
      return false;
    }
    std::ostringstream ss;
    ss << f.rdbuf();
    in.push_back({fs::path(path).filename().string(), ss.str()});
  }
  ktasm::Result r = ktasm::Assemble(in);
  if (!r.ok()) {
    fputs(r.ErrorText().c_str(), stderr);
    return false;
  }
  for (const LoaderSeed& s : kLoaderSeeds) {
    auto it = r.files.find(s.file);
    if (it == r.files.end()) {
      fprintf(stderr, "make_fuzz_seeds: the demo has no %s\n", s.file);
      return false;
    }
    std::vector<uint8_t> seed{s.selector};
    seed.insert(seed.end(), it->second.begin(), it->second.end());
    if (!WriteFile(folder / s.seed, seed)) return false;
  }
  return true;
}

// A small picture of a running pattern; a colour-mapped format gets a
// palette of `entries` colours.
bool WritePng(const fs::path& path, uint32_t format, uint32_t width, uint32_t height, uint32_t entries = 0) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.format = format;
  image.width = width;
  image.height = height;
  image.colormap_entries = entries;
  std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 % (entries ? entries : 256));
  std::vector<uint8_t> colormap(entries ? PNG_IMAGE_COLORMAP_SIZE(image) : 0);
  for (size_t i = 0; i < colormap.size(); ++i) colormap[i] = static_cast<uint8_t>(i * 53);
  if (!png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, entries ? colormap.data() : nullptr)) {
    fprintf(stderr, "make_fuzz_seeds: %s: %s\n", path.c_str(), image.message);
    return false;
  }
  return true;
}

bool WriteText(const fs::path& path, const std::string& bytes) {
  return WriteFile(path, std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

void AppendPng(png_structp png, png_bytep data, size_t n) {
  static_cast<std::string*>(png_get_io_ptr(png))->append(reinterpret_cast<const char*>(data), n);
}
void FlushPng(png_structp) {}

// An Adam7-interlaced RGBA picture of 8 or 16 bits a sample (the simplified
// writer writes no interlace), through libpng's writer.
std::string InterlacedPng(uint32_t width, uint32_t height, int depth) {
  std::string out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, AppendPng, FlushPng);
  png_set_IHDR(png, info, width, height, depth, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t stride = size_t{width} * 4 * static_cast<size_t>(depth / 8);
  std::vector<uint8_t> pixels(stride * height);
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 % 251);
  const int passes = png_set_interlace_handling(png);
  for (int pass = 0; pass < passes; ++pass) {
    for (uint32_t y = 0; y < height; ++y) png_write_row(png, pixels.data() + stride * y);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

bool WritePngLayoutSeeds(const fs::path& folder) {
  const std::string interlaced = InterlacedPng(13, 11, 8);
  const std::string deep = InterlacedPng(9, 7, 16);
  return !interlaced.empty() && !deep.empty() && WriteText(folder / "interlaced.png", interlaced) &&
         WriteText(folder / "interlaced16.png", deep) &&
         WriteText(folder / "cut.png", interlaced.substr(0, interlaced.size() * 2 / 3));
}

// An animation with every block kind, an interlaced picture, and LZW streams
// with and without clear codes.
bool WriteGifSeeds(const fs::path& folder) {
  GifPicture anim;
  anim.screenWidth = 6;
  anim.screenHeight = 5;
  anim.globalPalette = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};
  anim.loopCount = 0;
  anim.metadata = true;
  GifPictureFrame frame;
  frame.width = 6;
  frame.height = 5;
  for (uint32_t i = 0; i < 30; ++i) frame.indexes.push_back(static_cast<uint8_t>(i * 7 % 4));
  frame.control = true;
  frame.transparentFlag = 1;
  frame.transparentIndex = 2;
  frame.delay = 10;
  GifPictureFrame local;
  local.left = 2;
  local.top = 1;
  local.width = 3;
  local.height = 3;
  local.localPalette = {0x101010, 0x202020, 0x303030, 0x404040, 0x505050, 0x606060, 0x707070, 0x808080};
  for (uint32_t i = 0; i < 9; ++i) local.indexes.push_back(static_cast<uint8_t>(i));
  local.indexes[8] = 7;
  anim.images = {frame, local};
  GifPicture interlaced = anim;
  interlaced.metadata = false;
  interlaced.loopCount = -1;
  frame.interlace = true;
  frame.control = false;
  interlaced.images = {frame};

  RawGifParts raw;
  // Enough codes that the dictionary fills: one stream clears it, the other
  // goes on with 12-bit codes.
  raw.screenWidth = raw.width = 100;
  raw.screenHeight = raw.height = 80;
  raw.minSize = 8;
  for (uint32_t i = 0; i < 256; ++i) raw.palette.push_back(i * 0x010101u);
  std::vector<uint8_t> pixels;
  uint32_t x = 1;
  for (uint32_t i = 0; i < 8000; ++i) {
    x = x * 1103515245u + 12345u;
    pixels.push_back(static_cast<uint8_t>(x >> 16));
  }
  raw.data = LzwEncode(pixels, 8, true);
  const std::string clears = RawGif(raw);
  raw.data = LzwEncode(pixels, 8, false);
  const std::string noClear = RawGif(raw);
  // After the screen and palette (13 + 12 bytes) of the interlaced file:
  // an extension of label 0x42; its trailer replaced by garbage; cut before
  // it.
  const std::string plain = WriteGif(interlaced);
  const std::string label42 = plain.substr(0, 25) + std::string("\x21\x42\x03xyz\x00", 7) + plain.substr(25);
  const std::string upToTrailer = plain.substr(0, plain.size() - 1);
  return WriteText(folder / "anim.gif", WriteGif(anim)) && WriteText(folder / "interlaced.gif", plain) &&
         WriteText(folder / "clears.gif", clears) && WriteText(folder / "noclear.gif", noClear) &&
         WriteText(folder / "label42.gif", label42) && WriteText(folder / "garbage.gif", upToTrailer + "junk") &&
         WriteText(folder / "notrailer.gif", upToTrailer);
}

// Wide image-operation inputs on a 16 x 12 picture (and a 5 x 4 second
// layer where the operation reads one).
bool WriteImageOpsSeeds(const fs::path& folder) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max(), kMin = std::numeric_limits<int64_t>::min();
  struct Seed {
    const char* name;
    ImageOpsWideHead head;
  };
  auto filter = [](int32_t number) { return ImageOpsFilterMethod(number); };
  const Seed seeds[] = {
      {"canvas_left", {IMAGE_OPS_CANVAS, 16, 12, false, 9223372036854775802, 0, -9223372036854775792, 0, 0, 0, 1, 1, 0}},
      {"canvas_top", {IMAGE_OPS_CANVAS, 16, 12, true, 0, 9223372036854775802, 0, -9223372036854775792, 0, 0, 1, 1, 0}},
      {"canvas_ends", {IMAGE_OPS_CANVAS, 16, 12, false, kMin + 1, kMin, kMax, kMax, 0, 0, 1, 1, 0}},
      {"wave_rows", {IMAGE_OPS_FILTER, 16, 12, false, 0, 0, 15, 11, kMax, kMax, 1, 1, filter(21)}},
      {"wave_columns", {IMAGE_OPS_FILTER, 16, 12, true, 0, 0, 15, 11, kMax, kMax, 1, 1, filter(22)}},
      {"waves", {IMAGE_OPS_FILTER, 16, 12, false, kMin, kMin, kMax, kMax, kMax, kMax, 1, 1, filter(23)}},
      {"waves_negative", {IMAGE_OPS_FILTER, 16, 12, false, 0, 0, 15, 11, kMin, kMin, 1, 1, filter(23)}},
      {"alpha_band", {IMAGE_OPS_FILTER, 16, 12, false, 0, 0, 15, 11, kMin, kMax, 1, 1, filter(27)}},
      {"alpha_band_reversed", {IMAGE_OPS_FILTER, 16, 12, true, 0, 0, 15, 11, kMax, kMin, 1, 1, filter(27)}},
      {"swirl", {IMAGE_OPS_FILTER, 16, 12, false, 0, 0, 15, 11, kMax, 0, 1, 1, filter(40)}},
      {"mosaic", {IMAGE_OPS_FILTER, 16, 12, false, kMin, kMin, kMax, kMax, kMax, 0, 1, 1, filter(20)}},
      {"blit_far", {IMAGE_OPS_BLIT, 16, 12, true, kMax, kMin, 0, 0, kMax, 0, 1, 1, 0}},
      {"cross_fade", {IMAGE_OPS_BLIT, 16, 12, true, kMin, kMax, 0, 0, kMin, 0, 1, 1, 4}},
      {"scale_ends", {IMAGE_OPS_SCALE, 16, 12, false, kMin, kMin, kMax, kMax, kMax, 0, 20, 10, 0}},
      {"scale_cancel", {IMAGE_OPS_SCALE, 16, 12, true, kMax - 50, 0, kMax, 1100, 0, 0, 8, 6, 2}},
      {"rotate", {IMAGE_OPS_ROTATE, 16, 12, false, 0, 0, 0, 0, kMin, 0, 1, 1, 0}},
      {"trim", {IMAGE_OPS_TRIM, 16, 12, false, 0, 0, 0, 0, 0, kMin, 1, 1, 15}},
  };
  for (const Seed& seed : seeds) {
    std::vector<uint8_t> bytes = WriteImageOpsWideHead(seed.head);
    const size_t pixels = size_t{seed.head.width} * seed.head.height * 4;
    for (size_t i = 0; i < pixels; ++i) bytes.push_back(static_cast<uint8_t>(i * 29 + (i >> 2) * 7));
    bytes.push_back(1);  // has alpha
    if (seed.head.second) {
      // A second layer with pixels, 5 x 4.
      for (uint8_t b : {0, 4, 3}) bytes.push_back(b);
      for (size_t i = 0; i < 5 * 4 * 4; ++i) bytes.push_back(static_cast<uint8_t>(255 - i * 13));
      bytes.push_back(0);
    }
    if (!WriteFile(folder / seed.name, bytes)) return false;
  }
  return true;
}

// The seeds of the text fuzzers (CSV, registry store, clipboard text, line
// tokenizer) and of the exporter.
bool WriteTextSeeds(const fs::path& out) {
  std::error_code ec;
  for (const char* d : {"csv", "registry_store", "clipboard_text", "tokenize_line", "image_export", "edit_field",
                        "dialog_text"})
    fs::create_directories(out / d, ec);
  const std::string csv[] = {
      std::string("\x0c") + "id,name,value\r\n1,\"a,b\",  x\r\n2,'it''s',\t\"q\"\r\n",
      std::string("\x40") + "a,b\rc,d\ne\n\r\n,,\n",
      std::string("\x05") + "\x95\x5c,\x83\x5c,\x94\x5c\\\r\n\x95,a,b\r\n\x88\x9f\x88\x9f,\xe0\x40\r\n",
      std::string("\x02") + std::string(300, 'y') + "," + std::string(70, '\x88') + ",z\r\n",
  };
  for (size_t i = 0; i < std::size(csv); ++i)
    if (!WriteText(out / "csv" / (i == 0 ? "table" : "table" + std::to_string(i)), csv[i])) return false;

  const std::string utf8Store =
      "Windows Registry Editor Version 5.00\r\n\r\n; comment\r\n"
      "[HKEY_CURRENT_USER\\Software\\Example]\r\n@=\"default\"\r\n\"Name\"=\"C:\\\\Games \\\"K\\\"\"\r\n"
      "\"Count\"=dword:00000010\r\n\"Bin\"=hex:41,42,00,43\r\n\"Long\"=hex:01,02,\\\r\n  03\r\n"
      "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
      "\"Q\"=hex(b):01,02,03,04,05,06,07,08\r\n\"Kanji\"=\"\xe8\xa1\xa8\"\r\n\r\n"
      "[HKEY_CURRENT_USER\\Software\\Example\\Sub]\r\n\"x\"=\"1\"\r\n\r\n"
      "[HKEY_LOCAL_MACHINE\\Software\\M]\r\n\"v\"=\"m\"\r\n";
  // UTF-16LE with its byte-order mark, as the Windows editor writes it (the
  // texts here are ASCII and one BMP character).
  std::string utf16 = "\x00\x01\x00\x00\xff\xfe";
  for (size_t i = 0; i < utf8Store.size(); ++i) {
    if (utf8Store.compare(i, 3, "\xe8\xa1\xa8") == 0) {
      utf16 += "\x68\x88";  // U+8868
      i += 2;
      continue;
    }
    utf16 += utf8Store[i];
    utf16 += '\0';
  }
  const std::string regedit4 = std::string("\x01\x00\x01\x01") +
                               "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\K]\r\n\"\x95\x5c\"=\"\x83\x5c\"\r\n"
                               "\"n\"=dword:ffffffff\r\n\r\n[HKEY_LOCAL_MACHINE\\Software\\K\\L]\r\n@=\"d\"\r\n";
  // A player's store of several games: UTF-8 with its mark, LF line ends,
  // comments, names and texts CP932 has no form for, a key twice.
  const std::string players = std::string("\x02\x01\x00\x00") +
                              "\xef\xbb\xbfWindows Registry Editor Version 5.00\n\n; Caf\xc3\xa9 \xf0\x9f\x98\x80\n"
                              "[HKEY_CURRENT_USER\\Software\\Caf\xc3\xa9 Games\\Player]\n\"Title\"=\"R\xc3\xa9sum\xc3\xa9\"\n"
                              "\"Emoji\xf0\x9f\x98\x80\"=\"x\"\n\n[HKEY_CURRENT_USER\\Software\\Victim]\n\"Keep\"=\"k\"\n"
                              "\"Del\"=dword:00000001\n; note\n\"Bin\"=hex:01,\\\n  02\n\n[-HKEY_CURRENT_USER\\Software\\Gone]\n"
                              "[HKEY_CURRENT_USER\\software\\VICTIM]\n\"KEEP\"=\"later\"\n";
  if (!WriteText(out / "registry_store" / "utf16.reg", utf16) ||
      !WriteText(out / "registry_store" / "regedit4.reg", regedit4) ||
      !WriteText(out / "registry_store" / "players.reg", players))
    return false;

  // fuzz_edit_field: op % 8 is the event (0 text, 1 preedit, 2 key, 3
  // click, 4 paste, 5 set text, 6 paint, 7 focus), then its bytes.
  using namespace std::string_literals;
  const std::string typing = "\x00\x0b"s + "ab\xe3\x81\x82\xff\xe8\xa1\xa8"s + "c\x01\x03\xe3\x81\x8b"s +
                             "\x00\x03\xe7\x81\xab\x06\x30\x10\x05"s;
  const std::string keys = "\x00\x05hello"s + "\x02\x00\x01\x02\x00\x01\x02\x07\x02"s +
                           "\x02\x08\x02\x02\x09\x02\x02\x04\x00\x02\x05\x00\x02\x0a\x00\x02\x0b\x00"s +
                           "\x03\x10\x08\x00\x03\x30\x08\x01\x06\x3f\x1f\x09"s;
  const std::string paste = "\x04\x0c"s + "12\r\n34\xe8\xa1\xa8\xff"s + "5\x05\x20"s + std::string(128, '\x88') +
                            "\x06\x20\x10\x00\x07\x00"s;
  if (!WriteText(out / "edit_field" / "typing", typing) || !WriteText(out / "edit_field" / "keys", keys) ||
      !WriteText(out / "edit_field" / "paste", paste) ||
      !WriteText(out / "dialog_text" / "lines", "line1\nline2\r\n\xe8\xa1\xa8\r") ||
      !WriteText(out / "dialog_text" / "path", "/home/p/\xe8\xa1\xa8/") ||
      !WriteText(out / "dialog_text" / "bad", "/a/\xf0\x9f\x98\x80\xff/"))
    return false;
  if (!WriteText(out / "clipboard_text" / "mixed", "one\r\ntwo\t\xe8\xa1\xa8\xe3\x82\xbd\xff\xc3(x") ||
      !WriteText(out / "tokenize_line" / "line", std::string("\x00") + "a = b + \"s t\" // c") ||
      !WriteText(out / "tokenize_line" / "comment", std::string("\x01") + "x */ y /* z\r") ||
      !WriteText(out / "tokenize_line" / "sjis", std::string("\x06") + "\x95\x5c-5 a-b a/b #= ++ += ( ) , @ $"))
    return false;
  // width, height, alpha and format, quality, pixels.
  const std::string pixels = "\x10\x80\xff\x00\x20\x40\x60\x80\x01\x02\x03\x04";
  const char formats[] = {0, 1, 2, 3, 4, 5, 6, 7};
  for (char f : formats)
    if (!WriteText(out / "image_export" / ("f" + std::to_string(int(f))),
                   std::string("\x05\x03") + f + (f >= 6 ? "\x40" : "\x2d") + pixels))
      return false;
  return true;
}

// Each command with every id given, on window 0 and on sub window 2
// (which command 105 opens first: a title is among the ids).
bool WriteWindowCommandSeeds(const fs::path& folder) {
  const std::vector<WindowFuzzCommand>& commands = WindowFuzzCommands();
  for (size_t k = 0; k < commands.size(); ++k) {
    if (!WriteFile(folder / commands[k].name, WindowFuzzRecord(k, 0, 1))) return false;
    std::vector<uint8_t> sub = WindowFuzzRecord(3, 2, 1);
    const std::vector<uint8_t> then = WindowFuzzRecord(k, 2, 2);
    sub.insert(sub.end(), then.begin(), then.end());
    if (!WriteFile(folder / (std::string(commands[k].name) + "_sub"), sub)) return false;
  }
  return true;
}

bool WriteMenuSeeds(const fs::path& folder) {
  // The demo's menu: "ゲーム(&G)" with the full-screen and sun items, the
  // cursor submenu and the exit item (CP932).
  const std::vector<MenuFuzzNode> demo = {
      {0, MENU_FUZZ_GROUP, "\x83\x51\x81\x5b\x83\x80(&G)"},
      {1, MENU_FUZZ_CHECKED, "\x83\x74\x83\x8b\x83\x58\x83\x4e\x83\x8a\x81\x5b\x83\x93(&F)"},
      {1, MENU_FUZZ_CHECKED, "\x91\xbe\x97\x7a(&S)"},
      {1, MENU_FUZZ_GROUP, "\x83\x4a\x81\x5b\x83\x5c\x83\x8b(&C)"},
      {2, 0, "Arrow"},
      {2, MENU_FUZZ_CHECKED, "Hand"},
      {2, MENU_FUZZ_GREYED, "Hidden\tAuto"},
      {1, 0, ""},
      {1, 0, "\x8f\x49\x97\xb9(&X)\tAlt+F4"},
  };
  std::vector<MenuFuzzNode> tall;
  for (int i = 0; i < 30; ++i) tall.push_back({0, static_cast<uint8_t>(i % 3 == 0 ? MENU_FUZZ_CHECKED : 0), "Item &" + std::to_string(i)});
  const std::vector<MenuFuzzNode> longCaption = {{0, 0, std::string(250, 'W') + "&&\t"}, {0, MENU_FUZZ_HIDDEN, "x"}};
  return WriteFile(folder / "demo", MenuFuzzInput(0, 60, 1, 0, demo)) &&
         WriteFile(folder / "tall", MenuFuzzInput(40, 20, 12, 30, tall)) &&
         WriteFile(folder / "long", MenuFuzzInput(10, 3, 0, 0, longCaption));
}

// Inputs of fuzz_device_draw, in the order its reader takes them: the
// limits and switches, the layers (size, pixel seed, record fields, kind,
// upload limits), the paste, the capture, the vertex helpers' numbers and a
// 4-bit conversion.
struct DeviceDrawSeed {
  std::string b;
  DeviceDrawSeed& Bytes(std::initializer_list<int> v) {
    for (int x : v) b.push_back(static_cast<char>(x));
    return *this;
  }
  // Caps and tile limits as indices into the fuzzer's tables; flags: 1
  // 16-bit, 2 dither, 4 E-mote on.
  DeviceDrawSeed(int caps, int tile, int flags, int layers) {
    Bytes({caps, caps, tile, tile, flags, 0x15, layers - 1});  // 0x15: LINEAR samplers, no mip filter
  }
  // One layer: w x h (above 96: the wide form), at (x, y), scale in percent,
  // a roll in steps of 5 degrees, alpha, mode, mask and second links,
  // progress and slope, kind (0 character, 0xFF textures), width limit.
  DeviceDrawSeed& Layer(int w, int h, int x, int y, int scale, int roll, int alpha, int mode, int links,
                        int progress, int slope, int kind, int limit) {
    auto size = [&](int n) {
      if (n <= 96) {
        Bytes({0x20, n - 1});
      } else {
        const int v = n - 480;
        Bytes({0xC0, v & 0xFF, v >> 8});
      }
    };
    size(w);
    size(h);
    Bytes({0x11, 0x22, 0x33, 0x44});
    Bytes({0x00, x, 0, 0x00, y, 0});
    Bytes({0x00, (scale - 50), 0x00, (scale - 50)});
    Bytes({0xFF, 0xFF});
    if (roll) Bytes({0x00, 0x00, roll}); else Bytes({0xFF});
    Bytes({0x80, alpha, mode, 0x00, 128, 0, progress, 0, slope, 0xFF, 0xFF, links, kind, limit, 0});
    return *this;
  }
  // The paste (source, destination), the capture (1: the root's size),
  // the effect's layer, then the helpers' numbers and a conversion of 3 x 2.
  std::string Finish(int from, int to, int capture) {
    Bytes({from, to, 0xFF, 0xFF, capture, 0});
    b.append(80, '\0');
    Bytes({0, 0, 0x80, 0x3F, 0, 0, 0x80, 0x3F});  // dx = dy = 1
    Bytes({0, 0, 0xC0, 0x3F, 16, 0, 0, 0});       // 1.5 in a tile of 16
    Bytes({3, 2, 4});
    for (int i = 0; i < 3 * 4 * 2 + 4 * 2; ++i) b.push_back(static_cast<char>(i * 37));
    Bytes({1});
    return b;
  }
};

bool WriteDeviceDrawSeeds(const fs::path& folder) {
  // Links: 5 none; 4 the mask W0/l1; 9 the second W0/l2.
  const struct {
    const char* name;
    std::string bytes;
  } seeds[] = {
      {"plain", DeviceDrawSeed(6, 5, 0, 2)
                    .Layer(40, 30, 2, 3, 100, 0, 255, 0, 5, 0, 0, 0xFF, 0)
                    .Layer(20, 20, 10, 10, 100, 0, 128, 3, 5, 0, 0, 0xFF, 0)
                    .Finish(0, 1, 1)},
      {"sixteen", DeviceDrawSeed(6, 5, 3, 1).Layer(96, 20, 0, 0, 100, 0, 200, 5, 5, 0, 0, 0xFF, 0).Finish(0, 0, 1)},
      {"wide", DeviceDrawSeed(1, 1, 0, 2)
                   .Layer(1100, 20, 0, 0, 100, 0, 255, 0, 5, 0, 0, 0xFF, 0)
                   .Layer(600, 40, 0, 0, 100, 0, 255, 1, 5, 0, 0, 0xFF, 2)
                   .Finish(1, 1, 1)},
      {"masked", DeviceDrawSeed(6, 5, 0, 3)
                     .Layer(64, 64, 0, 0, 100, 0, 255, 7, 4, 128, 200, 0xFF, 0)
                     .Layer(64, 64, 0, 0, 100, 0, 255, 0, 5, 0, 0, 0xFF, 0)
                     .Layer(32, 32, 0, 0, 100, 0, 255, 3, 9, 0, 0, 0xFF, 0)
                     .Finish(2, 0, 1)},
      {"emote", DeviceDrawSeed(6, 5, 4, 2)
                    .Layer(2, 2, 0, 0, 100, 0, 255, 0, 5, 0, 0, 0x00, 0)
                    .Layer(30, 30, 5, 5, 100, 0, 255, 6, 5, 0, 0, 0xFF, 0)
                    .Finish(1, 0, 1)},
      {"turned", DeviceDrawSeed(6, 5, 0, 1).Layer(48, 24, 8, 8, 150, 18, 255, 9, 5, 0, 0, 0xFF, 0).Finish(0, 0, 3)},
  };
  for (const auto& s : seeds)
    if (!WriteText(folder / s.name, s.bytes)) return false;
  return true;
}

// One message per call a host makes on the tray item: its methods, each
// property read, all of them at once, and the introspection.
bool WriteTraySeeds(const fs::path& folder) {
  struct Call {
    const char* name;
    const char* interface;
    const char* method;
    GVariant* body;
  };
  const char kItem[] = "org.kde.StatusNotifierItem";
  const char kProperties[] = "org.freedesktop.DBus.Properties";
  std::vector<Call> calls = {
      {"activate", kItem, "Activate", g_variant_new("(ii)", 10, 20)},
      {"context_menu", kItem, "ContextMenu", g_variant_new("(ii)", 5, 6)},
      {"secondary_activate", kItem, "SecondaryActivate", g_variant_new("(ii)", 1, 2)},
      {"scroll", kItem, "Scroll", g_variant_new("(is)", 120, "vertical")},
      {"get_all", kProperties, "GetAll", g_variant_new("(s)", kItem)},
      {"introspect", "org.freedesktop.DBus.Introspectable", "Introspect", nullptr},
  };
  for (const char* property : {"Category", "Id", "Title", "Status", "WindowId", "IconName", "IconPixmap", "ToolTip",
                               "ItemIsMenu"}) {
    calls.push_back({property, kProperties, "Get", g_variant_new("(ss)", kItem, property)});
  }
  uint32_t serial = 1;
  for (const Call& c : calls) {
    GDBusMessage* m = g_dbus_message_new_method_call(":1.7", "/StatusNotifierItem", c.interface, c.method);
    g_dbus_message_set_serial(m, serial++);
    if (c.body) g_dbus_message_set_body(m, c.body);
    gsize length = 0;
    guchar* blob = g_dbus_message_to_blob(m, &length, G_DBUS_CAPABILITY_FLAGS_NONE, nullptr);
    g_object_unref(m);
    if (!blob) return false;
    const bool written = WriteFile(folder / c.name, std::vector<uint8_t>(blob, blob + length));
    g_free(blob);
    if (!written) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: make_fuzz_seeds <out folder> <demo source.kas> ...\n");
    return 2;
  }
  const fs::path out = argv[1];
  std::error_code ec;
  fs::create_directories(out / "compiled_loader", ec);
  fs::create_directories(out / "png_module", ec);
  fs::create_directories(out / "gif_decoder", ec);
  fs::create_directories(out / "image_ops", ec);
  fs::create_directories(out / "window_commands", ec);
  fs::create_directories(out / "menu_layout", ec);
  fs::create_directories(out / "device_draw", ec);
  fs::create_directories(out / "tray_calls", ec);
  if (!WriteLoaderSeeds(out / "compiled_loader", std::vector<std::string>(argv + 2, argv + argc))) return 1;
  // 8-bit RGBA, RGB and grey, 16-bit RGBA, and a palette with transparency:
  // every conversion the module asks libpng for.
  if (!WritePng(out / "png_module" / "rgba.png", PNG_FORMAT_RGBA, 16, 8) ||
      !WritePng(out / "png_module" / "rgb.png", PNG_FORMAT_RGB, 7, 5) ||
      !WritePng(out / "png_module" / "grey.png", PNG_FORMAT_GRAY, 9, 3) ||
      !WritePng(out / "png_module" / "rgba16.png", PNG_FORMAT_LINEAR_RGB_ALPHA, 5, 4) ||
      !WritePng(out / "png_module" / "palette.png", PNG_FORMAT_RGBA_COLORMAP, 6, 6, 12) ||
      !WritePngLayoutSeeds(out / "png_module")) {
    return 1;
  }
  if (!WriteGifSeeds(out / "gif_decoder")) return 1;
  if (!WriteImageOpsSeeds(out / "image_ops")) return 1;
  if (!WriteTextSeeds(out)) return 1;
  if (!WriteWindowCommandSeeds(out / "window_commands")) return 1;
  if (!WriteMenuSeeds(out / "menu_layout")) return 1;
  if (!WriteDeviceDrawSeeds(out / "device_draw")) return 1;
  if (!WriteTraySeeds(out / "tray_calls")) return 1;
  return 0;
}
