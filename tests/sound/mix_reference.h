// The reference model of the mix, written from the formula in
// docs/architecture.md and kept apart from the mixer: one looping buffer
// per source, rendered frame by frame into S16 stereo.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

struct RefSource {
  std::vector<uint8_t> data;
  uint32_t channels = 2, bits = 16, rate = 44100;
  int32_t volume = 0, pan = 0;  // hundredths of a dB, -10000..0 / -10000..10000
  uint64_t pos = 0;             // 32.32 frames
  const char* fold = nullptr;   // for more than 2 channels: 'L', 'R', 'C', 'N' per channel
};

inline int64_t RefGain(int32_t db) {
  if (db <= -10000) return 0;
  if (db >= 0) return 65536;
  return std::llround(65536.0 * std::pow(10.0, db / 2000.0));
}

inline int32_t RefSample(const RefSource& s, uint64_t frame, uint32_t channel) {
  const uint32_t width = s.bits / 8;
  const uint8_t* p = s.data.data() + (frame * s.channels + channel) * width;
  if (s.bits == 8) return (static_cast<int32_t>(p[0]) - 128) * 256;
  return static_cast<int16_t>(p[width - 2] | p[width - 1] << 8);
}

inline void RefFrame(const RefSource& s, uint64_t frame, int32_t& l, int32_t& r) {
  if (s.channels == 1) {
    l = r = RefSample(s, frame, 0);
  } else if (s.channels == 2) {
    l = RefSample(s, frame, 0);
    r = RefSample(s, frame, 1);
  } else {
    int32_t sl = 0, sr = 0, wl = 0, wr = 0;
    for (uint32_t c = 0; c < s.channels; ++c) {
      const int32_t v = RefSample(s, frame, c);
      if (s.fold[c] == 'L') sl += 2 * v, wl += 2;
      if (s.fold[c] == 'R') sr += 2 * v, wr += 2;
      if (s.fold[c] == 'C') sl += v, sr += v, wl += 1, wr += 1;
    }
    l = wl ? sl / wl : 0;
    r = wr ? sr / wr : 0;
  }
}

// Renders `frames` device frames at `deviceRate` of all sources.
inline std::vector<int16_t> RefRender(std::vector<RefSource>& sources, uint32_t frames, uint32_t deviceRate) {
  std::vector<int16_t> out(frames * 2);
  for (uint32_t k = 0; k < frames; ++k) {
    int64_t accL = 0, accR = 0;
    for (RefSource& s : sources) {
      const uint64_t count = s.data.size() / (s.channels * s.bits / 8);
      const uint64_t step = (static_cast<uint64_t>(s.rate) << 32) / deviceRate;
      const uint64_t frame = s.pos >> 32;
      int32_t l, r;
      RefFrame(s, frame, l, r);
      if (step != (uint64_t{1} << 32)) {
        int32_t l1, r1;
        RefFrame(s, (frame + 1) % count, l1, r1);
        const int32_t f = static_cast<int32_t>((s.pos >> 17) & 0x7FFF);
        l = l + (((l1 - l) * f) >> 15);
        r = r + (((r1 - r) * f) >> 15);
      }
      const int32_t left = std::clamp(s.volume + std::min(0, -s.pan), -10000, 0);
      const int32_t right = std::clamp(s.volume + std::min(0, s.pan), -10000, 0);
      accL += (l * RefGain(left)) >> 16;
      accR += (r * RefGain(right)) >> 16;
      s.pos = (s.pos + step) % (count << 32);
    }
    out[2 * k] = static_cast<int16_t>(std::clamp<int64_t>(accL, -32768, 32767));
    out[2 * k + 1] = static_cast<int16_t>(std::clamp<int64_t>(accR, -32768, 32767));
  }
  return out;
}
