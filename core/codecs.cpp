#include "core/codecs.h"

#include <mutex>

#include "core/errors.h"
#include "core/globals.h"
#include "core/texts.h"
#include "platform/module.h"

ZlbUncompressFn g_zlbUncompress = nullptr;
ZlbCompressFn g_zlbCompress = nullptr;
ZlbCompressPartsFn g_zlbCompressParts = nullptr;
SnpCompressedLengthFn g_snpCompressedLength = nullptr;
SnpCompressFn g_snpCompress = nullptr;
SnpUncompressedLengthFn g_snpUncompressedLength = nullptr;
SnpUncompressFn g_snpUncompress = nullptr;
PngPreloadFn g_pngPreload = nullptr;
PngLoadFn g_pngLoad = nullptr;
PngEndFn g_pngEnd = nullptr;
PngSaveFn g_pngSave = nullptr;
WbpVersionFn g_wbpVersion = nullptr;
WbpGetInfoFn g_wbpGetInfo = nullptr;
WbpDecodeFn g_wbpDecode = nullptr;
WbpEncodeFn g_wbpEncode = nullptr;
WbpEncodeToFn g_wbpEncodeTo = nullptr;
uint8_t g_webpLoaded = 0;

uint8_t g_saveUseSnp = 1;
uint8_t g_slotDumpUseSnp = 0;
uint8_t g_layerSaveUseSnp = 0;
uint8_t g_usePackSnp = 0;

namespace {

PlatformModule g_zlbModule;
PlatformModule g_pngModule;
PlatformModule g_snpModule;
PlatformModule g_wbpModule;
// Whether the webp codec was loaded or tried since it was deferred; the
// lock makes the first users on several threads load it once.
std::mutex g_webpLock;
bool g_webpTried = false;

bool LoadReported(const char* name, PlatformModule& module) {
  ModuleLoadError error;
  if (LoadPlatformModule(g_programFolder, name, module, &error)) return true;
  ShowErrorBox("", core_text::kModuleErrorFormat, name, error.number, error.text.c_str());
  return false;
}

// Binds one entry (by ordinal when `ordinal` is non-zero, else by name) and
// reports it when it is missing.
template <typename Fn>
void BindReported(const PlatformModule& module, uint32_t ordinal, const char* name, Fn& slot) {
  void* entry = ordinal ? FindModuleOrdinal(module, ordinal) : FindModuleEntry(module, name);
  slot = reinterpret_cast<Fn>(entry);
  if (!entry) ShowErrorBox("", core_text::kEntryMissingFormat, ordinal ? ModuleOrdinalName(module.name, ordinal) : name);
}

// Hands a module's encoder the engine's stop question, when the module takes
// one.
void GiveEncodeStop(const PlatformModule& module, const char* name) {
  if (auto set = reinterpret_cast<SetEncodeStopFn>(FindModuleEntry(module, name))) set(EncodeStopRequested);
}

void FreeStartupCodecs() {
  g_snpCompressedLength = nullptr;
  g_snpCompress = nullptr;
  g_snpUncompressedLength = nullptr;
  g_snpUncompress = nullptr;
  g_snpModule.Unload();
  g_pngPreload = nullptr;
  g_pngLoad = nullptr;
  g_pngEnd = nullptr;
  g_pngSave = nullptr;
  g_pngModule.Unload();
  g_zlbUncompress = nullptr;
  g_zlbCompress = nullptr;
  g_zlbCompressParts = nullptr;
  g_zlbModule.Unload();
}

void FreeWebpCodec() {
  g_webpLoaded = 0;
  g_wbpVersion = nullptr;
  g_wbpGetInfo = nullptr;
  g_wbpDecode = nullptr;
  g_wbpEncode = nullptr;
  g_wbpEncodeTo = nullptr;
  g_wbpModule.Unload();
}

}  // namespace

