/*
 * Exercises the bound deflate and snappy entry points on five inputs: empty, one byte, random,
 * repetitive text and zeros. It checks round trips, the room the caller gives, the stored fallback
 * for data deflate cannot shrink, and the result codes for short buffers and damaged streams. The
 * length arguments must be written as 32-bit words. A sentinel byte of 0xEE placed just past each
 * stated capacity shows whether anything was written beyond it. Where deflate output is a real
 * stream, the system zlib must read it too.
 */
#include <zlib.h>

#include <cstring>
#include <string>

#include "codec_fixture.h"

namespace {

struct Input {
  const char* label;
  std::vector<uint8_t> bytes;
};

// Order matters: other tests take Inputs()[3] as the repetitive text.
std::vector<Input> Inputs() {
  std::vector<Input> in;
  in.push_back({"empty", {}});
  in.push_back({"one byte", {0x5A}});
  in.push_back({"64 KiB random", RandomBytes(65536, 7)});
  std::vector<uint8_t> text;
  // The 30-byte line is appended until the total reaches 65536, so the text ends up 2185 lines
  // long, which is 65550 bytes rather than exactly 64 KiB.
  while (text.size() < 65536) {
    const char line[] = "W0/back/face layer 0123456789 ";
    // sizeof line - 1 leaves out the terminating zero of the literal.
    text.insert(text.end(), line, line + sizeof line - 1);
  }
  in.push_back({"64 KiB text", text});
  in.push_back({"64 KiB zeros", std::vector<uint8_t>(65536, 0)});
  return in;
}

// The room the save code gives deflate: 12 x n / 10.
uint32_t CallerRoom(size_t n) { return static_cast<uint32_t>(12 * n / 10); }

}  // namespace

using Deflate = BoundCodecs;
using Snappy = BoundCodecs;

TEST_F(Deflate, RoundTripsAtLevelsOneAndNine) {
  for (const Input& in : Inputs()) {
    for (int32_t level : {1, 9}) {
      const uint32_t n = static_cast<uint32_t>(in.bytes.size());
      // One byte more than the stated room, so the empty input, with CallerRoom(0) = 0, still gets
      // a valid data pointer.
      std::vector<uint8_t> packed(CallerRoom(n) + 1);
      uint32_t packedLen = CallerRoom(n);
      ASSERT_EQ(g_zlbCompress(packed.data(), &packedLen, in.bytes.data(), n, level), 0) << in.label << level;
      ASSERT_LE(packedLen, CallerRoom(n));
      // back[n] holds the sentinel; the uncompress call is told only n bytes of room.
      std::vector<uint8_t> back(n + 1, 0xEE);
      uint32_t backLen = n;
      ASSERT_EQ(g_zlbUncompress(back.data(), &backLen, packed.data(), packedLen), 0) << in.label << level;
      EXPECT_EQ(backLen, n);
      EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + n), in.bytes) << in.label << level;
      EXPECT_EQ(back[n], 0xEE) << "wrote past the capacity";
      // Output as long as the input is the stored copy, not a stream, so only shrunk output is
      // handed to zlib's uncompress.
      if (packedLen < n) {
        // What deflate made smaller is a plain zlib stream.
        std::vector<uint8_t> viaZlib(n);
        uLongf zlen = n;
        EXPECT_EQ(uncompress(viaZlib.data(), &zlen, packed.data(), packedLen), Z_OK);
        EXPECT_EQ(viaZlib, in.bytes);
      }
    }
  }
}

// Both runs get the text's full size as room. The fast result must also fall under a tenth of the
// input, which is 6555 bytes for 65550.
TEST_F(Deflate, LevelNineIsSmallerOnText) {
  std::vector<uint8_t> text = Inputs()[3].bytes;
  std::vector<uint8_t> packed(text.size());
  uint32_t fast = static_cast<uint32_t>(packed.size()), best = fast;
  ASSERT_EQ(g_zlbCompress(packed.data(), &fast, text.data(), static_cast<uint32_t>(text.size()), 1), 0);
  ASSERT_EQ(g_zlbCompress(packed.data(), &best, text.data(), static_cast<uint32_t>(text.size()), 9), 0);
  EXPECT_LT(best, fast);
  EXPECT_LT(fast, text.size() / 10);
}

