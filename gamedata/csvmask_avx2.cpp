// The AVX2 build of the CSV scanner's block masks (compiled with -mavx2,
// chosen at start-up only on processors that have it).
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

void CsvBlockMasksAvx2(const uint8_t* p, size_t blocks, uint64_t* special, uint64_t* lead) {
  const __m256i comma = _mm256_set1_epi8(',');
  const __m256i quote = _mm256_set1_epi8('"');
  const __m256i apos = _mm256_set1_epi8('\'');
  const __m256i cr = _mm256_set1_epi8('\r');
  const __m256i lf = _mm256_set1_epi8('\n');
  const __m256i lo1 = _mm256_set1_epi8(static_cast<char>(0x81));
  const __m256i span1 = _mm256_set1_epi8(0x9F - 0x81);
  const __m256i lo2 = _mm256_set1_epi8(static_cast<char>(0xE0));
  const __m256i span2 = _mm256_set1_epi8(0xFC - 0xE0);
  for (size_t b = 0; b < blocks; ++b, p += 64) {
    uint64_t sp = 0, ld = 0;
    for (int h = 0; h < 2; ++h) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32 * h));
      const __m256i s = _mm256_or_si256(
          _mm256_or_si256(_mm256_cmpeq_epi8(v, comma), _mm256_cmpeq_epi8(v, quote)),
          _mm256_or_si256(_mm256_cmpeq_epi8(v, apos), _mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, lf))));
      // In [lo, lo + span] as unsigned bytes: (v - lo) <= span.
      const __m256i d1 = _mm256_sub_epi8(v, lo1);
      const __m256i d2 = _mm256_sub_epi8(v, lo2);
      const __m256i l = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(d1, span1), d1),
                                        _mm256_cmpeq_epi8(_mm256_min_epu8(d2, span2), d2));
      sp |= uint64_t(uint32_t(_mm256_movemask_epi8(s))) << (32 * h);
      ld |= uint64_t(uint32_t(_mm256_movemask_epi8(l))) << (32 * h);
    }
    special[b] = sp;
    lead[b] = ld;
  }
}
