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

// 20 and 21.
int32_t CmdFile();
int32_t CmdFileQuery();

// Stores these handlers in the command table.
void InstallFileCommands();
