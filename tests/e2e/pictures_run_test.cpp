// Pictures as players get them, in the real program: files made by the
// common tools (ImageMagick, cjpeg, cwebp, img2webp) and by the tests'
// writers, in the layouts other programs show (CMYK and YCCK JPEGs, a JPEG
// without its end marker, GIFs with an extension of an unknown label or
// garbage after the image, interlaced and 16-bit PNGs, lossless, lossy,
// alpha and animated WebPs, kim), each compared pixel by pixel with what
// the reference decoders (ImageMagick, djpeg, dwebp) made of it. Damaged
// files are named in the debug log with their error, the game going on;
// files that claim sizes their data cannot give end it with the size error.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "e2e_run.h"
#include "image_files.h"
#include "kim_writer.h"
#include "platform/text.h"
#include "tools/ktpack/packwriter.h"

namespace {

constexpr int32_t kWidth = 12, kHeight = 8;

// The source picture: column 0 fully transparent, column 1 half, the rest
// opaque, every pixel of its own colour.
uint32_t Source(int32_t x, int32_t y) {
  const uint32_t alpha = x == 0 ? 0x00u : x == 1 ? 0x80u : 0xFFu;
  const uint32_t r = static_cast<uint32_t>(x * 20 + 7), g = static_cast<uint32_t>(y * 30 + 11);
  const uint32_t b = static_cast<uint32_t>((x * y * 13 + 50) & 0xFF);
  return alpha << 24 | r << 16 | g << 8 | b;
}
std::vector<uint32_t> SourcePixels(bool opaque) {
  std::vector<uint32_t> p;
  for (int32_t y = 0; y < kHeight; ++y) {
    for (int32_t x = 0; x < kWidth; ++x) p.push_back(Source(x, y) | (opaque ? 0xFF000000u : 0u));
  }
  return p;
}

// Runs a shell command and returns what it wrote; a failed command fails
// the test.
std::string Output(const std::string& command) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run " << command;
    return out;
  }
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  EXPECT_EQ(pclose(p), 0) << command;
  return out;
}
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// 8-bit RGBA or RGB rows as 0xAARRGGBB.
std::vector<uint32_t> Pixels(const std::string& bytes, size_t at, int32_t channels) {
  std::vector<uint32_t> p;
  for (size_t i = at; i + channels <= bytes.size(); i += channels) {
    const auto b = [&](int32_t k) { return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i + k])); };
    p.push_back((channels == 4 ? b(3) : 0xFFu) << 24 | b(0) << 16 | b(1) << 8 | b(2));
  }
  return p;
}
// ImageMagick's decode.
std::vector<uint32_t> MagickPixels(const std::string& file) {
  return Pixels(Output("convert " + Quoted(file) + " -depth 8 rgba:-"), 0, 4);
}
// dwebp's decode, as a PAM.
std::vector<uint32_t> DwebpPixels(const std::string& file) {
  const std::string pam = Output("dwebp -quiet " + Quoted(file) + " -pam -o -");
  const size_t end = pam.find("ENDHDR\n");
  return end == std::string::npos ? std::vector<uint32_t>{} : Pixels(pam, end + 7, 4);
}
// djpeg's decode, as a PPM of 8-bit samples.
std::vector<uint32_t> DjpegPixels(const std::string& file) {
  const std::string ppm = Output("djpeg -pnm " + Quoted(file));
  size_t at = 0;
  for (int32_t lines = 0; lines < 3 && at != std::string::npos; ++lines) at = ppm.find('\n', at) + 1;
  return Pixels(ppm, at, 3);
}

// A GIF with a block inserted before its first image descriptor (after the
// screen, the global palette and any extensions).
std::string InsertBeforeImage(const std::string& gif, const std::string& block) {
  size_t at = 13;
  const uint8_t flags = static_cast<uint8_t>(gif[10]);
  if (flags & 0x80) at += 3u << ((flags & 7) + 1);
  while (at < gif.size() && gif[at] == '\x21') {
    at += 2;
    while (at < gif.size() && gif[at] != 0) at += static_cast<uint8_t>(gif[at]) + 1u;
    ++at;
  }
  return gif.substr(0, at) + block + gif.substr(at);
}

struct Picture {
  std::string name;
  std::string bytes;
  std::vector<uint32_t> want;  // 0xAARRGGBB as the reference shows it
};

// The layer shows alpha 0 as the transparent fill.
uint32_t Shown(uint32_t argb) { return (argb >> 24) == 0 ? 0x00808080u : argb; }

