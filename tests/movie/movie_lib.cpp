/*
 * Serves a movie held in memory to the library's callbacks. The read and size callbacks answer
 * from the bytes registered by the most recently constructed LoadedMovie. The row callback points
 * into that movie's pixel buffer, and the resize callback reallocates the buffer. BindMovieLibrary
 * fills the entry table slot by slot in name order. A LoadedMovie creates its video handle, sets
 * the row order, then loads, and frees the handle when destroyed.
 */
#include "movie_lib.h"

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The bytes behind the size callback.
const std::string* g_sizeOf = nullptr;

// Returns null for a row outside 0..height-1 or while the buffer is empty; otherwise each row is
// width*4 bytes, so with width 50, row 2 starts at byte 400.
uint8_t* RowOf(void* context, int32_t y) {
  LoadedMovie* m = static_cast<LoadedMovie*>(context);
  if (y < 0 || y >= m->height || m->pixels.empty()) return nullptr;
  return m->pixels.data() + static_cast<size_t>(y) * m->width * 4;
}

// Counts every call and replaces the buffer with zeroed pixels; a negative width or height counts
// as 0 and leaves the buffer empty.
void ResizeOf(void* context, int32_t w, int32_t h) {
  LoadedMovie* m = static_cast<LoadedMovie*>(context);
  ++m->resizes;
  m->width = w;
  m->height = h;
  m->pixels.assign(static_cast<size_t>(w > 0 ? w : 0) * 4 * (h > 0 ? h : 0), 0);
}

}  // namespace

// Serves only the registered bytes; any other data pointer reads nothing. A read is cut at the
// end, so with 1000 bytes, offset 990 and length 64 give 10 bytes; an offset at or past the end
// gives 0.
int32_t TestMovieRead(const uint8_t* data, uint8_t* dst, int32_t offset, int32_t length) {
  if (!g_sizeOf || data != reinterpret_cast<const uint8_t*>(g_sizeOf->data())) return 0;
  const int64_t size = static_cast<int64_t>(g_sizeOf->size());
  if (offset < 0 || offset >= size || length <= 0) return 0;
  const int64_t n = std::min<int64_t>(length, size - offset);
  memcpy(dst, data + offset, static_cast<size_t>(n));
  return static_cast<int32_t>(n);
}

int32_t TestMovieSize() { return g_sizeOf ? static_cast<int32_t>(g_sizeOf->size()) : 0; }

bool BindMovieLibrary(PlatformModule& module, OgvEntries& e) {
  if (!LoadPlatformModule("", "OgvLib.dll", module, nullptr)) return false;
  // OgvEntries is filled as 24 consecutive pointers, slot i from names[i], so the names must
  // follow the struct's member order; the static_assert checks the count.
  void** slots = reinterpret_cast<void**>(&e);
  const char* names[] = {"ogvlib_m_create", "ogvlib_m_free", "ogvlib_m_init", "ogvlib_m_load",
                         "ogvlib_m_exists", "ogvlib_m_decodeframe", "ogvlib_m_setvrevers",
                         "ogvlib_m_setdecodemode", "ogvlib_m_nowframe", "ogvlib_m_totalframe",
                         "ogvlib_m_totaltime", "ogvlib_m_info", "ogvlib_m_comment", "ogvlib_w_create",
                         "ogvlib_w_free", "ogvlib_w_init", "ogvlib_w_load", "ogvlib_w_exists",
                         "ogvlib_w_decodesample", "ogvlib_w_nowsample", "ogvlib_w_totalsample",
                         "ogvlib_w_totaltime", "ogvlib_w_info", "ogvlib_w_comment"};
  static_assert(sizeof(OgvEntries) == 24 * sizeof(void*));
  for (int i = 0; i < 24; ++i) {
    slots[i] = FindModuleEntry(module, names[i]);
    // Stops at the first missing name, leaving the slots before it filled.
    if (!slots[i]) return false;
  }
  return true;
}

std::string ReadClip(const std::string& name) {
  // The path is relative to the working directory.
  std::ifstream in("../clips/" + name, std::ios::binary);
  if (!in) return "";
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

LoadedMovie::LoadedMovie(const OgvEntries& entries, std::string b, int32_t topDown)
    : e(entries), bytes(std::move(b)), canary(64, 0x5A) {
  // Registered before m_load so the size callback answers for this movie; constructing another
  // movie takes this over.
  g_sizeOf = &bytes;
  video = e.m_create();
  e.m_setvrevers(video, topDown);
  // A 1x1 buffer exists before the load, and the count is reset so only resizes made by the
  // library are counted.
  ResizeOf(this, 1, 1);
  resizes = 0;
  loaded = e.m_load(video, reinterpret_cast<const uint8_t*>(bytes.data()), TestMovieRead, TestMovieSize,
                    canary.data(), RowOf, ResizeOf, this);
}

LoadedMovie::~LoadedMovie() {
  e.m_free(video);
  // Cleared only while it still points at these bytes, so destroying an older movie keeps a newer
  // one's registration.
  if (g_sizeOf == &bytes) g_sizeOf = nullptr;
}