// Deflate cannot fit a few dozen bytes into 12n/10: those are kept stored
// (packed size == unpacked size) and read back as such.
TEST_F(Deflate, SmallInputsFitTheCallersRoom) {
  // For small n the room is barely above n. For example, n = 4 gives 12 * 4 / 10 = 4, and n = 10
  // gives 12. Deflate's header and check bytes cannot fit in that, so these inputs come out
  // stored. The 4 extra bytes hold the sentinel at index CallerRoom(n).
  for (uint32_t n = 0; n <= 64; ++n) {
    std::vector<uint8_t> data = RandomBytes(n, n);
    for (int32_t level : {1, 9}) {
      std::vector<uint8_t> packed(CallerRoom(n) + 4, 0xEE);
      uint32_t packedLen = CallerRoom(n);
      ASSERT_EQ(g_zlbCompress(packed.data(), &packedLen, data.data(), n, level), 0) << n;
      EXPECT_LE(packedLen, CallerRoom(n));
      EXPECT_EQ(packed[CallerRoom(n)], 0xEE) << "wrote past the capacity, n=" << n;
      std::vector<uint8_t> back(n);
      uint32_t backLen = n;
      ASSERT_EQ(g_zlbUncompress(back.data(), &backLen, packed.data(), packedLen), 0) << n;
      EXPECT_EQ(back, data) << n;
    }
  }
}

// 64 KiB of random data cannot shrink, so the result is exactly 65536 bytes and identical to the
// input: a verbatim stored copy within the 78643-byte room.
TEST_F(Deflate, IncompressibleDataAreStored) {
  std::vector<uint8_t> data = RandomBytes(65536, 3);
  std::vector<uint8_t> packed(CallerRoom(data.size()));
  uint32_t packedLen = static_cast<uint32_t>(packed.size());
  ASSERT_EQ(g_zlbCompress(packed.data(), &packedLen, data.data(), 65536, 9), 0);
  EXPECT_EQ(packedLen, 65536u);
  EXPECT_EQ(memcmp(packed.data(), data.data(), 65536), 0);
}

// Another writer (the pack tool uses zlib itself) may make a stream exactly
// as long as its data; that is still read as a stream.
TEST_F(Deflate, StreamAsLongAsItsDataIsInflated) {
  std::vector<uint8_t> data;
  std::vector<uint8_t> stream;
  // Random data of 100 bytes is padded with 0 to 63 zeros until zlib at level 9 produces a stream
  // exactly as long as its data. The loop stops at the first match.
  for (uint32_t zeros = 0; zeros < 64 && stream.empty(); ++zeros) {
    data = RandomBytes(100, 21);
    data.resize(100 + zeros, 0);
    std::vector<uint8_t> out(compressBound(data.size()));
    uLongf len = out.size();
    ASSERT_EQ(compress2(out.data(), &len, data.data(), data.size(), 9), Z_OK);
    if (len == data.size()) stream.assign(out.begin(), out.begin() + len);
  }
  ASSERT_FALSE(stream.empty()) << "no data of equal packed size found";
  std::vector<uint8_t> back(data.size());
  uint32_t backLen = static_cast<uint32_t>(back.size());
  // The module must inflate this stream rather than take equal length as a sign of a stored copy.
  ASSERT_EQ(g_zlbUncompress(back.data(), &backLen, stream.data(), static_cast<uint32_t>(stream.size())), 0);
  EXPECT_EQ(back, data);
}

TEST_F(Deflate, CompressIntoTooLittleRoom) {
  std::vector<uint8_t> data = RandomBytes(1000, 4);
  std::vector<uint8_t> packed(999);
  uint32_t packedLen = 999;  // neither deflate nor a stored copy fits
  // Random data of 1000 bytes fits neither as a stream nor as a stored copy in 999 bytes, so
  // zlib's buffer error code is returned.
  EXPECT_EQ(g_zlbCompress(packed.data(), &packedLen, data.data(), 1000, 9), Z_BUF_ERROR);
}

