// A stand-in codec module that exports only the entries its build asks for.
// The entries do nothing; only their presence matters.
#include <cstdint>

#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef KT_STUB_ZLB_PRELOAD
STUB_EXPORT int32_t KTZLB_PRELOAD() { return -3; }
#endif
#ifdef KT_STUB_PNG_PRELOAD
STUB_EXPORT int32_t KTPNG_PRELOAD() { return 1; }
#endif
#ifdef KT_STUB_PNG_END
STUB_EXPORT void KTPNG_END() {}
#endif
#ifdef KT_STUB_SNP_BOUND
STUB_EXPORT uint32_t KTSnp_CompressedLength(uint32_t n) { return n; }
#endif
#ifdef KT_STUB_SNP_COMPRESS
STUB_EXPORT int32_t KTSnp_Compress() { return 1; }
#endif
#ifdef KT_STUB_SNP_LENGTH
STUB_EXPORT int32_t KTSnp_UncompressedLength() { return 1; }
#endif
#ifdef KT_STUB_WBP_VERSION
STUB_EXPORT int32_t KTWBP_VERSION() { return 0; }
#endif
#ifdef KT_STUB_WBP_GETINFO
STUB_EXPORT int32_t KTWBP_GETINFO() { return 0; }
#endif
#ifdef KT_STUB_WBP_DECODE
STUB_EXPORT int32_t KTWBP_DECODE() { return 0; }
#endif

// Keeps the empty build a valid module with at least one symbol.
STUB_EXPORT int32_t KtStubMarker() { return 0; }
