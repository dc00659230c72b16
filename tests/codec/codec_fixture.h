// Binds the codec modules from the test's working folder (build/bin, where
// the modules are built) for the length of one test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/codecs.h"
#include "core/globals.h"
#include "support/test_platform.h"

class BoundCodecs : public ::testing::Test {
 protected:
  void SetUp() override {
    g_programFolder[0] = 0;  // the current folder
    ASSERT_EQ(LoadCodecLibraries(), 0);
    LoadWebpCodec();
    ASSERT_TRUE(fake.boxes.empty()) << fake.boxes[0].text;
    ASSERT_EQ(g_webpLoaded, 1);
  }
  void TearDown() override { FreeCodecLibraries(); }
  FakePlatform fake;
};

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}
