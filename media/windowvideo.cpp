#include "media/windowvideo.h"

#include <cstdio>
#include <cstring>

#include "core/globals.h"
#include "core/pack.h"
#include "platform/fs.h"
#include "platform/text.h"

VideoRect g_videoRect{};
int32_t g_videoVolume = 256;

void NormaliseVideoName(char* name) {
  LowerCasePath(name);
  for (char* p = name; *p; ++p) {
    if (IsSjisLead(*p) && p[1]) {
      ++p;
    } else if (*p == '/') {
      *p = '\\';
    }
  }
}

void VideoQueryPath(const char* text, char* out, uint32_t capacity) {
  snprintf(out, capacity, "%s%s", g_workFolder, text);
  NormaliseVideoName(out);
}

int32_t SniffMpegKind(const char* enginePath) {
  PlatformFile file;
  if (!OpenEngineFileRead(enginePath, file)) return 0;
  uint8_t head[5] = {};
  // Fewer than five bytes read cannot be a program stream.
  if (PlatformReadAt(file, 0, head, sizeof head) != static_cast<int64_t>(sizeof head)) return 255;
  if (head[0] != 0 || head[1] != 0 || head[2] != 1 || head[3] != 0xBA) return 255;
  if ((head[4] & 0xF0) == 0x20) return 1;
  if ((head[4] & 0xC0) == 0x40) return 2;
  return 255;
}
