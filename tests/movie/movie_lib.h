// The movie library bound by name from the test's folder (build/bin), with
// a movie held in memory and a frame buffer behind the row callback, as the
// engine gives them. The clips come from the build (<build>/clips).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/movieabi.h"
#include "platform/module.h"

// The entries as the engine binds them.
using OgvEntries = OgvLibApi;

// Loads OgvLib.dll and binds all 24 entries; false when any is missing.
bool BindMovieLibrary(PlatformModule& module, OgvEntries& entries);

// The bytes of a clip the build made, "" when missing.
std::string ReadClip(const std::string& name);

// One movie loaded into a video handle: the bytes are served by the read
// and size callbacks, the rows point into `pixels` (width x 4 per row).
struct LoadedMovie {
  LoadedMovie(const OgvEntries& e, std::string bytes, int32_t topDown = 1);
  ~LoadedMovie();
  LoadedMovie(const LoadedMovie&) = delete;
  LoadedMovie& operator=(const LoadedMovie&) = delete;

  const OgvEntries& e;
  std::string bytes;
  void* video = nullptr;
  std::vector<uint8_t> pixels;
  int32_t width = 0, height = 0;
  int32_t resizes = 0;
  int32_t loaded = 0;  // m_load's result
  std::vector<uint8_t> canary;  // the buffer given to m_load
  const uint8_t* Row(int32_t y) const { return pixels.data() + static_cast<size_t>(y) * width * 4; }
};

// Callbacks shared by the tests (the size callback has no context: it
// answers for the last movie made).
int32_t TestMovieRead(const uint8_t* data, uint8_t* dst, int32_t offset, int32_t length);
int32_t TestMovieSize();
