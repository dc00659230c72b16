// kim images: a 56-byte header and the image's BGRA rows in two planes,
// stored raw, deflated, Snappy-packed or as two WebP pictures. With two or
// more drawing workers, workers 0 and 1 unpack one plane each; otherwise the
// decoder thread unpacks both.
//
// Every size in the header is checked against the file and the image before
// the image is made, with the bounds of both paths, so a file is accepted or
// refused the same whatever the number of workers; so is whether its packed
// planes can give the whole image. A plane that still fails to unpack
// leaves its part of the image cleared.
#include <cstring>

#include "core/codecs.h"
#include "core/errors.h"
#include "core/pack.h"
#include "layer/decoders.h"
#include "layer/kernels.h"
#include "layer/layer.h"
#include "layer/texts.h"
#include "layer/workers.h"

namespace {

const char kFileCheckError[] = "File Check Error.";
using layer_text::kWebpUnsupported;
constexpr int64_t kKimSideMax = 8192;

enum KimCodec : uint32_t { KIM_RAW = 0, KIM_DEFLATE = 1, KIM_SNAPPY = 2, KIM_WEBP = 3 };

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

void CopyBytes(uint8_t* dst, const uint8_t* src, uint32_t bytes) {
  if (bytes == 0) return;
  if (g_kernels.copy) {
    g_kernels.copy(dst, src, static_cast<int32_t>(bytes));
  } else {
    memcpy(dst, src, bytes);
  }
}

void ClearBytes(uint8_t* dst, uint32_t bytes) {
  if (bytes) memset(dst, 0, bytes);
}

// A WebP plane fits when it reads, is as wide as the image and its rows fit
// in `room` bytes; the bytes it fills on success.
bool WebpPlaneFits(const uint8_t* data, uint32_t size, int32_t imageWidth, uint32_t room, uint32_t* bytes) {
  if (!g_wbpGetInfo) return false;
  int32_t w = 0, h = 0;
  if (g_wbpGetInfo(data, size, &w, &h) == 0) return false;
  if (w != imageWidth || h < 0) return false;
  const int64_t need = static_cast<int64_t>(w) * 4 * h;
  if (need > room) return false;
  *bytes = static_cast<uint32_t>(need);
  return true;
}

// Unpacks one plane: `packed` bytes at `src` into at most `capacity` bytes
// at `dst`. The bytes produced, or -1 when the codec failed.
int64_t UnpackPlane(int32_t codec, const uint8_t* src, uint32_t packed, uint8_t* dst, uint32_t capacity,
                    int32_t imageWidth) {
  switch (codec) {
    case JOB_KIM_RAW:
      CopyBytes(dst, src, capacity);
      return capacity;
    case JOB_KIM_DEFLATE: {
      if (!g_zlbUncompress) return -1;
      uint32_t produced = capacity;
      if (g_zlbUncompress(dst, &produced, src, packed) != 0 || produced > capacity) return -1;
      return produced;
    }
    case JOB_KIM_SNP: {
      if (!g_snpUncompress) return -1;
      uint32_t produced = capacity;
      if (g_snpUncompress(src, packed, dst, &produced) != 0 || produced > capacity) return -1;
      return produced;
    }
    case JOB_KIM_WEBP: {
      uint32_t bytes = 0;
      if (!g_wbpDecode || !WebpPlaneFits(src, packed, imageWidth, capacity, &bytes)) return -1;
      if (g_wbpDecode(src, dst, packed, imageWidth, static_cast<int32_t>(bytes / 4 / imageWidth)) == 0) return -1;
      return bytes;
    }
    default: return -1;
  }
}

}  // namespace

