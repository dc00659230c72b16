// A player of the E-mote test double and its drawing through the device
// table the shared object was made with.
#pragma once

#include <cstdint>

// A shared object: the device table of entry 2's block.
struct Shared {
  int id;
  void* device;   // the DeviceApi table
  void* madeOn;   // the device current when it was made
};

struct DoublePlayer {
  int id;
  Shared* shared;
  int width;
  int height;
  uint32_t colour;  // 0xAARRGGBB
  float frames;     // animates while time < frames
  float time;
  float scale;      // the last 222 value
  float a, b;       // the last 220 values
  bool timeline;    // played by 245, stopped by 247
};

// One solid quad of the model's colour onto the device's current target.
void DrawDoublePlayer(const DoublePlayer& player, void* device);