// Layer i shows picture i at (0, 0); the script checks its size and every
// pixel (0xAARRGGBB under the point, signed) and stops with a named error
// at the first that differs.
std::string CheckingGame(const std::vector<Picture>& pictures) {
  std::string s = R"(config width=640 height=480 title="pictures" sound=0 threaded=0
var 1000 int global init 0 as seen
var 1001 text global init "" as failed
errtext 108180 "check failed: %s"
script 0 "main.kas" info=1
label SYSTEM_START
)";
  auto check = [&](const std::string& layer, const std::string& query, int64_t want, const std::string& what) {
    s += "  layerquery path=\"" + layer + "\", target=seen, " + query + "\n  if seen != " + std::to_string(want) +
         "\n    failed = \"" + what + "\"\n    goto (failed)\n  end\n";
  };
  for (size_t i = 0; i < pictures.size(); ++i) {
    const Picture& p = pictures[i];
    const std::string layer = Numbered("L", static_cast<int64_t>(i));
    s += "  layer path=\"" + layer + "\", z=" + std::to_string(i + 1) + ", image=\"" + p.name + "\"\n";
    check(layer, "width=1", kWidth, p.name + " width");
    check(layer, "height=1", kHeight, p.name + " height");
    for (int32_t y = 0; y < kHeight; ++y) {
      for (int32_t x = 0; x < kWidth; ++x) {
        const auto pixel = static_cast<int32_t>(Shown(p.want[static_cast<size_t>(y) * kWidth + x]));
        check(layer, "mousepixel=0, atx=" + std::to_string(x) + ", aty=" + std::to_string(y), pixel,
              p.name + " " + std::to_string(x) + "," + std::to_string(y));
      }
    }
  }
  return s + "  wait frames=2\n  exit\n";
}

// kim pictures reach a layer as pack entries of type 8 under an image
// name, as the packs they come in store them; the others by their names.
bool IsKim(const std::string& name) { return name.find("_kim.") != std::string::npos; }

std::map<std::string, std::string> Files(const std::vector<Picture>& pictures) {
  std::map<std::string, std::string> files;
  for (const Picture& p : pictures) {
    if (!IsKim(p.name)) files[p.name] = p.bytes;
  }
  return files;
}

// A second pack beside the game's one, holding the kim files.
void AddKimPack(const PackedGame& g, const std::map<std::string, std::string>& files) {
  std::vector<PackWriterEntry> entries;
  for (const auto& [name, bytes] : files) {
    if (!IsKim(name)) continue;
    PackWriterEntry e;
    e.name = name;
    e.data.assign(bytes.begin(), bytes.end());
    e.typeCode = 8;
    entries.push_back(e);
  }
  if (entries.empty()) return;
  const std::vector<uint8_t> pack = BuildPack(entries, PackWriterOptions{});
  g.dir.Write("Game Folder/Kim.kar", pack);
}

std::string DebugLog(const PackedGame& g) { return Cp932ToUtf8Lossy(ReadRealFile((g.game / "debuglog.txt").string())); }

