// The stand-in of the outside E-mote driver: the engine only checks that it
// loads.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) int32_t EmoteDriverDoubleMarker() { return 0; }
