// What the image tests share: the decoder thread for a scope, a scratch
// layer record, a file's bytes in a location, and a watchdog that turns a
// request left waiting into a failed test instead of a hung one.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/pack.h"
#include "layer/decoders.h"
#include "layer/layer.h"
#include "support/test_platform.h"

// Starts the decoder thread (and marks the engine locks ready); stops it and
// puts the real decoders back at the end.
struct DecoderThreadScope {
  DecoderThreadScope() {
    g_locksReady.store(1);
    StartDecoderThread();
  }
  ~DecoderThreadScope() {
    StopDecoderThread();
    ResetImageDecoders();
  }
};

// A record as a fresh layer has it: 1 x 1, no pixels yet.
struct ScratchLayer {
  ScratchLayer() {
    rec = static_cast<LayerRecord*>(calloc(1, sizeof(LayerRecord)));
    rec->width = rec->height = rec->logicalWidth = rec->logicalHeight = 1;
  }
  ~ScratchLayer() { FreeLayerRecord(rec); }
  ScratchLayer(const ScratchLayer&) = delete;
  ScratchLayer& operator=(const ScratchLayer&) = delete;
  // Gives the record a w x h image of one pixel value.
  void Fill(int32_t w, int32_t h, uint32_t pixel) {
    ASSERT_NE(AllocImagePixels(rec, w, h, "scratch"), nullptr);
    for (int32_t i = 0; i < w * h; ++i) memcpy(rec->pixels + i * 4, &pixel, 4);
  }
  uint32_t At(int32_t x, int32_t y) const {
    uint32_t p;
    memcpy(&p, rec->pixels + (static_cast<size_t>(y) * rec->width + x) * 4, 4);
    return p;
  }
  LayerRecord* rec;
};

// A location holding a copy of the bytes, as a read leaves it.
inline void LoadBytes(FileLocation& loc, const std::string& bytes) {
  loc.data.reset(new uint8_t[bytes.size() + 1]);
  if (!bytes.empty()) memcpy(loc.data.get(), bytes.data(), bytes.size());
  loc.size = static_cast<uint32_t>(bytes.size());
}

// A decoder called directly: its result and the errors it reported.
struct Decoded {
  int32_t result;
  std::vector<RecordedError> errors;
};

// Calls the decoder on an exact-size copy of the bytes, so that AddressSanitizer
// sees a read past the end of the file.
inline Decoded DecodeDirect(ImageDecoderFn decoder, const std::string& bytes, ScratchLayer& layer,
                            const char* path) {
  FakePlatform fake;
  FileLocation loc;
  loc.data.reset(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
  if (!bytes.empty()) memcpy(loc.data.get(), bytes.data(), bytes.size());
  loc.size = static_cast<uint32_t>(bytes.size());
  Decoded d;
  d.result = decoder(loc, layer.rec, path);
  d.errors = fake.errors;
  return d;
}

// Runs fn and returns its result; a call that has not returned within five
// seconds ends the test program with a message (a hang is a failure).
template <typename F>
auto Within5s(F fn) -> decltype(fn()) {
  auto future = std::async(std::launch::async, fn);
  if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    fprintf(stderr, "a decode request was left waiting\n");
    fflush(stderr);
    std::_Exit(1);
  }
  return future.get();
}

// Hands the bytes to the decoder thread as a load does and returns its
// answer; the thread must have released the bytes and cleared decode-busy.
inline int32_t DecodeOnThread(const std::string& bytes, int32_t type, ScratchLayer& layer, const char* path) {
  FileLocation loc;
  LoadBytes(loc, bytes);
  const int32_t r = Within5s([&] { return RequestImageDecode(path, &loc, layer.rec, type); });
  EXPECT_EQ(loc.data, nullptr);
  EXPECT_EQ(layer.rec->decodeBusy, 0);
  return r;
}
