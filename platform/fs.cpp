#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <new>

#include "platform/platform.h"
#include "platform/text.h"

namespace {

struct FolderMapping {
  std::string engineFolder;  // components, lower-cased, joined with '\'
  std::string realFolder;
};

std::mutex g_mapLock;
std::vector<FolderMapping> g_folderMaps;

std::string JoinLowerComponents(const std::vector<std::string>& parts, size_t count) {
  std::string key;
  for (size_t i = 0; i < count; ++i) {
    key += SjisAsciiLower(parts[i]);
    key += '\\';
  }
  return key;
}

bool PathExists(const std::string& p) {
  struct stat st{};
  return lstat(p.c_str(), &st) == 0;
}

// Finds the entry of `folder` that matches `component` (CP932) without case.
bool MatchInFolder(const std::string& folder, const std::string& componentCp932, std::string& found) {
  DIR* d = opendir(folder.empty() ? "." : folder.c_str());
  if (!d) return false;
  std::vector<std::string> matches;
  while (dirent* e = readdir(d)) {
    std::string nameCp932;
    if (!Utf8ToCp932(e->d_name, nameCp932)) continue;
    if (SjisCompareNoCase(nameCp932, componentCp932) == 0) matches.emplace_back(e->d_name);
  }
  closedir(d);
  if (matches.empty()) return false;
  // Several names that differ only in case: take the first in byte order so
  // the choice never depends on the listing order.
  found = *std::min_element(matches.begin(), matches.end());
  return true;
}

bool IsAbsolute(std::string_view p) { return !p.empty() && (p[0] == '\\' || p[0] == '/'); }

}  // namespace

void MapEngineFolder(std::string_view engineFolder, std::string_view realFolderUtf8) {
  std::string key = JoinLowerComponents(SplitEnginePath(engineFolder), SplitEnginePath(engineFolder).size());
  if (IsAbsolute(engineFolder)) key.insert(key.begin(), '\\');
  std::lock_guard<std::mutex> guard(g_mapLock);
  g_folderMaps.erase(std::remove_if(g_folderMaps.begin(), g_folderMaps.end(),
                                    [&](const FolderMapping& m) { return m.engineFolder == key; }),
                     g_folderMaps.end());
  if (!realFolderUtf8.empty()) {
    std::string real(realFolderUtf8);
    while (real.size() > 1 && real.back() == '/') real.pop_back();
    g_folderMaps.push_back({key, real});
  }
}

