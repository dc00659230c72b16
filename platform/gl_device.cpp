// The drawing device on OpenGL (being built: every creation fails for now,
// which callers treat as a machine without GL).
#include "platform/gl_device.h"

DeviceFaults g_deviceFaults;

void ResetDeviceFaults() { g_deviceFaults = DeviceFaults{}; }

namespace {

D3DObject* Create(uint32_t) { return nullptr; }

}  // namespace

const DeviceApi* GlDeviceApi() {
  static const DeviceApi api = [] {
    DeviceApi a{};
    a.size = sizeof(DeviceApi);
    a.create = Create;
    a.currentDevice = [] { return static_cast<D3DDevice*>(nullptr); };
    return a;
  }();
  return &api;
}
