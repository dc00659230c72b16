#include "gamedata/files.h"

#include <jpeglib.h>

#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/pack.h"
#include "core/settings.h"
#include "core/tree.h"
#include "gamedata/regstore.h"
#include "gamedata/texts.h"
#include "layer/cmd_layer.h"
#include "layer/layer.h"
#include "layer/preload.h"
#include "platform/fs.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "script/cmd_common.h"
#include "script/runner.h"
#include "script/variables.h"

namespace {

constexpr uint8_t kCommandFile = 20;
constexpr uint8_t kCommandFileQuery = 21;
constexpr uint32_t kErrNoLayer = 101250;
// The longest folder chain, query name and preload name taken.
constexpr size_t kFolderChainMax = 523;
constexpr size_t kQueryNameMax = 1023;

// Argument ids of the file command.
enum : uint32_t {
  F_PATH = 0,
  F_TARGET = 1,
  F_FOLDER = 2,
  F_MKDIR = 3,
  F_COPY = 4,
  F_DELETE = 5,
  F_START = 6,
  F_RUN = 7,
  F_PARAMS = 8,
  F_QUALITY = 9,
  F_LAYER = 10,
  F_NUM = 11,
  F_BMP = 12,
  F_PNG = 13,
  F_JPEG = 14,
  F_WEBP = 15,
  F_PRELOAD = 16,
};

// Argument ids of the file query.
enum : uint32_t {
  Q_FOLDER = 0,
  Q_FILE = 1,
  Q_IMAGE = 2,
  Q_SOUND = 3,
  Q_EXISTS = 4,
  Q_SIZE = 5,
  Q_PROGRAM = 6,
  Q_TARGET = 7,
};

void PutU16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutU32(uint8_t* p, uint32_t v) {
  PutU16(p, v & 0xFFFF);
  PutU16(p + 2, v >> 16);
}

bool WriteWhole(const std::string& path, std::span<const uint8_t> bytes) {
  if (path.empty() || IsDrivePath(path)) return false;
  const std::span<const uint8_t> parts[] = {bytes};
  return ReplaceEngineFile(path, parts);
}

bool HasPixels(const LayerRecord& layer) { return layer.pixels && layer.width > 0 && layer.height > 0; }

// libjpeg's errors jump back to EncodeJpegRows; its messages stay silent.
struct JpegEncodeError {
  jpeg_error_mgr mgr;  // first member: libjpeg holds a pointer to it
  jmp_buf exit;
};

[[noreturn]] void JpegEncodeErrorExit(j_common_ptr c) { longjmp(reinterpret_cast<JpegEncodeError*>(c->err)->exit, 1); }
void JpegEncodeSilent(j_common_ptr, int) {}

// Ends a compression that will not finish. The memory destination hands the
// caller its buffer only when it ends (it may have moved the buffer since
// it started), so it is ended first: the caller then frees the buffer that
// is, not one that was.
void AbandonJpeg(jpeg_compress_struct* c) {
  if (c->dest) c->dest->term_destination(c);
  jpeg_destroy_compress(c);
}

// The libjpeg calls, with nothing that has a destructor between the setjmp
// and a jump. The caller frees *buffer (libjpeg's malloc) in every case. The
// encode stops between two rows once the program is asked to end (false).
bool EncodeJpegRows(const uint8_t* pixels, int32_t width, int32_t height, int32_t quality, unsigned char** buffer,
                    unsigned long* size) {
  jpeg_compress_struct c;
  JpegEncodeError error;
  c.err = jpeg_std_error(&error.mgr);
  error.mgr.error_exit = JpegEncodeErrorExit;
  error.mgr.emit_message = JpegEncodeSilent;
  if (setjmp(error.exit)) {
    AbandonJpeg(&c);
    return false;
  }
  jpeg_create_compress(&c);
  jpeg_mem_dest(&c, buffer, size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  // Rows go in as the layer holds them: B, G, R and a fourth byte, which
  // libjpeg turns into the same YCbCr as R, G, B rows would give.
  c.input_components = 4;
  c.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  while (c.next_scanline < c.image_height) {
    if (EncodeStopRequested() != 0) {
      AbandonJpeg(&c);
      return false;
    }
    JSAMPROW row = const_cast<JSAMPROW>(pixels + size_t{c.next_scanline} * static_cast<size_t>(width) * 4);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  return true;
}

void CopyOrEmpty(char* out, size_t cap, const char* text) {
  const size_t n = strnlen(text, cap - 1);
  memcpy(out, text, n);
  out[n] = 0;
}

// Argument 9 clamped on its whole 64-bit value.
int32_t QualityArg(int64_t low, int64_t high, int64_t absent) {
  const int64_t q = ArgInt(F_QUALITY, absent);
  return static_cast<int32_t>(q < low ? low : q > high ? high : q);
}

int32_t ExportLayer(int32_t format, std::string path) {
  char layerPath[OBJECT_PATH_MAX];
  TreeNode* node = nullptr;
  if (FindArgLayer(F_LAYER, F_NUM, layerPath, &node) < 0) return -1;
  if (!node || !node->data) {
    ReportScriptErrorTextF(kErrNoLayer, 1, gamedata_text::kNoLayerText, CommandName(kCommandFile), layerPath);
    return -1;
  }
  const LayerRecord& layer = *static_cast<const LayerRecord*>(node->data);
  static const char* const kExtensions[] = {".bmp", ".png", ".jpg", ".webp"};
  if (!path.empty() && !EndsWithNoCase(path, kExtensions[format])) path += kExtensions[format];
  switch (format) {
    case EXPORT_BMP: return SaveBmp(layer, path);
    case EXPORT_JPEG: return SaveJpeg(layer, path, QualityArg(1, 100, 90));
    case EXPORT_WEBP: return SaveWebp(layer, path, QualityArg(0, 101, 90));
    default: return SavePng(layer, path, QualityArg(0, 9, 5));
  }
}

// 0 when the named thing exists, by kind.
bool QueryExists(uint32_t id, const std::string& name) {
  if (id == Q_FOLDER) return IsDirectory(name);
  static const int32_t kKinds[] = {0, MEDIA_ANY, MEDIA_IMAGE, MEDIA_SOUND};
  char copy[FILE_NAME_MAX];
  char found[FILE_NAME_MAX];
  CopyOrEmpty(copy, sizeof copy, name.c_str());
  FileLocation loc;
  return LocateMediaFile(loc, found, copy, kKinds[id]) == 0;
}

// The size of a disk file, 0 for a folder or a missing name.
int64_t QuerySize(const std::string& name) {
  if (name.empty() || IsDrivePath(name)) return 0;
  const int64_t size = EngineFileSize(name);
  return size < 0 ? 0 : size;
}

// The program that opens a file: an executable file is its own program;
// any other file has the desktop's default handler of its type.
std::string QueryProgram(const std::string& name) {
  if (name.empty() || IsDrivePath(name) || EngineFileSize(name) < 0) return "";
  std::string real;
  if (!EngineFileIsExecutable(name, real)) {
    std::string full;
    char program[4096];
    if (!EngineRealAbsolutePath(name, full) || !g_platform.associatedProgram(full.c_str(), program, sizeof program))
      return "";
    real = program;
  }
  const std::string engine = EnginePathFromReal(real);
  return engine.size() > 263 ? "" : engine;
}

std::mutex g_startedLock;
std::vector<int32_t> g_startedPids;

bool StartArgv(const std::vector<std::string>& args, int32_t* pid) {
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return g_platform.startProcess(argv.data(), nullptr, pid) == 0;
}

}  // namespace

std::vector<std::string> SplitWindowsParameters(std::string_view text) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size()) break;
    std::string word;
    bool quoted = false;
    while (i < text.size()) {
      const char c = text[i];
      if (!quoted && (c == ' ' || c == '\t')) break;
      if (c == '\\') {
        size_t n = 0;
        while (i < text.size() && text[i] == '\\') ++n, ++i;
        if (i < text.size() && text[i] == '"') {
          word.append(n / 2, '\\');
          if (n % 2) {
            word += '"';
            ++i;
          }
        } else {
          word.append(n, '\\');
        }
        continue;
      }
      if (c == '"') {
        if (quoted && i + 1 < text.size() && text[i + 1] == '"') {
          word += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
        continue;
      }
      word += c;
      ++i;
    }
    out.push_back(std::move(word));
  }
  return out;
}