std::vector<std::string> SplitEnginePath(std::string_view p) {
  std::vector<std::string> parts;
  std::string cur;
  for (size_t i = 0; i < p.size();) {
    size_t n = SjisCharLength(p, i);
    if (n == 1 && (p[i] == '\\' || p[i] == '/')) {
      if (!cur.empty()) parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.append(p.substr(i, n));
    }
    i += n;
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
}

bool ResolveEnginePath(std::string_view enginePath, std::string& realPath) {
  std::vector<std::string> parts = SplitEnginePath(enginePath);
  bool absolute = IsAbsolute(enginePath);
  std::string base = absolute ? "/" : "";
  size_t first = 0;
  {
    // The longest mapped prefix wins.
    std::lock_guard<std::mutex> guard(g_mapLock);
    size_t best = 0;
    for (const FolderMapping& m : g_folderMaps) {
      bool mAbs = !m.engineFolder.empty() && m.engineFolder[0] == '\\';
      if (mAbs != absolute) continue;
      std::vector<std::string> mparts = SplitEnginePath(m.engineFolder);
      if (mparts.size() > parts.size() || mparts.size() < best) continue;
      if (JoinLowerComponents(parts, mparts.size()) == JoinLowerComponents(mparts, mparts.size())) {
        best = mparts.size();
        base = m.realFolder;
        first = best;
      }
    }
  }
  std::string cur = base;
  bool walking = true;  // still matching against what is on disk
  for (size_t i = first; i < parts.size(); ++i) {
    std::string comp;
    if (!Cp932ToUtf8(parts[i], comp)) return false;
    std::string next = cur;
    if (!next.empty() && next.back() != '/') next += '/';
    if (walking && comp != "." && comp != ".." && !PathExists(next + comp)) {
      std::string found;
      if (MatchInFolder(cur, parts[i], found)) {
        comp = found;
      } else {
        walking = false;
      }
    }
    cur = next + comp;
  }
  if (cur.empty()) cur.push_back('.');
  realPath = std::move(cur);
  return true;
}

std::string EnginePathFromReal(std::string_view realPath) {
  std::string cp = Utf8ToCp932Lossy(realPath);
  for (char& c : cp) {
    if (c == '/') c = '\\';
  }
  return cp;
}

bool ListEngineFolder(std::string_view enginePath, std::vector<FolderEntry>& out) {
  out.clear();
  std::string real;
  if (!ResolveEnginePath(enginePath, real)) return false;
  DIR* d = opendir(real.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
    FolderEntry fe;
    if (!Utf8ToCp932(e->d_name, fe.name)) continue;
    struct stat st{};
    std::string full = real + "/" + e->d_name;
    if (stat(full.c_str(), &st) != 0) continue;
    fe.isFolder = S_ISDIR(st.st_mode);
    fe.size = static_cast<uint64_t>(st.st_size);
    out.push_back(std::move(fe));
  }
  closedir(d);
  std::sort(out.begin(), out.end(), [](const FolderEntry& a, const FolderEntry& b) {
    int c = SjisCompareNoCase(a.name, b.name);
    return c != 0 ? c < 0 : a.name < b.name;
  });
  return true;
}

PlatformFile& PlatformFile::operator=(PlatformFile&& o) noexcept {
  if (this != &o) {
    Close();
    fd = o.fd;
    o.fd = -1;
  }
  return *this;
}

PlatformFile::~PlatformFile() { Close(); }

void PlatformFile::Close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool OpenRealFileRead(const char* realPath, PlatformFile& file) {
  file.Close();
  file.fd = ::open(realPath, O_RDONLY | O_CLOEXEC);
  if (file.fd < 0) return false;
  struct stat st{};
  if (fstat(file.fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    file.Close();
    errno = EISDIR;
    return false;
  }
  return true;
}

bool OpenEngineFileRead(std::string_view enginePath, PlatformFile& file) {
  std::string real;
  if (!ResolveEnginePath(enginePath, real)) {
    errno = EILSEQ;
    return false;
  }
  return OpenRealFileRead(real.c_str(), file);
}

int64_t PlatformFileSize(const PlatformFile& file) {
  struct stat st{};
  if (file.fd < 0 || fstat(file.fd, &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

int64_t PlatformReadAt(const PlatformFile& file, uint64_t offset, void* buffer, size_t n) {
  size_t done = 0;
  auto* p = static_cast<uint8_t*>(buffer);
  while (done < n) {
    ssize_t r = ::pread(file.fd, p + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return static_cast<int64_t>(done);
}

bool ReadEngineFile(std::string_view enginePath, std::vector<uint8_t>& out) {
  PlatformFile f;
  if (!OpenEngineFileRead(enginePath, f)) return false;
  int64_t size = PlatformFileSize(f);
  if (size < 0) return false;
  out.resize(static_cast<size_t>(size));
  return PlatformReadAt(f, 0, out.data(), out.size()) == size;
}

namespace {

bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// WriteAll through the platform's write seam.
bool WriteAllSeam(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    int64_t w = g_platform.fileWrite(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (w == 0) {
      errno = EIO;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The temporary file of a replace is named after its target: the target's
// name, this mark and six letters or digits.
constexpr char kTemporaryMark[] = ".tmp-";
constexpr size_t kTemporaryMarkLength = sizeof kTemporaryMark - 1;
constexpr size_t kTemporaryRandomLength = 6;
// A temporary file whose lock cannot be tested is left alone for this long
// after its last write.
constexpr time_t kTemporaryStaleSeconds = 60;

bool IsAsciiAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Opens a new file beside `real` named real + ".tmp-" + six random
// characters, with mode 0666 so that the umask applies as it does to any
// new file. The file is locked (flock) for as long as it is open: the lock
// tells a later replace that its writer is still running. A sweep that
// found it unlocked in the moment before the lock may be removing it; the
// name is then given up for another.
int OpenTemporaryBeside(const std::string& real, std::string& tmp) {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<uint64_t> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t seed = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^
                    static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (counter.fetch_add(1) * 0xBF58476D1CE4E5B9ull);
    tmp = real + kTemporaryMark;
    for (size_t i = 0; i < kTemporaryRandomLength; ++i) {
      tmp += kChars[seed % (sizeof kChars - 1)];
      seed /= sizeof kChars - 1;
    }
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fd;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Held: a sweep is removing it. Any other failure: this file system
      // has no such locks, and sweeps judge its temporaries by age.
      if (errno == EWOULDBLOCK) {
        ::close(fd);
        continue;
      }
      return fd;
    }
    struct stat st{};
    if (::fstat(fd, &st) == 0 && st.st_nlink == 0) {
      ::close(fd);  // a sweep removed it before the lock
      continue;
    }
    return fd;
  }
  errno = EEXIST;
  return -1;
}

std::string FolderOf(const std::string& real) {
  size_t slash = real.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return real.substr(0, slash);
}

// Whether a folder entry is named as OpenTemporaryBeside names temporary
// files: a name of at least one byte, the mark and six letters or digits.
bool IsTemporaryName(const char* name, size_t length) {
  if (length <= kTemporaryMarkLength + kTemporaryRandomLength) return false;
  const char* mark = name + length - kTemporaryRandomLength - kTemporaryMarkLength;
  return memcmp(mark, kTemporaryMark, kTemporaryMarkLength) == 0 &&
         std::all_of(name + length - kTemporaryRandomLength, name + length, IsAsciiAlnum);
}

// Removes the temporary file `name` of the folder `dfd` when no running
// writer holds it locked (or, where locks cannot be tested, when its last
// write is more than a minute old). Only a regular file goes, and only while
// the name still names the file judged.
void RemoveIfStale(int dfd, const char* name) {
  struct stat seen{};
  if (::fstatat(dfd, name, &seen, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(seen.st_mode)) return;
  const bool old = time(nullptr) - seen.st_mtime > kTemporaryStaleSeconds;
  const int fd = ::openat(dfd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  bool stale = false;
  struct stat held{};
  if (fd < 0) {
    stale = old;
    held = seen;
  } else if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
    stale = false;
  } else if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
    stale = true;  // no running writer: a writer holds its lock until the rename
  } else {
    stale = errno != EWOULDBLOCK && old;
  }
  // While locked, the lock keeps a new writer from taking the name.
  struct stat now{};
  if (stale && ::fstatat(dfd, name, &now, AT_SYMLINK_NOFOLLOW) == 0 && now.st_dev == held.st_dev &&
      now.st_ino == held.st_ino)
    ::unlinkat(dfd, name, 0);
  if (fd >= 0) ::close(fd);
}

// Removes the temporary files that earlier replaces of `real` left behind
// when they were stopped (killed, or the machine went down) between making
// the file and renaming it: files named exactly as OpenTemporaryBeside names
// them, of this target only, that no running writer holds. Anything else in
// the folder is never touched.
void RemoveStaleTemporaries(const std::string& real) {
  const size_t slash = real.rfind('/');
  const std::string base = slash == std::string::npos ? real : real.substr(slash + 1);
  if (base.empty()) return;
  DIR* dir = opendir(FolderOf(real).c_str());
  if (!dir) return;
  const size_t nameLength = base.size() + kTemporaryMarkLength + kTemporaryRandomLength;
  while (dirent* e = readdir(dir)) {
    const char* name = e->d_name;
    if (strlen(name) == nameLength && memcmp(name, base.data(), base.size()) == 0 && IsTemporaryName(name, nameLength))
      RemoveIfStale(dirfd(dir), name);
  }
  closedir(dir);
}

// The file a replace of `real` writes: `real` itself, or the file its chain
// of symbolic links ends at (relative links read from the link's folder), so
// that a link stays a link. False for a chain that does not end (ELOOP).
bool FollowLinks(const std::string& real, std::string& target) {
  target = real;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st{};
    if (::lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string link(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(target.c_str(), link.data(), link.size());
    if (n <= 0 || static_cast<size_t>(n) >= link.size()) return true;  // changed meanwhile: replaced as it is
    link.resize(static_cast<size_t>(n));
    target = link[0] == '/' ? link : FolderOf(target) + "/" + link;
  }
  errno = ELOOP;
  return false;
}

}  // namespace

bool ReplaceRealFile(const std::string& path, std::span<const std::span<const uint8_t>> parts, int* error) {
  std::string real;
  if (!FollowLinks(path, real)) {
    if (error) *error = errno;
    return false;
  }
  RemoveStaleTemporaries(real);
  std::string tmp;
  int fd = OpenTemporaryBeside(real, tmp);
  if (fd < 0) {
    if (error) *error = errno;
    return false;
  }
  int failure = 0;
  // The replaced file's permission bits stay; a missing target is no fault.
  struct stat old{};
  if (::stat(real.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd, old.st_mode & 07777) != 0)
    failure = errno;
  for (size_t i = 0; failure == 0 && i < parts.size(); ++i)
    if (!WriteAllSeam(fd, parts[i].data(), parts[i].size())) failure = errno ? errno : EIO;
  if (failure == 0 && g_platform.fileSync(fd) != 0) failure = errno ? errno : EIO;
  // The file stays open, and so locked, until it is renamed: a replace
  // running beside this one sees a writer at work. Its data are on disk
  // once the sync has succeeded, so closing it afterwards can lose nothing.
  if (failure == 0 && g_platform.fileRename(tmp.c_str(), real.c_str()) != 0) failure = errno ? errno : EIO;
  if (failure != 0) {
    ::unlink(tmp.c_str());
    ::close(fd);
    if (error) *error = failure;
    errno = failure;
    return false;
  }
  ::close(fd);
  // The new name is in place; syncing the folder makes the rename itself
  // survive a power cut. A folder that cannot be synced changes nothing of
  // what the file now holds.
  int dir = ::open(FolderOf(real).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    g_platform.fileSync(dir);
    ::close(dir);
  }
  return true;
}

void RemoveStaleTemporariesIn(const std::string& realFolder) {
  DIR* dir = opendir(realFolder.empty() ? "." : realFolder.c_str());
  if (!dir) return;
  while (dirent* e = readdir(dir)) {
    if (IsTemporaryName(e->d_name, strlen(e->d_name))) RemoveIfStale(dirfd(dir), e->d_name);
  }
  closedir(dir);
}

bool ReplaceEngineFile(std::string_view enginePath, std::span<const std::span<const uint8_t>> parts, int* error) {
  std::string real;
  if (!ResolveEnginePath(enginePath, real)) {
    if (error) *error = EILSEQ;
    errno = EILSEQ;
    return false;
  }
  return ReplaceRealFile(real, parts, error);
}

bool WriteEngineFileAtomic(std::string_view enginePath, std::span<const uint8_t> data) {
  const std::span<const uint8_t> parts[] = {data};
  return ReplaceEngineFile(enginePath, parts);
}

int32_t ReadEngineFileForUpdate(std::string_view enginePath, std::vector<uint8_t>& out, int* error) {
  std::string real;
  if (!ResolveEnginePath(enginePath, real)) {
    *error = EILSEQ;
    return -1;
  }
  const int fd = ::open(real.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return 1;
    *error = errno;
    return -1;
  }
  PlatformFile file;
  file.fd = fd;
  struct stat st{};
  if (fstat(fd, &st) != 0) {
    *error = errno;
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  try {
    out.resize(static_cast<size_t>(st.st_size));
  } catch (const std::bad_alloc&) {
    *error = ENOMEM;
    return -1;
  }
  const int64_t got = PlatformReadAt(file, 0, out.data(), out.size());
  if (got < 0) {
    *error = errno;
    return -1;
  }
  out.resize(static_cast<size_t>(got));
  return 0;
}

bool CreateEngineFolderChain(std::string_view enginePath) {
  const std::vector<std::string> parts = SplitEnginePath(enginePath);
  const bool absolute = IsAbsolute(enginePath);
  std::string prefix = absolute ? "\\" : "";
  for (const std::string& part : parts) {
    prefix += part;
    prefix += '\\';
    std::string real;
    if (!ResolveEnginePath(prefix, real)) {
      errno = EILSEQ;
      return false;
    }
    struct stat st{};
    if (::stat(real.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      errno = ENOTDIR;
      return false;
    }
    if (::mkdir(real.c_str(), 0777) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool AppendEngineFile(std::string_view enginePath, std::span<const uint8_t> data) {
  std::string real;
  if (!ResolveEnginePath(enginePath, real)) return false;
  int fd = ::open(real.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, data.data(), data.size());
  return (::close(fd) == 0) && ok;
}

bool EngineFileExists(std::string_view enginePath) {
  std::string real;
  struct stat st{};
  return ResolveEnginePath(enginePath, real) && stat(real.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool EngineFolderExists(std::string_view enginePath) {
  std::string real;
  struct stat st{};
  return ResolveEnginePath(enginePath, real) && stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool DeleteEngineFile(std::string_view enginePath) {
  std::string real;
  return ResolveEnginePath(enginePath, real) && ::unlink(real.c_str()) == 0;
}

bool CreateEngineFolder(std::string_view enginePath) {
  std::string real;
  return ResolveEnginePath(enginePath, real) && (::mkdir(real.c_str(), 0755) == 0 || errno == EEXIST);
}

bool RemoveEngineFolder(std::string_view enginePath) {
  std::string real;
  return ResolveEnginePath(enginePath, real) && ::rmdir(real.c_str()) == 0;
}

int64_t EngineFileSize(std::string_view enginePath) {
  std::string real;
  struct stat st;
  if (!ResolveEnginePath(enginePath, real) || ::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool EngineRealAbsolutePath(std::string_view enginePath, std::string& absolutePath) {
  std::string real;
  if (!ResolveEnginePath(enginePath, real)) return false;
  char* full = ::realpath(real.c_str(), nullptr);
  if (!full) return false;
  absolutePath = full;
  free(full);
  return true;
}

bool EngineFileIsExecutable(std::string_view enginePath, std::string& realPath) {
  std::string real;
  struct stat st;
  if (!ResolveEnginePath(enginePath, real) || ::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
      (st.st_mode & 0111) == 0)
    return false;
  char* full = ::realpath(real.c_str(), nullptr);
  if (!full) return false;
  realPath = full;
  free(full);
  return true;
}

bool ChangeCurrentEngineFolder(std::string_view enginePath) {
  std::string real;
  return ResolveEnginePath(enginePath, real) && ::chdir(real.c_str()) == 0;
}

uint64_t FreeBytesNear(std::string_view enginePath) {
  std::string real;
  if (!ResolveEnginePath(enginePath.empty() ? std::string_view(".") : enginePath, real)) return 0;
  // The nearest folder that exists: the path itself or one above it.
  std::string_view at = real;
  for (int depth = 0; depth < 4096; ++depth) {
    const std::string folder(at.empty() ? std::string_view(".") : at);
    struct statvfs vfs;
    if (::statvfs(folder.c_str(), &vfs) == 0) return uint64_t{vfs.f_bavail} * vfs.f_frsize;
    const size_t slash = at.find_last_of('/');
    if (at.empty() || at == "/") return 0;
    at = slash == std::string_view::npos ? std::string_view() : slash == 0 ? std::string_view("/") : at.substr(0, slash);
  }
  return 0;
}
