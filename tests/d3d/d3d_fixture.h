// The device tests' scopes: window 0's record, Direct3D drawing on, the
// recording device table and recorded boxes.
#pragma once

#include "core/settings.h"
#include "display/d3d_setup.h"
#include "layer/window_records.h"
#include "support/fake_device.h"
#include "support/test_platform.h"

// Window 0's record (64 x 48, no desktop window) for the scope.
struct MainWindowRecord {
  MainWindowRecord() {
    saved = g_windows[0];
    ConstructWindowRecord(&record, 0);
    record.width = 64;
    record.height = 48;
    g_windows[0] = &record;
  }
  ~MainWindowRecord() { g_windows[0] = saved; }
  WindowRecord record;
  WindowRecord* saved;
};

struct SetupScope {
  SetupScope() {
    g_gpuDrawing = 1;
    g_textureFormat = D3DFMT_A8R8G8B8;
  }
  ~SetupScope() {
    g_gpuDrawing = 0;
    g_noHardwareVertexProcessing = 0;
  }
  MainWindowRecord window;
  FakePlatform fake;
  FakeDevice device;
};