// The valid pictures, made in `dir` by the tools with their references.
std::vector<Picture> ValidPictures(const TempFolder& dir) {
  const std::vector<uint32_t> alpha = SourcePixels(false), opaque = SourcePixels(true);
  const std::string src = dir.Write("src.png", WritePng(kWidth, kHeight, alpha, true));
  const std::string srco = dir.Write("srco.png", WritePng(kWidth, kHeight, opaque, false));
  const std::string ppm = dir.path + "/src.ppm";
  Output("convert " + Quoted(srco) + " " + Quoted("ppm:" + ppm));
  std::vector<Picture> out;
  // Made by a tool into `name`, decoded by a reference.
  auto made = [&](const std::string& name, const std::string& command,
                  const std::function<std::vector<uint32_t>(const std::string&)>& reference) {
    const std::string path = dir.path + "/" + name;
    Output(command + " " + Quoted(path) + " 2>&1");
    out.push_back({name, ReadRealFile(path), reference(path)});
  };

  // JPEG: YCCK as ImageMagick writes CMYK, plain CMYK from libjpeg, and a
  // baseline and a progressive file whose end marker is missing.
  made("ycck.jpg", "convert " + Quoted(srco) + " -colorspace CMYK -quality 95", MagickPixels);
  {
    JpegPicture cmyk;
    cmyk.width = kWidth;
    cmyk.height = kHeight;
    cmyk.components = 4;
    cmyk.colour = [](int32_t x, int32_t y) { return Source(x, y) ^ static_cast<uint32_t>(y * 0x11000000); };
    const std::string path = dir.Write("cmyk.jpg", WriteJpeg(cmyk));
    out.push_back({"cmyk.jpg", ReadRealFile(path), MagickPixels(path)});
  }
  for (const char* kind : {"baseline", "progressive"}) {
    const std::string name = std::string(kind) + "-noend.jpg";
    const std::string path = dir.path + "/" + name;
    Output(std::string("cjpeg -quality 90 ") + (kind[0] == 'p' ? "-progressive " : "") + Quoted(ppm) + " > " +
           Quoted(path));
    const std::string whole = ReadRealFile(path);
    out.push_back({name, whole.substr(0, whole.size() - 2), DjpegPixels(path)});
  }
  // GIF: an extension of label 0x42 before the image, and garbage after it
  // in place of the trailer.
  {
    const std::string path = dir.path + "/plain.gif";
    Output("convert " + Quoted(srco) + " " + Quoted(path));
    const std::string gif = ReadRealFile(path);
    const std::vector<uint32_t> want = MagickPixels(path);
    out.push_back({"label42.gif", InsertBeforeImage(gif, std::string("\x21\x42\x03xyz\x02uv\x00", 10)), want});
    out.push_back({"garbage.gif", gif.substr(0, gif.size() - 1) + "garbage after the image", want});
  }
  // PNG: interlaced, and 16 bits a sample with alpha.
  made("interlaced.png", "convert " + Quoted(src) + " -interlace PNG", MagickPixels);
  made("deep.png", "convert " + Quoted(src) + " -depth 16 -define png:format=png64", MagickPixels);
  // WebP: lossless, lossy, lossy with alpha, and an animation whose first
  // frame is the source.
  made("lossless.webp", "cwebp -quiet -lossless -exact " + Quoted(src) + " -o", DwebpPixels);
  made("lossy.webp", "cwebp -quiet -q 75 " + Quoted(srco) + " -o", DwebpPixels);
  made("alpha.webp", "cwebp -quiet -q 75 " + Quoted(src) + " -o", DwebpPixels);
  {
    const std::string path = dir.path + "/anim.webp";
    Output("img2webp -lossless " + Quoted(src) + " -d 80 " + Quoted(srco) + " -o " + Quoted(path) + " 2>&1");
    out.push_back({"anim.webp", ReadRealFile(path), MagickPixels(src)});
  }
  // kim, deflated, from the tests' writer.
  out.push_back({"pic_kim.png", kimwriter::WriteKim(kWidth, kHeight, alpha, 1), alpha});
  return out;
}

struct Damaged {
  std::string name;
  std::string bytes;
  std::string message;  // in the debug log beside "[name]"
};

const char kDamagedText[] = "画像の読み込みに失敗しました";
const char kSizeText[] = "画像のサイズが正しくないか、大きすぎます";

std::string BigEndianU32(uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

}  // namespace

TEST(PicturesE2e, PicturesInTheLayoutsOtherProgramsShowMatchTheirReferences) {
  TempFolder made;
  const std::vector<Picture> pictures = ValidPictures(made);
  for (const Picture& p : pictures) {
    ASSERT_FALSE(p.bytes.empty()) << p.name;
    ASSERT_EQ(p.want.size(), static_cast<size_t>(kWidth * kHeight)) << p.name << ": the reference decode";
  }
  PackedGame g(CheckingGame(pictures), Files(pictures));
  std::map<std::string, std::string> all;
  for (const Picture& p : pictures) all[p.name] = p.bytes;
  AddKimPack(g, all);
  fs::path log = fs::path(g.dir.path) / "out.log";
  pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 0) << ReadRealFile(log.string()) << DebugLog(g);
  EXPECT_EQ(DebugLog(g), "");
  EXPECT_EQ(ReadRealFile(log.string()), "");
}