bool IsDesktopUrl(std::string_view path) {
  for (std::string_view scheme : {"http:", "https:", "mailto:", "file:", "ftp:"})
    if (path.size() >= scheme.size() && SjisCompareNoCase(path.substr(0, scheme.size()), scheme) == 0) return true;
  return false;
}

std::string BrowserUrl(std::string_view text) {
  for (char c : text)
    if (static_cast<uint8_t>(c) < 0x20 || c == 0x7F) return "";
  // A scheme: a letter, then letters, digits, '+', '-' or '.', then ':'.
  size_t colon = 0;
  while (colon < text.size() && (std::isalnum(static_cast<uint8_t>(text[colon])) || text[colon] == '+' ||
                                 text[colon] == '-' || text[colon] == '.'))
    ++colon;
  const bool hasScheme = colon > 0 && colon < text.size() && text[colon] == ':' &&
                         std::isalpha(static_cast<uint8_t>(text[0]));
  if (hasScheme) {
    const std::string scheme = SjisAsciiLower(text.substr(0, colon));
    for (const char* taken : {"http", "https", "ftp", "mailto", "file"})
      if (scheme == taken) return std::string(text);
    // Another scheme (or a drive letter) is no page; "host.name:port/..."
    // is an address.
    if (scheme.find('.') == std::string::npos) return "";
  }
  // An address: its first component names a host, so it holds a dot, and
  // neither starts nor ends with one.
  const std::string_view host = text.substr(0, text.find_first_of("/\\?#"));
  const std::string_view name = host.substr(0, host.find(':'));
  if (name.empty() || name.front() == '.' || name.front() == '-' || name.back() == '.' ||
      name.find('.') == std::string_view::npos || name.find("..") != std::string_view::npos)
    return "";
  return "http://" + std::string(text);
}