// A worker's plane: worker 0 unpacks plane 1 into the first U1 bytes, worker
// 1 plane 2 into the rest of the image from U1. What the plane does not
// fill, or all of its part when it fails, is cleared.
void RunKimPlaneJob(const WorkerJob& job) {
  const KimPlaneJob& k = job.kim;
  if (!k.layerPixels || !k.fileData || k.imageWidth <= 0 || k.imageHeight <= 0) return;
  const uint32_t total = static_cast<uint32_t>(k.imageWidth) * 4 * static_cast<uint32_t>(k.imageHeight);
  const bool first = job.index == 0;
  // The decoder checked these before posting; a record that breaks them
  // touches nothing.
  if (static_cast<uint64_t>(k.plane1Unpacked) + k.plane2Unpacked > total) return;
  uint8_t* dst = k.layerPixels + (first ? 0 : k.plane1Unpacked);
  const uint32_t part = first ? k.plane1Unpacked : total - k.plane1Unpacked;
  const uint32_t capacity = job.code == JOB_KIM_WEBP ? part : (first ? k.plane1Unpacked : k.plane2Unpacked);
  const uint8_t* src = k.fileData + KIM_HEADER_SIZE + (first ? 0 : k.plane1Packed);
  const uint32_t packed = first ? k.plane1Packed : k.plane2Packed;
  const int64_t produced = UnpackPlane(job.code, src, packed, dst, capacity, k.imageWidth);
  const uint32_t written = produced < 0 ? 0 : static_cast<uint32_t>(produced);
  ClearBytes(dst + written, part - written);
}

namespace {

// Deflate's greatest expansion: a 258-byte match coded in two bits. The
// Snappy format's: a 64-byte copy in a 3-byte element.
constexpr uint64_t kDeflateRatioMax = 1032;
constexpr uint64_t kSnappyCopyBytes = 64, kSnappyCopyElement = 3;

// The most bytes a packed plane can give: its unpacked size, or less where
// the codec cannot expand its packed bytes that far.
uint64_t PlaneCanGive(uint32_t codec, uint32_t packed, uint32_t unpacked) {
  uint64_t most = unpacked;
  if (codec == KIM_DEFLATE) most = uint64_t{packed} * kDeflateRatioMax;
  if (codec == KIM_SNAPPY) most = uint64_t{packed} * kSnappyCopyBytes / kSnappyCopyElement;
  return most < unpacked ? most : unpacked;
}

// The decoder's messages for one file: each box names the file, and a wrong
// magic is shown once, in front of whatever else the file gets (or as the
// box of a refusal by the file check).
struct KimMessages {
  const char* path;
  bool magicPending;

  void Magic() {
    if (!magicPending) return;
    magicPending = false;
    ShowImageFileBox("", kFileCheckError, path);
  }
  // One message box (an empty caption, or null for the default one), then
  // the refusal.
  int32_t Refuse(const char* caption, const char* text) {
    if (text == kFileCheckError) magicPending = false;
    Magic();
    ShowImageFileBox(caption, text, path);
    return -1;
  }
  int32_t TooLarge() {
    Magic();
    ReportScriptErrorF(100091, 1, path);
    return -1;
  }
};

}  // namespace