// Damaged files are each named with their error, and the game goes on to
// its end.
TEST(PicturesE2e, DamagedPicturesAreNamedInTheDebugLogAndTheGameGoesOn) {
  TempFolder made;
  const std::string png = WritePng(kWidth, kHeight, SourcePixels(false), true);
  JpegPicture noise;
  noise.width = noise.height = 64;
  noise.colour = [](int32_t x, int32_t y) { return static_cast<uint32_t>((x * y * 0x1F3D5B7u) & 0xFFFFFFu); };
  const std::string jpeg = WriteJpeg(noise);
  const std::string webp = WriteWebp(kWidth, kHeight, SourcePixels(false));
  std::string corruptWebp = webp;
  for (size_t i = 30; i < corruptWebp.size(); ++i) corruptWebp[i] = static_cast<char>(0xFF);
  std::string badKim = kimwriter::WriteKim(kWidth, kHeight, SourcePixels(false), 1);
  PutU32(badKim, kimwriter::KIM_AT_CODEC, 7);
  std::string badMagicKim = badKim;
  badMagicKim.replace(0, 4, "MIK!");
  const std::vector<Damaged> files = {
      {"broken.png", png.substr(0, 40), kDamagedText},
      {"cut.jpg", jpeg.substr(0, jpeg.size() * 3 / 4), kDamagedText},
      {"notjpeg.jpg", "this is no JPEG", kDamagedText},
      {"junk.gif", std::string("GIF89a\x02\x00\x02\x00\x00\x00\x00", 13) + "no block", kDamagedText},
      {"corrupt.webp", corruptWebp, kDamagedText},
      {"cut.webp", webp.substr(0, webp.size() - 5), "File Check Error."},
      {"bad_kim.png", badKim, "File Check Error."},
      {"badmagic_kim.png", badMagicKim, "File Check Error."},
  };
  std::string source = R"(config width=640 height=480 title="damaged" sound=0 threaded=0
var 1000 int global init 0 as reached
script 0 "main.kas" info=1
label SYSTEM_START
)";
  std::map<std::string, std::string> pack;
  for (size_t i = 0; i < files.size(); ++i) {
    source += "  layer path=\"" + Numbered("L", static_cast<int64_t>(i)) + "\", z=" + std::to_string(i + 1) +
              ", image=\"" + files[i].name + "\"\n";
    pack[files[i].name] = files[i].bytes;
  }
  source += "  wait frames=2\n  exit\n";
  std::map<std::string, std::string> packed;
  for (const auto& [name, bytes] : pack) {
    if (!IsKim(name)) packed[name] = bytes;
  }
  PackedGame g(source, packed);
  AddKimPack(g, pack);
  fs::path log = fs::path(g.dir.path) / "out.log";
  pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);
  EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 0) << ReadRealFile(log.string()) << DebugLog(g);
  const std::string text = DebugLog(g);
  for (const Damaged& d : files) {
    SCOPED_TRACE(d.name);
    const size_t at = text.find("[" + d.name + "]");
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(text.find("[" + d.name + "]", at + 1), std::string::npos) << "named once: " << text;
    // The error's text is on the name's line or the line before it.
    const size_t lineStart = text.rfind('\n', text.rfind('\n', at) - 1);
    const size_t lineEnd = text.find('\n', at);
    EXPECT_NE(text.substr(lineStart, lineEnd - lineStart).find(d.message), std::string::npos)
        << text.substr(lineStart, lineEnd - lineStart);
  }
}

// Files whose data cannot give the image they claim, or whose side passes
// 8192, end the game with the size error naming them, before any image is
// made.
TEST(PicturesE2e, SizesTheDataCannotGiveEndTheGameWithTheSizeError) {
  std::string tinyPng = WritePng(4, 4, std::vector<uint32_t>(16, 0xFF336699u), false);
  tinyPng.replace(16, 8, BigEndianU32(8192) + BigEndianU32(65000));
  std::string squarePng = tinyPng;
  squarePng.replace(20, 4, BigEndianU32(8192));
  std::string tinyKim = kimwriter::WriteKim(kWidth, kHeight, SourcePixels(false), 1);
  PutU32(tinyKim, kimwriter::KIM_AT_WIDTH, 8192);
  PutU32(tinyKim, kimwriter::KIM_AT_HEIGHT, 8192);
  PutU32(tinyKim, kimwriter::KIM_AT_U1, 1u << 27);
  PutU32(tinyKim, kimwriter::KIM_AT_U2, 1u << 27);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"tall.png", tinyPng},
      {"square.png", squarePng},
      {"wide.png", WritePng(8193, 1, std::vector<uint32_t>(8193, 0xFF000000u), false)},
      {"screen.gif", std::string("GIF89a\x00\x20\x00\x20\x00\x00\x00;", 14)},
      {"planes_kim.png", tinyKim},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    PackedGame g(std::string(R"(config width=640 height=480 title="size" sound=0 threaded=0
script 0 "main.kas" info=1
label SYSTEM_START
  layer path="big", z=1, image=")") + name + "\"\n  wait frames=2\n  exit\n",
                 IsKim(name) ? std::map<std::string, std::string>{} : std::map<std::string, std::string>{{name, bytes}});
    AddKimPack(g, {{name, bytes}});
    fs::path log = fs::path(g.dir.path) / "out.log";
    pid_t pid = Start({(g.game / "kestrel").string()}, g.game, log, g.runtime);
    EXPECT_EQ(WaitExit(pid, std::chrono::seconds(60)), 1) << ReadRealFile(log.string());
    const std::string text = DebugLog(g);
    EXPECT_NE(text.find("[" + name + "] " + kSizeText), std::string::npos) << text;
  }
}