bool OpenInBrowser(std::string_view text) {
  const std::string url = BrowserUrl(text);
  std::string utf8;
  int32_t pid = 0;
  if (url.empty() || !Cp932ToUtf8(url, utf8) || g_platform.openUrl(utf8.c_str(), &pid) != 0) return false;
  std::lock_guard<std::mutex> g(g_startedLock);
  g_startedPids.push_back(pid);
  return true;
}

bool StartScriptProgram(const std::string& path, std::string_view parameters, bool wait) {
  if (path.empty() || path[0] == '-' || IsDrivePath(path)) return false;
  std::vector<std::string> args;
  if (IsDesktopUrl(path)) {
    std::string utf8;
    if (!Cp932ToUtf8(path, utf8)) return false;
    args = {FindProgramOnPath("xdg-open"), utf8};
  } else {
    static const char* const kWindowsPrograms[] = {".exe", ".com", ".bat", ".cmd", ".lnk", ".pif", ".scr"};
    for (const char* ext : kWindowsPrograms)
      if (EndsWithNoCase(path, ext)) return false;
    std::string real;
    if (EngineFileIsExecutable(path, real)) {
      args.push_back(real);
      for (std::string& p : SplitWindowsParameters(parameters)) {
        std::string utf8;
        args.push_back(Cp932ToUtf8(p, utf8) ? utf8 : p);
      }
    } else {
      if (!EngineFileExists(path) && !EngineFolderExists(path)) return false;
      std::string full;
      if (!EngineRealAbsolutePath(path, full)) return false;
      args = {FindProgramOnPath("xdg-open"), full};
    }
  }
  // No xdg-open on PATH: nothing to start with. (What reaches xdg-open is
  // a URL or an absolute path, so it never reads as an option.)
  if (args[0].empty()) return false;
  int32_t pid = 0;
  if (!StartArgv(args, &pid)) return false;
  if (!wait) {
    std::lock_guard<std::mutex> g(g_startedLock);
    g_startedPids.push_back(pid);
    return true;
  }
  while (!g_platform.processEnded(pid)) {
    if (g_quit.load()) {
      // Shutdown goes on; the child is reaped by the main loop's passes.
      std::lock_guard<std::mutex> g(g_startedLock);
      g_startedPids.push_back(pid);
      break;
    }
    g_platform.sleep(10);
  }
  return true;
}

void ReapStartedPrograms() {
  std::lock_guard<std::mutex> g(g_startedLock);
  std::erase_if(g_startedPids, [](int32_t pid) { return g_platform.processEnded(pid); });
}

size_t StartedProgramCount() {
  std::lock_guard<std::mutex> g(g_startedLock);
  return g_startedPids.size();
}

std::string NormaliseScriptPath(std::string_view path, bool folder) {
  std::string out = SjisAsciiLower(path);
  bool lastIsSeparator = false;
  for (size_t i = 0; i < out.size();) {
    const size_t n = SjisCharLength(out, i);
    if (n == 1 && out[i] == '/') out[i] = '\\';
    lastIsSeparator = n == 1 && out[i] == '\\';
    i += n;
  }
  if (folder && !out.empty() && !lastIsSeparator) out += '\\';
  return out;
}