int32_t EncodeStopRequested() { return g_quit.load() != 0 ? 1 : 0; }

int32_t LoadCodecLibraries() {
  FreeStartupCodecs();
  if (LoadReported("KTZLB.DLL", g_zlbModule)) {
    BindReported(g_zlbModule, 1, nullptr, g_zlbUncompress);
    BindReported(g_zlbModule, 2, nullptr, g_zlbCompress);
    // Optional: without it a layer is compressed from one copy of its data.
    g_zlbCompressParts = reinterpret_cast<ZlbCompressPartsFn>(FindModuleEntry(g_zlbModule, "KTZLB_COMPRESS_PARTS"));
  }
  if (LoadReported("KTPNG.DLL", g_pngModule)) {
    BindReported(g_pngModule, 1, nullptr, g_pngPreload);
    BindReported(g_pngModule, 2, nullptr, g_pngLoad);
    BindReported(g_pngModule, 3, nullptr, g_pngEnd);
    // The encoder is optional: without it PNG export is refused.
    g_pngSave = reinterpret_cast<PngSaveFn>(FindModuleEntry(g_pngModule, "KTPNG_SAVE"));
    GiveEncodeStop(g_pngModule, "KTPNG_SETSTOP");
  }
  bool needSnp = g_saveUseSnp == 1 || g_slotDumpUseSnp == 1 || g_layerSaveUseSnp == 1 || g_usePackSnp == 1;
  if (!needSnp) return 0;
  if (!LoadReported("KTSNP.DLL", g_snpModule)) return -1;
  BindReported(g_snpModule, 0, "KTSnp_CompressedLength", g_snpCompressedLength);
  BindReported(g_snpModule, 0, "KTSnp_Compress", g_snpCompress);
  BindReported(g_snpModule, 0, "KTSnp_UncompressedLength", g_snpUncompressedLength);
  BindReported(g_snpModule, 0, "KTSnp_Uncompress", g_snpUncompress);
  return 0;
}

void LoadWebpCodec() {
  FreeWebpCodec();
  g_webpTried = true;
  if (!LoadPlatformModule(g_programFolder, "KTWBP.DLL", g_wbpModule, nullptr)) return;
  auto version = reinterpret_cast<WbpVersionFn>(FindModuleOrdinal(g_wbpModule, 1));
  auto getInfo = reinterpret_cast<WbpGetInfoFn>(FindModuleOrdinal(g_wbpModule, 2));
  auto decode = reinterpret_cast<WbpDecodeFn>(FindModuleOrdinal(g_wbpModule, 3));
  auto encode = reinterpret_cast<WbpEncodeFn>(FindModuleOrdinal(g_wbpModule, 4));
  // Callers test only g_webpLoaded: a module without every entry counts as
  // not loaded rather than leaving a null entry to be called.
  if (!version || !getInfo || !decode || !encode) {
    g_wbpModule.Unload();
    return;
  }
  g_wbpVersion = version;
  g_wbpGetInfo = getInfo;
  g_wbpDecode = decode;
  g_wbpEncode = encode;
  g_webpLoaded = 1;
  // Optional: without it an export encodes into a buffer sized for the
  // worst case.
  g_wbpEncodeTo = reinterpret_cast<WbpEncodeToFn>(FindModuleEntry(g_wbpModule, "KTWBP_ENCODE_TO"));
  GiveEncodeStop(g_wbpModule, "KTWBP_SETSTOP");
}

void DeferWebpCodec() {
  std::lock_guard<std::mutex> guard(g_webpLock);
  FreeWebpCodec();
  g_webpTried = false;
}

bool WebpCodecReady() {
  std::lock_guard<std::mutex> guard(g_webpLock);
  if (!g_webpTried && !g_webpLoaded) LoadWebpCodec();
  return g_webpLoaded != 0;
}

void FreeCodecLibraries() {
  FreeStartupCodecs();
  FreeWebpCodec();
}
