// The file command (20) and the file query (21): exporting a layer as BMP,
// PNG, JPEG or WebP, folder chains, copies and deletes, the preload request,
// and whether a folder or game file exists, its size.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct LayerRecord;

// Export formats of the file command.
enum : int32_t {
  EXPORT_BMP = 0,
  EXPORT_PNG = 1,
  EXPORT_JPEG = 2,
  EXPORT_WEBP = 3,
};

// A path of a script lower-cased (ASCII only, double-byte characters kept)
// with every single-byte '/' made '\'; a folder path also gets a trailing
// '\' unless its last character is one.
std::string NormaliseScriptPath(std::string_view path, bool folder);
// A path that starts with a drive ("X:"), which names nothing here.
bool IsDrivePath(std::string_view path);

// The whole BMP file (24 bits, bottom-up) of BGRA rows.
std::vector<uint8_t> EncodeBmp(const uint8_t* pixels, int32_t width, int32_t height);
// The whole JPEG file (baseline, the given quality 1-100) of BGRA rows.
// False when libjpeg reported an error.
bool EncodeJpeg(const uint8_t* pixels, int32_t width, int32_t height, int32_t quality, std::vector<uint8_t>& out);

// The exporters: the file is built in memory and replaces `path` (an engine
// path) whole. 0 on success; -1 (after the exporter's box) when the file
// cannot be made or encoded; SaveJpeg gives -2 when libjpeg failed;
// SavePng gives 1 when the quit flag is set afterwards.
int32_t SaveBmp(const LayerRecord& layer, const std::string& path);
int32_t SavePng(const LayerRecord& layer, const std::string& path, int32_t level);
int32_t SaveJpeg(const LayerRecord& layer, const std::string& path, int32_t quality);
int32_t SaveWebp(const LayerRecord& layer, const std::string& path, int32_t quality);

// Creates every level of a folder path; a path over 523 bytes or with a
// drive creates nothing. Failures are ignored.
void CreateFolderChain(const std::string& path);

// The Windows command-line rules for a parameter text: words split at
// blanks and tabs, '"' grouping, backslashes literal except before '"'
// (2n + '"': n backslashes and a quote toggle; 2n + 1 + '"': n backslashes
// and a literal '"'), and "" inside quotes a literal '"'.
std::vector<std::string> SplitWindowsParameters(std::string_view text);
// Whether a path is a URL the desktop opens (http:, https:, mailto:, file:,
// ftp:, without case).
bool IsDesktopUrl(std::string_view path);
// What the browser operation hands the desktop's web browser for a text:
// the text when its scheme is one a browser takes (http, https, ftp,
// mailto, file; any case), "http://" and the text for an address without a
// scheme whose first component (up to '/', '\\', '?' or '#', without a
// port) holds a dot (and starts with neither '.' nor '-'), and "" (nothing
// is opened) for anything else: another scheme, a drive, a file name, a
// text with control characters.
std::string BrowserUrl(std::string_view text);
// Hands the desktop's web browser the URL BrowserUrl makes of the text
// (CP932): false when there is none or the browser did not start. No other
// program is ever started by it. The browser is reaped as the programs
// started without a wait.
bool OpenInBrowser(std::string_view text);
// Starts what a script names (an engine path or a URL): a URL (as it is)
// or a file that is not a program goes to xdg-open as one argument; an
// executable file starts itself with the parameters; Windows programs and
// names beginning with '-' are refused. With `wait` the call returns when the
// program ends or the quit flag is set; otherwise the child is reaped
// later by ReapStartedPrograms. False when nothing was started.
bool StartScriptProgram(const std::string& path, std::string_view parameters, bool wait);
// Reaps the children started without a wait that have ended (the main
// loop, once a pass).
void ReapStartedPrograms();
// Children started and not yet reaped.
size_t StartedProgramCount();

// Removes the temporary files that replaces (saves, exports, the registry
// store) killed in an earlier run left behind, in the folders the engine
// writes: the working folder, the program folder, the save folder and the
// registry store's folder (not below them). Files a running writer holds
// stay.
void RemoveStaleTemporaryFiles();

// 20 and 21.
int32_t CmdFile();
int32_t CmdFileQuery();

// Stores these handlers in the command table.
void InstallFileCommands();