bool IsDrivePath(std::string_view path) {
  if (path.size() < 2 || path[1] != ':') return false;
  const char c = static_cast<char>(path[0] | 0x20);
  return c >= 'a' && c <= 'z';
}

std::vector<uint8_t> EncodeBmp(const uint8_t* pixels, int32_t width, int32_t height) {
  const uint64_t stride = (uint64_t{static_cast<uint32_t>(width)} * 3 + 3) & ~uint64_t{3};
  const uint64_t fileSize = stride * static_cast<uint32_t>(height) + 54;
  std::vector<uint8_t> file(static_cast<size_t>(fileSize), 0);
  uint8_t* h = file.data();
  h[0] = 'B';
  h[1] = 'M';
  PutU32(h + 2, static_cast<uint32_t>(fileSize));
  PutU32(h + 10, 54);
  PutU32(h + 14, 40);
  PutU32(h + 18, static_cast<uint32_t>(width));
  PutU32(h + 22, static_cast<uint32_t>(height));
  PutU16(h + 26, 1);
  PutU16(h + 28, 24);
  for (int32_t i = 0; i < height; ++i) {
    const uint8_t* src = pixels + size_t(height - 1 - i) * size_t(width) * 4;
    uint8_t* dst = h + 54 + size_t(i) * stride;
    for (int32_t x = 0; x < width; ++x) {
      dst[x * 3] = src[x * 4];
      dst[x * 3 + 1] = src[x * 4 + 1];
      dst[x * 3 + 2] = src[x * 4 + 2];
    }
  }
  return file;
}

bool EncodeJpeg(const uint8_t* pixels, int32_t width, int32_t height, int32_t quality, std::vector<uint8_t>& out) {
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = EncodeJpegRows(pixels, width, height, quality, &buffer, &size);
  if (ok) out.assign(buffer, buffer + size);
  free(buffer);
  return ok;
}

int32_t SaveBmp(const LayerRecord& layer, const std::string& path) {
  if (HasPixels(layer) && !path.empty()) {
    const std::vector<uint8_t> file = EncodeBmp(layer.pixels, layer.width, layer.height);
    if (WriteWhole(path, file)) return 0;
  }
  ShowErrorBox(nullptr, "%s", gamedata_text::kFileCreateErrorBox);
  return -1;
}

int32_t SaveJpeg(const LayerRecord& layer, const std::string& path, int32_t quality) {
  if (HasPixels(layer) && !path.empty()) {
    std::vector<uint8_t> file;
    // An encode stopped because the program is ending is no failure to show;
    // the file stays as it was.
    if (!EncodeJpeg(layer.pixels, layer.width, layer.height, quality, file)) return EncodeStopRequested() ? 1 : -2;
    if (WriteWhole(path, file)) return 0;
  }
  ShowErrorBox(nullptr, "%s", gamedata_text::kFileCreateErrorBox);
  return -1;
}

int32_t SavePng(const LayerRecord& layer, const std::string& path, int32_t level) {
  if (!HasPixels(layer) || path.empty() || !g_pngSave) {
    ShowErrorBox(nullptr, gamedata_text::kSavePngCreateErrorBox, path.c_str());
    return -1;
  }
  char* data = nullptr;
  size_t size = 0;
  FILE* memory = open_memstream(&data, &size);
  if (!memory) {
    ShowErrorBox(nullptr, gamedata_text::kSavePngCreateErrorBox, path.c_str());
    return -1;
  }
  const int32_t encoded =
      g_pngSave(memory, layer.pixels, layer.width, layer.height, static_cast<int8_t>(layer.hasAlpha), level);
  const bool closed = fclose(memory) == 0;
  if (encoded != 0 || !closed) {
    free(data);
    // Stopped because the program is ending: nothing to show, the file
    // stays as it was.
    if (EncodeStopRequested()) return 1;
    ShowErrorBox(nullptr, gamedata_text::kSavePngEncodeErrorBox, path.c_str());
    return -1;
  }
  const bool written = WriteWhole(path, std::span<const uint8_t>(reinterpret_cast<uint8_t*>(data), size));
  free(data);
  if (!written) {
    ShowErrorBox(nullptr, gamedata_text::kSavePngCreateErrorBox, path.c_str());
    return -1;
  }
  return g_quit.load() ? 1 : 0;
}