TEST_F(Deflate, ShortDestinationAndDamage) {
  std::vector<uint8_t> text = Inputs()[3].bytes;
  const uint32_t n = static_cast<uint32_t>(text.size());
  std::vector<uint8_t> packed(n);
  uint32_t packedLen = n;
  ASSERT_EQ(g_zlbCompress(packed.data(), &packedLen, text.data(), n, 9), 0);
  packed.resize(packedLen);
  // The text must shrink below a quarter so that the 100-byte case is clearly too short.
  ASSERT_LT(packedLen, n / 4);

  struct Case {
    const char* label;
    std::vector<uint8_t> stream;
    uint32_t capacity;
    int32_t result;
  };
  std::vector<uint8_t> badHeader = packed;
  // Flipping the low bit of the first header byte changes the 16-bit header value by 256. That
  // leaves a remainder of 8 modulo 31, so zlib's header check fails.
  badHeader[0] ^= 0x01;
  std::vector<uint8_t> badCheck = packed;
  badCheck.back() ^= 0x80;  // the Adler-32 check
  // Dropping the last 10 bytes removes the check value and part of the deflate data.
  std::vector<uint8_t> truncated(packed.begin(), packed.end() - 10);
  std::vector<uint8_t> garbage = RandomBytes(200, 9);
  const Case cases[] = {
      {"short destination", packed, n - 1, Z_BUF_ERROR},
      {"much too short", packed, 100, Z_BUF_ERROR},
      {"bad header", badHeader, n, Z_DATA_ERROR},
      {"bad check value", badCheck, n, Z_DATA_ERROR},
      {"truncated", truncated, n, Z_DATA_ERROR},
      {"garbage", garbage, n, Z_DATA_ERROR},
  };
  for (const Case& c : cases) {
    // Each case gets one byte past its capacity as a sentinel, which must survive even when
    // decoding fails.
    std::vector<uint8_t> out(c.capacity + 1, 0xEE);
    uint32_t outLen = c.capacity;
    EXPECT_EQ(g_zlbUncompress(out.data(), &outLen, c.stream.data(), static_cast<uint32_t>(c.stream.size())),
              c.result)
        << c.label;
    EXPECT_EQ(out[c.capacity], 0xEE) << c.label;
  }
}

// The codecs take u32 lengths; a 64-bit length written through them would
// overwrite what follows.
TEST_F(Deflate, LengthWordsStayFourBytes) {
  // The guard word sits right after the length, so a wider write through the length pointer would
  // change it.
  struct Guarded {
    uint32_t length;
    uint32_t guard;
  };
  std::vector<uint8_t> text = Inputs()[3].bytes;
  const uint32_t n = static_cast<uint32_t>(text.size());
  std::vector<uint8_t> packed(n);
  Guarded g{n, 0xA5A5A5A5u};
  ASSERT_EQ(g_zlbCompress(packed.data(), &g.length, text.data(), n, 9), 0);
  EXPECT_EQ(g.guard, 0xA5A5A5A5u);
  uint32_t packedLen = g.length;
  std::vector<uint8_t> back(n);
  Guarded h{n, 0x5A5A5A5Au};
  ASSERT_EQ(g_zlbUncompress(back.data(), &h.length, packed.data(), packedLen), 0);
  EXPECT_EQ(h.length, n);
  EXPECT_EQ(h.guard, 0x5A5A5A5Au);
}

TEST_F(Snappy, RoundTrips) {
  for (const Input& in : Inputs()) {
    const uint32_t n = static_cast<uint32_t>(in.bytes.size());
    // The worst-case bound for the text input is 32 + 65550 + 10925 = 76507 bytes.
    uint32_t bound = g_snpCompressedLength(n);
    EXPECT_EQ(bound, 32 + n + n / 6) << in.label;
    std::vector<uint8_t> packed(bound);
    uint32_t packedLen = bound;
    ASSERT_EQ(g_snpCompress(in.bytes.data(), n, packed.data(), &packedLen), 0) << in.label;
    ASSERT_LE(packedLen, bound);
    // Starting from all ones means a call that returns 0 without writing the length fails the
    // check below.
    uint32_t announced = 0xFFFFFFFFu;
    ASSERT_EQ(g_snpUncompressedLength(packed.data(), packedLen, &announced), 0);
    EXPECT_EQ(announced, n);
    std::vector<uint8_t> back(n + 1, 0xEE);
    uint32_t backLen = n;
    ASSERT_EQ(g_snpUncompress(packed.data(), packedLen, back.data(), &backLen), 0) << in.label;
    EXPECT_EQ(backLen, n);
    EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + n), in.bytes) << in.label;
    EXPECT_EQ(back[n], 0xEE);
  }
}

