#include "platform/platform.h"

#include <SDL.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

#include "platform/dialogs.h"
#include "platform/instance.h"
#include "platform/messages.h"
#include "platform/msgbox.h"
#include "platform/text.h"
#include "platform/window.h"
#include "res/kte_dialog.h"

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

// A box's line on stderr when no box can show (no display, dialogs off, no
// font): the caption in brackets, the program's name for a box without
// one.
void PrintBox(const std::string& caption, const std::string& text) {
  fprintf(stderr, "[%s] %s\n", caption.empty() ? "kestrel" : caption.c_str(), text.c_str());
}

int32_t RealMessageBox(const char* caption, const char* text, uint32_t flags) {
  std::string t = Cp932ToUtf8Lossy(text ? text : "");
  std::string c = caption ? Cp932ToUtf8Lossy(caption) : std::string("kestrel");
  DrawnBoxRequest request = MessageBoxRequest(c.c_str(), t.c_str(), flags);
  request.outlivesQuit = (flags & MB_FLAG_FATAL) != 0;
  if (CanShowDialogs()) {
    // The box belongs to the game window and stands centred on it.
    request.owner = PlatformX11Window(MainWindowId());
    const int32_t answer = ShowDrawnMessageBox(request);
    if (answer >= 0) return answer;
    // Our box cannot open (no font, no true-colour display). SDL's box is
    // no fall-back: it draws Japanese unreadably, and it is a child process
    // forked without exec, which ignores SIGTERM and outlives the program
    // with its locks.
  }
  PrintBox(c, t);
  return request.escapeResult;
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

void RealCursorPosition(int32_t* x, int32_t* y) {
  int32_t w, h;
  RealDesktopSize(&w, &h);
  *x = w / 2;
  *y = h / 2;
  if (SDL_WasInit(SDL_INIT_VIDEO) != 0) PlatformPointerPosition(x, y);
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

bool RealProcessEnded(int32_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  return r == pid || (r < 0 && errno == ECHILD);
}

void RealEndProcess(int32_t pid, uint32_t graceMs) {
  if (pid <= 0 || RealProcessEnded(pid)) return;
  kill(static_cast<pid_t>(pid), SIGTERM);
  uint32_t start = RealTimeGetTime();
  while (RealTimeGetTime() - start < graceMs) {
    if (RealProcessEnded(pid)) return;
    RealSleep(5);
  }
  kill(static_cast<pid_t>(pid), SIGKILL);
  int status = 0;
  while (waitpid(static_cast<pid_t>(pid), &status, 0) < 0 && errno == EINTR) {
  }
}

uint32_t RealProcessorCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1u : static_cast<uint32_t>(n);
}

int32_t RealRunnableThreads() {
  FILE* file = std::fopen("/proc/loadavg", "re");
  if (!file) return -1;
  double load[3];
  int32_t running = -1, total = 0;
  if (std::fscanf(file, "%lf %lf %lf %d/%d", &load[0], &load[1], &load[2], &running, &total) != 5) running = -1;
  std::fclose(file);
  return running;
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
  } else if (kind == SPECIAL_FOLDER_CONFIG) {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    path = (xdg && *xdg == '/') ? std::string(xdg) : HomeFolder() + "/.config";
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

// The error dialog as our message box: the text (which already holds the
// script file and line when there is one) and the buttons. The box greys no
// button, so a disabled edit button is left out; every button closes the
// box, so the caller shows it again after an edit. It is shown while the
// program quits (a fatal report has set the quit flag) and ends on a quit
// signal as closed. When it cannot open, the text goes to stderr.
int32_t RealErrorDialog(const ErrorDialogRequest* request) {
  std::string text;
  for (const char* p = request && request->text ? request->text : ""; *p; ++p) {
    if (*p != '\r') text.push_back(*p);
  }
  std::string t = Cp932ToUtf8Lossy(text);
  std::string c = Cp932ToUtf8Lossy(request && request->title ? request->title : "");
  if (CanShowDialogs()) {
    std::string editLabel = Cp932ToUtf8Lossy(KTE_EDIT_LABEL);
    std::string exitLabel = Cp932ToUtf8Lossy(KTE_EXIT_LABEL);
    const bool withEdit = request->editButton == ERROR_DIALOG_EDIT_DEFAULT;
    const DrawnBoxButton drawn[2] = {{editLabel.c_str(), IDC_KTE_EDIT}, {exitLabel.c_str(), IDC_KTE_EXIT}};
    DrawnBoxRequest box;
    box.caption = c.c_str();
    box.text = t.c_str();
    box.icon = MB_FLAG_ICONERROR;
    box.buttons = withEdit ? drawn : drawn + 1;
    box.buttonCount = withEdit ? 2 : 1;
    box.escapeResult = IDC_KTE_EXIT;
    box.owner = PlatformX11Window(MainWindowId());
    box.outlivesQuit = true;
    const int32_t answer = ShowDrawnMessageBox(box);
    if (answer == IDC_KTE_EDIT) return answer;
    if (answer >= 0) return IDC_KTE_EXIT;
  }
  PrintBox(c, t);
  return IDC_KTE_EXIT;
}

// Runs a program (argument vector, no shell) and collects its standard
// output, at most `cap` bytes.
bool RunAndRead(const char* const* argv, std::string& out, size_t cap) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc == 0) {
    char buf[512];
    for (;;) {
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (out.size() < cap) out.append(buf, std::min(static_cast<size_t>(n), cap - out.size()));
    }
  }
  close(fds[0]);
  if (rc != 0) return false;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The value of a desktop entry's Exec= line, or "".
std::string ExecLineOf(const std::string& desktopFile) {
  FILE* f = fopen(desktopFile.c_str(), "re");
  if (!f) return {};
  char line[4096];
  bool inEntry = false;
  std::string exec;
  while (fgets(line, sizeof line, f)) {
    std::string l(line);
    while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.pop_back();
    if (!l.empty() && l[0] == '[') {
      inEntry = l == "[Desktop Entry]";
      continue;
    }
    if (inEntry && l.rfind("Exec=", 0) == 0) {
      exec = l.substr(5);
      break;
    }
  }
  fclose(f);
  return exec;
}

// The first word of a desktop entry's Exec= line (quotes removed), or "".
std::string ExecProgramOf(const std::string& desktopFile) {
  const std::string v = ExecLineOf(desktopFile);
  size_t i = 0;
  while (i < v.size() && v[i] == ' ') ++i;
  if (i < v.size() && v[i] == '"') {
    size_t e = v.find('"', i + 1);
    return v.substr(i + 1, e == std::string::npos ? std::string::npos : e - i - 1);
  }
  size_t e = v.find(' ', i);
  return v.substr(i, e == std::string::npos ? std::string::npos : e - i);
}

// A program name without a folder is looked up along PATH.
std::string FindOnPath(const std::string& program) {
  if (program.empty() || program.find('/') != std::string::npos) return program;
  const char* path = getenv("PATH");
  std::string list = path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    std::string candidate = list.substr(start, end - start);
    if (!candidate.empty()) {
      candidate += "/" + program;
      if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return {};
}

// The desktop entry files that may hold the default handler of a MIME type
// (`xdg-mime query default`), in the order they are looked for; none when
// there is no handler.
std::vector<std::string> DefaultDesktopEntries(const std::string& mime) {
  if (mime.empty() || mime[0] == '-') return {};
  const char* const query[] = {"xdg-mime", "query", "default", mime.c_str(), nullptr};
  std::string desktop;
  if (!RunAndRead(query, desktop, 1024)) return {};
  while (!desktop.empty() && (desktop.back() == '\n' || desktop.back() == ' ')) desktop.pop_back();
  if (desktop.empty() || desktop.find('/') != std::string::npos) return {};
  std::vector<std::string> folders;
  const char* dataHome = getenv("XDG_DATA_HOME");
  folders.push_back((dataHome && *dataHome == '/') ? std::string(dataHome) : HomeFolder() + "/.local/share");
  const char* dataDirs = getenv("XDG_DATA_DIRS");
  std::string dirs = (dataDirs && *dataDirs) ? dataDirs : "/usr/local/share:/usr/share";
  for (size_t s = 0; s <= dirs.size();) {
    size_t e = dirs.find(':', s);
    if (e == std::string::npos) e = dirs.size();
    if (e > s) folders.push_back(dirs.substr(s, e - s));
    s = e + 1;
  }
  std::vector<std::string> files;
  for (const std::string& folder : folders) files.push_back(folder + "/applications/" + desktop);
  return files;
}

// The program of the desktop entry that handles a MIME type by default,
// found on PATH; false when there is none.
bool DefaultProgramOf(const std::string& mime, char* out, size_t cap) {
  for (const std::string& file : DefaultDesktopEntries(mime)) {
    std::string program = FindOnPath(ExecProgramOf(file));
    if (!program.empty()) return CopyOut(program, out, cap);
  }
  return false;
}

// The Exec line of a desktop entry as an argument vector for one URL: words
// split at blanks, double quotes grouping (with \" \` \$ \\ escaped
// inside), the value's own escapes (\s, \\) undone; a word that is %u, %U,
// %f or %F becomes the URL, the other field codes go, %% is '%'; with no
// such word the URL comes last. Empty when the entry has no Exec line.
std::vector<std::string> ExecArgumentsOf(const std::string& desktopFile, const std::string& url) {
  const std::string exec = ExecLineOf(desktopFile);
  std::string value;
  for (size_t i = 0; i < exec.size(); ++i) {
    if (exec[i] == '\\' && i + 1 < exec.size() && (exec[i + 1] == 's' || exec[i + 1] == '\\')) {
      value += exec[i + 1] == 's' ? ' ' : '\\';
      ++i;
    } else {
      value += exec[i];
    }
  }
  std::vector<std::string> args;
  bool placed = false;
  for (size_t i = 0; i < value.size();) {
    while (i < value.size() && (value[i] == ' ' || value[i] == '\t')) ++i;
    if (i >= value.size()) break;
    std::string word;
    bool quoted = false, field = false;
    for (; i < value.size() && (quoted || (value[i] != ' ' && value[i] != '\t')); ++i) {
      const char c = value[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (quoted && c == '\\' && i + 1 < value.size()) {
        word += value[++i];
      } else if (!quoted && c == '%' && i + 1 < value.size()) {
        const char code = value[++i];
        if (code == '%') word += '%';
        if (code == 'u' || code == 'U' || code == 'f' || code == 'F') field = true;
      } else {
        word += c;
      }
    }
    if (field && word.empty()) {
      args.push_back(url);
      placed = true;
    } else if (!word.empty()) {
      args.push_back(word);
    }
  }
  if (args.empty()) return {};
  if (!placed) args.push_back(url);
  return args;
}

bool RealTextEditor(char* out, size_t cap) { return DefaultProgramOf("text/plain", out, cap); }

int32_t RealOpenUrl(const char* url, int32_t* pidOut) {
  std::vector<std::string> args;
  for (const std::string& file : DefaultDesktopEntries("x-scheme-handler/http")) {
    args = ExecArgumentsOf(file, url);
    if (!args.empty() && !(args[0] = FindOnPath(args[0])).empty()) break;
    args.clear();
  }
  if (args.empty()) {
    const std::string fallback = FindOnPath("x-www-browser");
    if (fallback.empty()) return -1;
    args = {fallback, url};
  }
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  return g_platform.startProcess(argv.data(), nullptr, pidOut);
}

bool RealAssociatedProgram(const char* file, char* out, size_t cap) {
  // Only an absolute path: nothing that xdg-mime could take for an option.
  if (!file || file[0] != '/') return false;
  const char* const query[] = {"xdg-mime", "query", "filetype", file, nullptr};
  std::string mime;
  if (!RunAndRead(query, mime, 1024)) return false;
  // "type/subtype", possibly followed by parameters.
  const size_t end = mime.find_first_of(";\n ");
  if (end != std::string::npos) mime.resize(end);
  if (mime.find('/') == std::string::npos) return false;
  return DefaultProgramOf(mime, out, cap);
}

void RealLocalTime(PlatformLocalTime* out) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  out->year = t.tm_year + 1900;
  out->month = t.tm_mon + 1;
  out->day = t.tm_mday;
  out->hour = t.tm_hour;
  out->minute = t.tm_min;
  out->second = t.tm_sec;
  out->milliseconds = static_cast<int32_t>(ts.tv_nsec / 1000000L);
  out->dayOfWeek = t.tm_wday;
}

int64_t RealFileWrite(int fd, const void* data, size_t n) { return ::write(fd, data, n); }
int32_t RealFileSync(int fd) { return ::fsync(fd); }
int32_t RealFileRename(const char* from, const char* to) { return ::rename(from, to); }

bool RealClipboardPut(const char* utf8) {
  bool ok = false;
  // SDL's clipboard belongs to the video thread; on X11 our window then owns
  // the selection and SDL's event pump serves it to other programs.
  RunOnMainThread([&] { ok = SDL_SetClipboardText(utf8) == 0; }, true);
  return ok;
}

bool RealClipboardGet(std::string* utf8) {
  bool ok = false;
  RunOnMainThread(
      [&] {
        if (!SDL_HasClipboardText()) return;
        char* text = SDL_GetClipboardText();
        if (text && *text) {
          *utf8 = text;
          ok = true;
        }
        SDL_free(text);
      },
      true);
  return ok;
}

const PlatformServices kRealServices = {
    RealTimeGetTime, RealSleep,          RealMessageBox,    RealStartProcess, RealDesktopSize,
    RealProcessorCount, RealSpecialFolder, RealProgramFile, RealErrorDialog,  RealTextEditor,
    RealLocalTime, RealCursorPosition, RealOpenNamedMutex, RealCloseNamedMutex, RealActivateWindowByClass,
    RealDesktopMode, RealOsBuildNumber, RealProcessEnded, RealEndProcess,
    RealFileWrite, RealFileSync, RealFileRename, RealRunnableThreads,
    RealClipboardPut, RealClipboardGet, RealAssociatedProgram, ShowInputDialog,
    ShowTextEditDialog, ShowSaveChooser, ShowFolderChooser, RealOpenUrl,
};

}  // namespace

PlatformServices g_platform = kRealServices;

// With no display (or dialogs turned off) there is nobody to answer a box:
// it is reported on stderr and its default button taken.
bool CanShowDialogs() {
  const char* display = getenv("DISPLAY");
  const char* wayland = getenv("WAYLAND_DISPLAY");
  bool haveDisplay = (display && *display) || (wayland && *wayland);
  return haveDisplay && !getenv("KESTREL_NO_DIALOGS");
}

void PlatformResetServices() { g_platform = kRealServices; }

std::string FindProgramOnPath(const std::string& program) { return FindOnPath(program); }

bool RunningAsAdministrator() { return geteuid() == 0; }