namespace {

// The encoded bytes of an export as the encoder hands them out.
struct EncodedPieces {
  std::vector<std::vector<uint8_t>> pieces;
};

int32_t TakeEncodedPiece(void* context, const uint8_t* bytes, uint32_t size) {
  try {
    static_cast<EncodedPieces*>(context)->pieces.emplace_back(bytes, bytes + size);
  } catch (const std::bad_alloc&) {
    return 1;
  }
  return 0;
}

// The WebP encode: into pieces as the module hands them out, or, with a
// module without that entry, into one buffer sized for the worst case. The
// file's parts; false when the encode failed or was stopped.
bool EncodeWebp(const LayerRecord& layer, int32_t quality, EncodedPieces* out) {
  const int32_t q = quality == 101 ? -1 : quality;
  if (g_wbpEncodeTo) return g_wbpEncodeTo(layer.pixels, layer.width, layer.height, 6, q, TakeEncodedPiece, out) == 1;
  const double room = double(layer.width) * double(layer.height) * 4.0 * 1.2;
  const size_t capacity = room < 1048576.0 ? 1048576 : static_cast<size_t>(room);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[capacity]);
  const uint32_t length = buffer ? g_wbpEncode(layer.pixels, buffer.get(), layer.width, layer.height, 6, q) : 0;
  if (length == 0 || length > capacity) return false;
  return TakeEncodedPiece(out, buffer.get(), length) == 0;
}

}  // namespace

int32_t SaveWebp(const LayerRecord& layer, const std::string& path, int32_t quality) {
  if (!WebpCodecReady() || !g_wbpEncode) {
    ShowErrorBox(nullptr, "%s", gamedata_text::kWebpNotAvailableBox);
    return -1;
  }
  if (!HasPixels(layer) || path.empty()) {
    ShowErrorBox(nullptr, gamedata_text::kSaveWebpCreateErrorBox, path.c_str());
    return -1;
  }
  EncodedPieces encoded;
  if (!EncodeWebp(layer, quality, &encoded)) {
    // Stopped because the program is ending: nothing to show, the file
    // stays as it was.
    if (EncodeStopRequested()) return 1;
    ShowErrorBox(nullptr, "%s", gamedata_text::kWebpEncodeErrorBox);
    return -1;
  }
  std::vector<std::span<const uint8_t>> parts;
  for (const std::vector<uint8_t>& piece : encoded.pieces) parts.emplace_back(piece);
  if (IsDrivePath(path) || !ReplaceEngineFile(path, parts)) {
    ShowErrorBox(nullptr, gamedata_text::kSaveWebpCreateErrorBox, path.c_str());
    return -1;
  }
  return 0;
}

void CreateFolderChain(const std::string& path) {
  if (path.empty() || path.size() > kFolderChainMax || IsDrivePath(path)) return;
  CreateEngineFolderChain(path);
}

