// The file layer. Inside the engine a path is CP932 text separated by '\'
// (often lower-cased). Here such a path is turned into a real UTF-8 path:
// split on '\' or '/' without breaking a double-byte character whose trail
// byte is 0x5C, each component converted to UTF-8 and matched against its
// folder's entries without regard to ASCII case (an exact match first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Maps an engine path prefix (compared without case) onto a real folder, so
// that paths below the program folder resolve without a folder walk. Mapping
// an empty real folder removes the prefix.
void MapEngineFolder(std::string_view engineFolder, std::string_view realFolderUtf8);

// Splits an engine path into its components, Shift-JIS aware. Empty
// components (from doubled or leading separators) are dropped.
std::vector<std::string> SplitEnginePath(std::string_view enginePath);

// The real path for an engine path. Components that exist are matched on
// disk; the first that does not is kept as given (converted), and so is the
// rest. Relative paths resolve against the current folder. Returns false when
// the path does not convert to UTF-8.
bool ResolveEnginePath(std::string_view enginePath, std::string& realPath);
// The real path of an existing file or folder, absolute and with every link
// resolved (what another program is handed).
bool EngineRealAbsolutePath(std::string_view enginePath, std::string& absolutePath);

// The engine form (CP932, '\'-separated) of a real UTF-8 path.
std::string EnginePathFromReal(std::string_view realPath);

struct FolderEntry {
  std::string name;  // CP932
  bool isFolder = false;
  uint64_t size = 0;
};
// Lists a folder's entries ("." and ".." left out), sorted without regard to
// ASCII case and then by bytes, so the order never depends on the file
// system. Names that do not convert to CP932 are left out. Returns false
// when the folder cannot be read.
bool ListEngineFolder(std::string_view enginePath, std::vector<FolderEntry>& out);

// A file opened for reading (or writing), closed when it goes out of scope.
struct PlatformFile {
  int fd = -1;
  PlatformFile() = default;
  PlatformFile(const PlatformFile&) = delete;
  PlatformFile& operator=(const PlatformFile&) = delete;
  PlatformFile(PlatformFile&& o) noexcept : fd(o.fd) { o.fd = -1; }
  PlatformFile& operator=(PlatformFile&& o) noexcept;
  ~PlatformFile();
  bool IsOpen() const { return fd >= 0; }
  void Close();
};

// Opens an engine path for reading. On failure errno tells why.
bool OpenEngineFileRead(std::string_view enginePath, PlatformFile& file);
// Opens a real path for reading.
bool OpenRealFileRead(const char* realPath, PlatformFile& file);
// Size of an open file, or -1.
int64_t PlatformFileSize(const PlatformFile& file);
// Reads up to n bytes at a 64-bit offset; returns the bytes read, or -1.
int64_t PlatformReadAt(const PlatformFile& file, uint64_t offset, void* buffer, size_t n);

// Reads a whole file named by its engine path.
bool ReadEngineFile(std::string_view enginePath, std::vector<uint8_t>& out);
// Writes a whole file through a temporary file renamed over the old one, so
// a crash never leaves half a file.
bool WriteEngineFileAtomic(std::string_view enginePath, std::span<const uint8_t> data);
// The same with the new contents given in parts, written one after another.
// The temporary file lies beside the target and is named after it: the
// target's name, ".tmp-" and six random letters or digits. It is locked
// (flock) while it is open; every write is checked, the file is synced,
// renamed over the target and closed, and the folder is synced. The
// replaced file's permission bits are kept; a new file gets
// 0666 & ~umask. On failure the temporary file is removed, the target is
// untouched, and *error (when given) holds the errno of the failing step.
// The write, sync and rename steps go through g_platform.
// Before writing, the temporary files that interrupted replaces of the same
// target left behind are removed: those of exactly that naming that no
// running writer holds locked (or, on a file system without such locks,
// last written more than a minute ago). No file of another name is touched.
// A target that is a symbolic link is written through to the file its links
// end at: the link stays.
bool ReplaceEngineFile(std::string_view enginePath, std::span<const std::span<const uint8_t>> parts,
                       int* error = nullptr);
// The same for a real (UTF-8) path.
bool ReplaceRealFile(const std::string& realPath, std::span<const std::span<const uint8_t>> parts,
                     int* error = nullptr);
// Removes the temporary files of interrupted replaces of any target in a
// real folder (not below it): files named as a replace names them (a name,
// ".tmp-" and six letters or digits) that no running writer holds, as
// above. Start-up sweeps the folders the engine writes.
void RemoveStaleTemporariesIn(const std::string& realFolder);
// Reads a whole existing file that is about to be replaced, opened for
// reading and writing as an update would open it (so a read-only file or a
// folder in its place is refused). 0 read, 1 there is no such file
// (ENOENT), -1 with *error set.
int32_t ReadEngineFileForUpdate(std::string_view enginePath, std::vector<uint8_t>& out, int* error);
// Creates every missing folder of an engine path (relative paths below the
// current folder), mode 0777 & ~umask. False with errno set when one cannot
// be made.
bool CreateEngineFolderChain(std::string_view enginePath);
// Appends bytes to a file (created when missing).
bool AppendEngineFile(std::string_view enginePath, std::span<const uint8_t> data);

bool EngineFileExists(std::string_view enginePath);
bool EngineFolderExists(std::string_view enginePath);
bool DeleteEngineFile(std::string_view enginePath);
bool CreateEngineFolder(std::string_view enginePath);
// Removes a folder when it is empty.
bool RemoveEngineFolder(std::string_view enginePath);
// The size of a regular file in bytes (the disk only), or -1 when the path
// names no regular file.
int64_t EngineFileSize(std::string_view enginePath);
// Whether the path names a regular file with an execute bit; its full real
// path when it does.
bool EngineFileIsExecutable(std::string_view enginePath, std::string& realPath);
// Makes the folder the current one.
bool ChangeCurrentEngineFolder(std::string_view enginePath);
// The bytes free to this user on the file system of the path's nearest
// existing folder (an empty path: the current folder); 0 when unknown.
uint64_t FreeBytesNear(std::string_view enginePath);