int32_t DecodeKim(const FileLocation& file, LayerRecord* layer, const char* path) {
  if (!layer) return -1;
  if (!path) path = "";
  const uint8_t* data = file.data.get();
  const uint32_t size = data ? file.size : 0;
  KimMessages say{path, false};
  if (size < KIM_HEADER_SIZE) return say.Refuse("", kFileCheckError);
  // A wrong magic is shown and the file still decodes.
  say.magicPending = memcmp(data, "KIM\0", 4) != 0;
  const uint32_t width = ReadU32(data + 4);
  const uint32_t height = ReadU32(data + 8);
  const uint32_t codec = ReadU32(data + 16);
  const uint32_t u1 = ReadU32(data + 32);
  const uint32_t p1 = ReadU32(data + 36);
  const uint32_t u2 = ReadU32(data + 48);
  const uint32_t p2 = ReadU32(data + 52);
  if (width > kKimSideMax || height > kKimSideMax) return say.TooLarge();
  if (codec > KIM_WEBP) return say.Refuse("", kFileCheckError);
  if (codec == KIM_WEBP && (!WebpCodecReady() || !g_wbpGetInfo || !g_wbpDecode)) return say.Refuse("", kWebpUnsupported);
  if ((codec == KIM_DEFLATE && !g_zlbUncompress) || (codec == KIM_SNAPPY && !g_snpUncompress)) {
    return say.Refuse(nullptr, "Uncompress Status Error 1.");
  }
  // Sizes in 64 bits: the bounds of the one-worker and the two-worker paths
  // together.
  const int64_t total = static_cast<int64_t>(width) * 4 * height;
  const int64_t h = KIM_HEADER_SIZE;
  bool fits = int64_t{u1} + u2 <= total && h + p1 + p2 <= size;
  if (codec == KIM_RAW) fits = fits && h + total <= size && h + u1 <= size && h + p1 + u2 <= size;
  uint32_t webp1 = 0, webp2 = 0;
  if (fits && codec == KIM_WEBP) {
    const int32_t w = static_cast<int32_t>(width);
    fits = WebpPlaneFits(data + h, p1, w, u1, &webp1) &&
           WebpPlaneFits(data + h + p1, p2, w, static_cast<uint32_t>(total - u1), &webp2);
  }
  if (!fits) return say.Refuse("", kFileCheckError);
  // The planes must be able to fill the image: a large image whose packed
  // data cannot give it claims pixels the file does not hold.
  const uint64_t canGive = codec == KIM_WEBP ? uint64_t{webp1} + webp2
                                             : PlaneCanGive(codec, p1, u1) + PlaneCanGive(codec, p2, u2);
  if (canGive < static_cast<uint64_t>(total)) {
    if (uint64_t{width} * height > IMAGE_FREE_PIXELS) return say.TooLarge();
    return say.Refuse("", kFileCheckError);
  }
  say.Magic();

  uint8_t* pixels = AllocImagePixels(layer, static_cast<int32_t>(width), static_cast<int32_t>(height), path);
  if (!pixels) return -1;
  layer->hasAlpha = 1;
  const uint32_t bytes = static_cast<uint32_t>(total);
  if (bytes == 0) return 0;

  if (g_workerCount >= 2) {
    WorkerJob jobs[2] = {};
    for (uint32_t i = 0; i < 2; ++i) {
      jobs[i].index = i;
      jobs[i].code = JOB_KIM_RAW + static_cast<int32_t>(codec);
      jobs[i].kim = KimPlaneJob{u1, p1, u2, p2, static_cast<int32_t>(width), static_cast<int32_t>(height), pixels,
                                data};
    }
    PostWorkerJobsEach(jobs, 2);
    return 0;
  }

  // One worker: the decoder thread unpacks both planes. Deflate and Snappy
  // put plane 2 right after the bytes plane 1 produced.
  const int32_t w = static_cast<int32_t>(width);
  switch (codec) {
    case KIM_RAW: CopyBytes(pixels, data + h, bytes); break;
    case KIM_DEFLATE:
    case KIM_SNAPPY: {
      const int32_t job = JOB_KIM_RAW + static_cast<int32_t>(codec);
      const int64_t first = UnpackPlane(job, data + h, p1, pixels, u1, w);
      if (first < 0) {
        ClearBytes(pixels, bytes);
        return say.Refuse(nullptr, "Uncompress Status Error 1.");
      }
      const uint32_t at = static_cast<uint32_t>(first);
      const int64_t second = UnpackPlane(job, data + h + p1, p2, pixels + at, u2, w);
      if (second < 0) {
        ClearBytes(pixels, bytes);
        return say.Refuse(nullptr, codec == KIM_DEFLATE ? "Uncompress Status Error 2." : "Uncompress Status Error 1.");
      }
      const uint32_t end = at + static_cast<uint32_t>(second);
      ClearBytes(pixels + end, bytes - end);
      break;
    }
    case KIM_WEBP: {
      // Each plane is cleared where its picture failed or did not reach.
      if (g_wbpDecode(data + h, pixels, p1, w, static_cast<int32_t>(webp1 / 4 / width)) == 0) webp1 = 0;
      ClearBytes(pixels + webp1, u1 - webp1);
      uint8_t* second = pixels + u1;
      if (g_wbpDecode(data + h + p1, second, p2, w, static_cast<int32_t>(webp2 / 4 / width)) == 0) webp2 = 0;
      ClearBytes(second + webp2, bytes - u1 - webp2);
      break;
    }
    default: break;
  }
  return 0;
}