int32_t CmdFile() {
  if (BindCommandArgs(kCommandFile) != 0) return -1;
  const bool hasPath = ArgGiven(F_PATH);
  const std::string path = hasPath ? NormaliseScriptPath(ArgText(F_PATH), false) : "";
  const std::string target = ArgGiven(F_TARGET) ? NormaliseScriptPath(ArgText(F_TARGET), false) : "";
  const std::string folder = ArgGiven(F_FOLDER) ? NormaliseScriptPath(ArgText(F_FOLDER), true) : "";

  int32_t format = ArgGiven(F_BMP) && ArgInt(F_BMP, 0) == 1 ? EXPORT_BMP : EXPORT_PNG;
  if (ArgGiven(F_PNG) && ArgInt(F_PNG, 0) == 1) format = EXPORT_PNG;
  if (ArgGiven(F_JPEG) && ArgInt(F_JPEG, 0) == 1) format = EXPORT_JPEG;
  if (ArgGiven(F_WEBP) && ArgInt(F_WEBP, 0) == 1) format = EXPORT_WEBP;

  if (ArgGiven(F_PRELOAD) && g_allowSse2) {
    const int64_t n = ArgInt(F_PRELOAD, 0);
    // The bank is n - 1, checked on the whole value; a name that does not
    // fit its slot is not queued, nor one the ring has no room for.
    if (n != 0 && n - 1 >= 0 && n - 1 <= 3 && path.size() < size_t(PRELOAD_NAME_MAX))
      QueuePreloadImage(path.c_str(), static_cast<int32_t>(n - 1));
  }

  if (ArgGiven(F_LAYER) && ExportLayer(format, path) != 0) return -1;

  if (ArgGiven(F_MKDIR) && !folder.empty()) CreateFolderChain(folder);

  if (ArgGiven(F_COPY) && !path.empty() && !target.empty() && !IsDrivePath(path) && !IsDrivePath(target)) {
    std::vector<uint8_t> bytes;
    if (ReadEngineFile(path, bytes)) {
      std::string from, to;
      // A copy onto itself changes nothing.
      if (!(ResolveEnginePath(path, from) && ResolveEnginePath(target, to) && from == to)) WriteWhole(target, bytes);
    }
  }

  if (ArgGiven(F_DELETE)) {
    if (!path.empty() && !IsDrivePath(path)) DeleteEngineFile(path);
    // Only an empty folder goes.
    if (!folder.empty() && !IsDrivePath(folder)) RemoveEngineFolder(folder);
  }

  // Argument 6 starts and goes on; argument 7 (only without 6) waits. A
  // URL goes as the script wrote it: lower case is for the game's files.
  if (ArgGiven(F_START) || ArgGiven(F_RUN)) {
    const std::string parameters = ArgGiven(F_PARAMS) ? ArgText(F_PARAMS) : "";
    const char* written = ArgText(F_PATH);
    if (!path.empty()) StartScriptProgram(IsDesktopUrl(written) ? written : path, parameters, !ArgGiven(F_START));
  }
  return 0;
}

int32_t CmdFileQuery() {
  if (BindCommandArgs(kCommandFileQuery) != 0) return -1;
  const uint32_t target = ArgPosition(Q_TARGET);
  int32_t id = -1;
  for (uint32_t k = Q_FOLDER; k <= Q_SOUND; ++k)
    if (ArgGiven(k)) id = static_cast<int32_t>(k);
  if (!target) return 0;
  const uint32_t var = g_boundArgs.targetVar[target];
  const int64_t element = g_boundArgs.targetElement[target];
  const VariableRecord* v = GetVariable(var);
  std::string name;
  bool tooLong = false;
  if (id >= 0) {
    const char* text = ArgText(static_cast<uint32_t>(id));
    tooLong = strlen(text) > kQueryNameMax;
    if (!tooLong) {
      name = SjisAsciiLower(text);
    }
  }

  if (ArgGiven(Q_EXISTS)) {
    const bool exists = id >= 0 && !tooLong && QueryExists(static_cast<uint32_t>(id), name);
    if (v && v->type == VAR_TYPE_FLOAT) SetVarElementFloat(var, element, exists ? 1.0 : 0.0);
    else SetVarElementNumber(var, element, exists ? 1 : 0);  // a text variable: 101140
  } else if (ArgGiven(Q_SIZE)) {
    const int64_t size = id == int32_t(Q_FILE) && !tooLong ? QuerySize(name) : 0;
    SetVarElementNumber(var, element, size);
  } else if (ArgGiven(Q_PROGRAM)) {
    const bool folderName = id >= 0 && !tooLong && IsDirectory(name);
    const std::string program = id >= 0 && !tooLong && !folderName ? QueryProgram(name) : "";
    if (v && v->type == VAR_TYPE_TEXT) SetVarElementString(var, element, program.c_str());
    else if (v && v->type == VAR_TYPE_FLOAT) SetVarElementFloat(var, element, 0.0);
    else SetVarElementNumber(var, element, 0);
  }
  return 0;
}

void RemoveStaleTemporaryFiles() {
  std::vector<std::string> folders;
  std::string real;
  for (const char* engine : {g_workFolder[0] ? static_cast<const char*>(g_workFolder) : ".",
                             static_cast<const char*>(g_programFolder), static_cast<const char*>(g_saveFolder)}) {
    if (engine[0] && ResolveEnginePath(engine, real)) folders.push_back(real);
  }
  const std::string store = RegistryStorePath();
  if (!store.empty()) folders.push_back(store.substr(0, store.rfind('/')));
  for (const std::string& folder : folders) RemoveStaleTemporariesIn(folder);
}

void InstallFileCommands() {
  SetCommandHandler(kCommandFile, CmdFile);
  SetCommandHandler(kCommandFileQuery, CmdFileQuery);
}