// Snappy reports 2 for a destination that is too small and 1 for damaged data, as the cases below
// show.
TEST_F(Snappy, ErrorsAndCapacity) {
  std::vector<uint8_t> text = Inputs()[3].bytes;
  const uint32_t n = static_cast<uint32_t>(text.size());
  std::vector<uint8_t> packed(g_snpCompressedLength(n));
  uint32_t packedLen = static_cast<uint32_t>(packed.size());
  ASSERT_EQ(g_snpCompress(text.data(), n, packed.data(), &packedLen), 0);
  packed.resize(packedLen);

  // Compressing needs the full worst-case room.
  std::vector<uint8_t> small(n);
  uint32_t smallLen = n;
  // Even though the text would shrink, a destination of only n bytes is refused with 2 because it
  // is below the worst-case bound.
  EXPECT_EQ(g_snpCompress(text.data(), n, small.data(), &smallLen), 2);

  struct Case {
    const char* label;
    std::vector<uint8_t> stream;
    uint32_t capacity;
    int32_t result;
  };
  std::vector<uint8_t> truncated(packed.begin(), packed.begin() + packed.size() / 2);
  std::vector<uint8_t> badLength(10, 0xFF);  // a length varint that never ends
  std::vector<uint8_t> longer = packed;
  // The length varint of 65550 starts with byte 0x8E. Flipping its low bit gives 0x8F, which
  // announces 65551, so this case gets n + 1 bytes of room and still fails with 1 because the data
  // hold only n.
  longer[0] ^= 0x01;  // announces a different length than the data hold
  const Case cases[] = {
      {"short destination", packed, n - 1, 2},
      {"truncated", truncated, n, 1},
      {"bad length", badLength, n, 1},
      {"length mismatch", longer, n + 1, 1},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(c.capacity + 1, 0xEE);
    uint32_t outLen = c.capacity;
    EXPECT_EQ(g_snpUncompress(c.stream.data(), static_cast<uint32_t>(c.stream.size()), out.data(), &outLen),
              c.result)
        << c.label;
    EXPECT_EQ(out[c.capacity], 0xEE) << c.label;
  }
  uint32_t announced = 0;
  // The length query alone also rejects the endless varint with 1.
  EXPECT_EQ(g_snpUncompressedLength(badLength.data(), 10, &announced), 1);
}

TEST_F(Snappy, LengthWordsStayFourBytes) {
  struct Guarded {
    uint32_t length;
    uint32_t guard;
  };
  // Each of the three calls gets its own guard value, so the check shows which call wrote past
  // four bytes.
  std::vector<uint8_t> data = RandomBytes(5000, 11);
  std::vector<uint8_t> packed(g_snpCompressedLength(5000));
  Guarded g{static_cast<uint32_t>(packed.size()), 0xA5A5A5A5u};
  ASSERT_EQ(g_snpCompress(data.data(), 5000, packed.data(), &g.length), 0);
  EXPECT_EQ(g.guard, 0xA5A5A5A5u);
  Guarded announced{0, 0x5A5A5A5Au};
  ASSERT_EQ(g_snpUncompressedLength(packed.data(), g.length, &announced.length), 0);
  EXPECT_EQ(announced.length, 5000u);
  EXPECT_EQ(announced.guard, 0x5A5A5A5Au);
  std::vector<uint8_t> back(5000);
  Guarded h{5000, 0x3C3C3C3Cu};
  ASSERT_EQ(g_snpUncompress(packed.data(), g.length, back.data(), &h.length), 0);
  EXPECT_EQ(h.guard, 0x3C3C3C3Cu);
  EXPECT_EQ(back, data);
}
