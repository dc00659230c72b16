#include "platform/instance.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/text.h"

std::string NamedMutexFolder() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  std::string folder;
  if (runtime && runtime[0] == '/') {
    folder = std::string(runtime) + "/kestrel";
  } else {
    folder = "/tmp/kestrel-" + std::to_string(getuid());
  }
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return {};
  // A shared /tmp folder must be ours and private, or another user could
  // hold our locks.
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return {};
  return folder;
}

std::string NamedMutexFile(const char* name) {
  // FNV-1a, 64 bits: collisions between the few names in use are out of reach.
  uint64_t h = 0xcbf29ce484222325ull;
  for (const char* p = name; *p; ++p) {
    h ^= static_cast<uint8_t>(*p);
    h *= 0x100000001b3ull;
  }
  char buf[40];
  snprintf(buf, sizeof buf, "mutex-%016llx.lock", static_cast<unsigned long long>(h));
  return buf;
}

int32_t RealOpenNamedMutex(const char* name, int32_t* handle) {
  *handle = -1;
  std::string folder = NamedMutexFolder();
  if (folder.empty() || !name) return -1;
  std::string path = folder + "/" + NamedMutexFile(name);
  // Close-on-exec, so that a restarted copy does not inherit the lock.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    return err == EWOULDBLOCK ? 1 : -1;
  }
  *handle = fd;
  return 0;
}

void RealCloseNamedMutex(int32_t handle) {
  if (handle < 0) return;
  flock(handle, LOCK_UN);
  close(handle);
}

namespace {

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

bool HasClass(Display* d, Window w, const std::string& cls) {
  XClassHint hint{};
  if (!XGetClassHint(d, w, &hint)) return false;
  bool match = (hint.res_class && cls == hint.res_class) || (hint.res_name && cls == hint.res_name);
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return match;
}

Window FindByClass(Display* d, Window w, const std::string& cls, int depth) {
  if (depth > 0 && HasClass(d, w, cls)) return w;
  if (depth >= 3) return 0;  // top-level windows sit at most two frames deep
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  for (unsigned int i = n; i-- > 0 && !found;) found = FindByClass(d, children[i], cls, depth + 1);
  if (children) XFree(children);
  return found;
}

}  // namespace

int32_t RealActivateWindowByClass(const char* windowClass) {
  if (!windowClass) return 0;
  const char* display = getenv("DISPLAY");
  if (!display || !*display) return 0;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  XErrorHandler old = XSetErrorHandler(IgnoreXErrors);
  // The main window carries the class in UTF-8 (see the window creation).
  std::string cls = Cp932ToUtf8Lossy(windowClass);
  Window root = DefaultRootWindow(d);
  Window w = FindByClass(d, root, cls, 0);
  if (w) {
    // Restore when minimised, then ask the window manager to activate it.
    XMapRaised(d, w);
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // source: a pager-like request, honoured more often
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(d, False);
  }
  XSetErrorHandler(old);
  XCloseDisplay(d);
  return w ? 1 : 0;
}

void SetPlatformWindowClass(SDL_Window* window, const char* windowClass) {
  if (!window || !windowClass) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  std::string cls = Cp932ToUtf8Lossy(windowClass);
  XClassHint hint{};
  hint.res_name = cls.data();
  hint.res_class = cls.data();
  XSetClassHint(info.info.x11.display, info.info.x11.window, &hint);
  XFlush(info.info.x11.display);
}
