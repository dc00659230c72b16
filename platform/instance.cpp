/*
 * Lets a second copy of the program find out that one already runs, and bring that copy's window
 * forward. A named mutex is an exclusive, non-blocking flock on a per-user lock file. The file
 * sits in the first usable candidate folder, and its name is a hash of the mutex name. The
 * descriptor is the handle, so the lock lasts until RealCloseNamedMutex or the process ends.
 * Activation walks the X11 window tree for a window whose WM_CLASS matches the UTF-8 class
 * SetPlatformWindowClass gave it, so the running copy must set that class before a second copy
 * looks.
 */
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
#include <vector>

#include "platform/text.h"

bool UsableLockFolder(const std::string& folder) {
  // Only absolute paths pass. An existing folder is judged by the same checks as a new one.
  if (folder.empty() || folder[0] != '/') return false;
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
  // Ours and private, or another user could hold (or remove) our locks; a
  // link is refused, whatever it points at.
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid()) return false;
  // A folder found with any group or other bit set, e.g. 0755, is refused rather than tightened.
  if ((st.st_mode & 0077) != 0) return false;
  // Ownership alone does not prove write and search rights, e.g. a folder the user left at 0500.
  return access(folder.c_str(), W_OK | X_OK) == 0;
}

std::vector<std::string> LockFolderCandidates(const char* runtimeDir, const char* tempDir,
                                              const std::string& programFolder) {
  std::vector<std::string> out;
  std::string user = std::to_string(getuid());
  // Order matters: ChooseLockFolder takes the first usable entry, so the runtime folder wins when
  // it is set and absolute.
  if (runtimeDir && runtimeDir[0] == '/') out.push_back(std::string(runtimeDir) + "/kestrel");
  std::string temp = (tempDir && tempDir[0] == '/') ? std::string(tempDir) : std::string("/tmp");
  while (temp.size() > 1 && temp.back() == '/') temp.pop_back();
  // Trailing slashes are dropped so no '//' appears: for uid 1000, TMPDIR "/var/tmp/" gives
  // "/var/tmp/kestrel-1000", and "/" gives "/kestrel-1000".
  out.push_back((temp == "/" ? std::string() : temp) + "/kestrel-" + user);
  if (!programFolder.empty() && programFolder[0] == '/') {
    out.push_back((programFolder == "/" ? std::string() : programFolder) + "/.kestrel-" + user);
  }
  return out;
}

std::string ChooseLockFolder(const char* runtimeDir, const char* tempDir, const std::string& programFolder) {
  for (const std::string& folder : LockFolderCandidates(runtimeDir, tempDir, programFolder)) {
    if (UsableLockFolder(folder)) return folder;
  }
  // Empty means no candidate passed, and RealOpenNamedMutex then fails every open.
  return {};
}

std::string NamedMutexFolder() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string programFolder;
  // A failed readlink leaves programFolder empty, so the program-folder candidate is left out.
  if (n > 0) {
    programFolder.assign(self, static_cast<size_t>(n));
    size_t slash = programFolder.rfind('/');
    // Cuts at the last slash: "/opt/k/bin/game" gives "/opt/k/bin", and "/game" keeps "/" rather
    // than becoming empty.
    programFolder.resize(slash == std::string::npos ? 0 : (slash == 0 ? 1 : slash));
  }
  return ChooseLockFolder(getenv("XDG_RUNTIME_DIR"), getenv("TMPDIR"), programFolder);
}

std::string NamedMutexFile(const char* name) {
  // FNV-1a, 64 bits: collisions between the few names in use are out of reach.
  uint64_t h = 0xcbf29ce484222325ull;
  for (const char* p = name; *p; ++p) {
    h ^= static_cast<uint8_t>(*p);
    h *= 0x100000001b3ull;
  }
  char buf[40];
  // Zero-padded to 16 hex digits, so every name gives a file name of the same length.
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
  // Non-blocking: a lock held through another open of the file fails at once with EWOULDBLOCK.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(fd);
    // 1 means another holder owns the mutex, and -1 means any other failure. The lock file stays
    // on disk either way.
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

// Swallows errors such as a window vanishing between XQueryTree and XGetClassHint, which Xlib's
// default handler would turn into an exit.
int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }

bool HasClass(Display* d, Window w, const std::string& cls) {
  XClassHint hint{};
  if (!XGetClassHint(d, w, &hint)) return false;
  // Either half of WM_CLASS may match, and SetPlatformWindowClass sets both to the same string.
  bool match = (hint.res_class && cls == hint.res_class) || (hint.res_name && cls == hint.res_name);
  if (hint.res_name) XFree(hint.res_name);
  if (hint.res_class) XFree(hint.res_class);
  return match;
}

Window FindByClass(Display* d, Window w, const std::string& cls, int depth) {
  // Depth 0 is the root, which is never matched itself.
  if (depth > 0 && HasClass(d, w, cls)) return w;
  if (depth >= 3) return 0;  // top-level windows sit at most two frames deep
  Window root = 0, parent = 0, *children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, w, &root, &parent, &children, &n)) return 0;
  Window found = 0;
  // Children are visited from the last, which XQueryTree lists topmost, so the topmost match wins.
  for (unsigned int i = n; i-- > 0 && !found;) found = FindByClass(d, children[i], cls, depth + 1);
  if (children) XFree(children);
  return found;
}

}  // namespace

int32_t RealActivateWindowByClass(const char* windowClass) {
  if (!windowClass) return 0;
  const char* display = getenv("DISPLAY");
  // Without DISPLAY there is no X server to search, and 0 reports that no window was found.
  if (!display || !*display) return 0;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  // The handler is process-wide, so it is installed only for the search and restored before
  // returning.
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
    // XSync sends the requests before the connection closes.
    XSync(d, False);
  }
  XSetErrorHandler(old);
  XCloseDisplay(d);
  // 1 only when a matching window was found, even if the window manager declines the activation.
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
