#include "platform/platform.h"

#include <SDL.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "platform/instance.h"
#include "platform/text.h"

extern char** environ;

namespace {

uint32_t RealTimeGetTime() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

void RealSleep(uint32_t ms) {
  if (ms == 0) {  // a zero sleep gives up the rest of the time slice
    sched_yield();
    return;
  }
  timespec ts{};
  ts.tv_sec = ms / 1000u;
  ts.tv_nsec = static_cast<long>(ms % 1000u) * 1000000L;
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int32_t RealMessageBox(const char* caption, const char* text, uint32_t flags) {
  std::string t = Cp932ToUtf8Lossy(text ? text : "");
  std::string c = caption ? Cp932ToUtf8Lossy(caption) : std::string("kestrel");
  // With no display there is nobody to answer: report on stderr and take the
  // box's default button.
  const char* display = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  bool haveDisplay = (display && *display) || (wayland && *wayland);
  uint32_t buttonsKind = flags & 0xF;
  if (haveDisplay && !getenv("KESTREL_NO_DIALOGS")) {
    SDL_MessageBoxButtonData buttons[2]{};
    int count = 1;
    if (buttonsKind == MB_FLAG_YESNO) {
      buttons[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, MB_RESULT_YES, "はい"};
      buttons[1] = {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, MB_RESULT_NO, "いいえ"};
      count = 2;
    } else if (buttonsKind == MB_FLAG_OKCANCEL) {
      buttons[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, MB_RESULT_OK, "OK"};
      buttons[1] = {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, MB_RESULT_CANCEL, "キャンセル"};
      count = 2;
    } else {
      buttons[0] = {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT,
                    MB_RESULT_OK, "OK"};
    }
    uint32_t sdlFlags = SDL_MESSAGEBOX_INFORMATION;
    uint32_t icon = flags & 0xF0;
    if (icon == MB_FLAG_ICONERROR) sdlFlags = SDL_MESSAGEBOX_ERROR;
    if (icon == MB_FLAG_ICONWARNING) sdlFlags = SDL_MESSAGEBOX_WARNING;
    SDL_MessageBoxData data{sdlFlags, nullptr, c.c_str(), t.c_str(), count, buttons, nullptr};
    int pressed = 0;
    if (SDL_ShowMessageBox(&data, &pressed) == 0 && pressed != 0) return pressed;
  }
  fprintf(stderr, "[%s] %s\n", c.c_str(), t.c_str());
  if (buttonsKind == MB_FLAG_YESNO) return MB_RESULT_NO;
  if (buttonsKind == MB_FLAG_OKCANCEL) return MB_RESULT_CANCEL;
  return MB_RESULT_OK;
}

int32_t RealStartProcess(const char* const* argv, const char* workDir, int32_t* pidOut) {
  if (!argv || !argv[0]) {
    errno = EINVAL;
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (workDir && *workDir) posix_spawn_file_actions_addchdir_np(&actions, workDir);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  if (pidOut) *pidOut = static_cast<int32_t>(pid);
  return 0;
}

void RealDesktopSize(int32_t* w, int32_t* h) {
  int32_t width = 1920, height = 1080;
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
      width = mode.w;
      height = mode.h;
    }
  }
  if (w) *w = width;
  if (h) *h = height;
}

void RealDesktopMode(int32_t* w, int32_t* h, int32_t* bpp, int32_t* refresh) {
  int32_t width = 1920, height = 1080, depth = 32, hz = 0;
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) {
    SDL_DisplayMode mode;
    if (SDL_GetDesktopDisplayMode(0, &mode) == 0) {
      width = mode.w;
      height = mode.h;
      depth = static_cast<int32_t>(SDL_BITSPERPIXEL(mode.format));
      hz = mode.refresh_rate;
    }
  }
  if (w) *w = width;
  if (h) *h = height;
  if (bpp) *bpp = depth;
  if (refresh) *refresh = hz;
}

uint32_t RealOsBuildNumber() { return 0; }

uint32_t RealProcessorCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1u : static_cast<uint32_t>(n);
}

bool CopyOut(const std::string& s, char* out, size_t cap) {
  if (!out || s.size() + 1 > cap) return false;
  memcpy(out, s.c_str(), s.size() + 1);
  return true;
}

std::string HomeFolder() {
  const char* home = getenv("HOME");
  return home && *home ? std::string(home) : std::string("/tmp");
}

std::string DocumentsFolderFromUserDirs() {
  // ~/.config/user-dirs.dirs holds XDG_DOCUMENTS_DIR="$HOME/Documents".
  const char* cfg = getenv("XDG_CONFIG_HOME");
  std::string path = (cfg && *cfg) ? std::string(cfg) : HomeFolder() + "/.config";
  path += "/user-dirs.dirs";
  FILE* f = fopen(path.c_str(), "re");
  if (!f) return {};
  char line[1024];
  std::string result;
  while (fgets(line, sizeof line, f)) {
    const char* key = "XDG_DOCUMENTS_DIR=\"";
    if (strncmp(line, key, strlen(key)) != 0) continue;
    std::string v(line + strlen(key));
    size_t q = v.find('"');
    if (q == std::string::npos) break;
    v.resize(q);
    if (v.rfind("$HOME", 0) == 0) v = HomeFolder() + v.substr(5);
    if (!v.empty() && v[0] == '/') result = v;
    break;
  }
  fclose(f);
  return result;
}

bool RealSpecialFolder(int32_t kind, char* out, size_t cap) {
  std::string path;
  if (kind == SPECIAL_FOLDER_APPDATA) {
    const char* xdg = getenv("XDG_DATA_HOME");
    path = (xdg && *xdg == '/') ? std::string(xdg) : HomeFolder() + "/.local/share";
  } else if (kind == SPECIAL_FOLDER_DOCUMENTS) {
    path = DocumentsFolderFromUserDirs();
    if (path.empty()) path = HomeFolder() + "/Documents";
  } else {
    return false;
  }
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return CopyOut(path, out, cap);
}

bool RealProgramFile(char* out, size_t cap) {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return false;
  buf[n] = 0;
  return CopyOut(std::string(buf, static_cast<size_t>(n)), out, cap);
}

const PlatformServices kRealServices = {
    RealTimeGetTime, RealSleep,         RealMessageBox,    RealStartProcess,
    RealDesktopSize, RealProcessorCount, RealSpecialFolder, RealProgramFile,
    RealOpenNamedMutex, RealCloseNamedMutex, RealActivateWindowByClass, RealDesktopMode,
    RealOsBuildNumber,
};

}  // namespace

PlatformServices g_platform = kRealServices;

void PlatformResetServices() { g_platform = kRealServices; }
