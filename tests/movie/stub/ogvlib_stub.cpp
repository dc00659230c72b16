// A movie library that lacks one entry (ogvlib_w_comment): the engine must
// not bind it. Its other entries do nothing.
#include <cstdint>

// Exports each entry with C linkage and default visibility, so it keeps its plain name and stays
// visible from the shared library even in a build that hides symbols by default.
#define STUB_EXPORT extern "C" __attribute__((visibility("default")))

// Create gives no handle, and no entry here reads its handle argument, so a null handle is never
// dereferenced.
STUB_EXPORT void* ogvlib_m_create() { return nullptr; }
STUB_EXPORT void ogvlib_m_free(void*) {}
STUB_EXPORT int32_t ogvlib_m_init(void*) { return 0; }
STUB_EXPORT int32_t ogvlib_m_load(void*, const uint8_t*, void*, void*, uint8_t*, void*, void*, void*) { return 0; }
STUB_EXPORT int32_t ogvlib_m_exists(void*) { return 0; }
STUB_EXPORT int32_t ogvlib_m_decodeframe(void*, int32_t) { return 0; }
STUB_EXPORT void ogvlib_m_setvrevers(void*, int32_t) {}
STUB_EXPORT void ogvlib_m_setdecodemode(void*, int32_t) {}
STUB_EXPORT int32_t ogvlib_m_nowframe(void*) { return 0; }
STUB_EXPORT int32_t ogvlib_m_totalframe(void*) { return 0; }
STUB_EXPORT int32_t ogvlib_m_totaltime(void*) { return 0; }
STUB_EXPORT int32_t ogvlib_m_info(void*, int32_t*, int32_t*, int32_t*) { return 0; }
STUB_EXPORT const char* ogvlib_m_comment(void*) { return ""; }
// The second group has no comment entry, unlike the first group, which ends with ogvlib_m_comment.
STUB_EXPORT void* ogvlib_w_create() { return nullptr; }
STUB_EXPORT void ogvlib_w_free(void*) {}
STUB_EXPORT int32_t ogvlib_w_init(void*) { return 0; }
// This load takes four arguments where the first group's load takes eight.
STUB_EXPORT int32_t ogvlib_w_load(void*, const uint8_t*, void*, void*) { return 0; }
STUB_EXPORT int32_t ogvlib_w_exists(void*) { return 0; }
STUB_EXPORT int32_t ogvlib_w_decodesample(void*, int16_t*, int32_t) { return 0; }
STUB_EXPORT int64_t ogvlib_w_nowsample(void*) { return 0; }
STUB_EXPORT int64_t ogvlib_w_totalsample(void*) { return 0; }
STUB_EXPORT int32_t ogvlib_w_totaltime(void*) { return 0; }
STUB_EXPORT int32_t ogvlib_w_info(void*, int32_t*, int32_t*) { return 0; }
