// Data appended to the program file: the build tools may append a block
// ("KTER", pack offset, preview length, 4 unused bytes, then the preview
// picture) behind the program's own image. Its packs are then read from the
// program file, and a preview picture makes this a screen-saver build.
//
// The built size, where the block starts, is the size of the program's ELF
// image, computed from its ELF headers. The program file is always read
// through its real path (g_platform.programFile), never through the engine's
// lower-cased program path.
#pragma once

#include <cstdint>
#include <string>

#include "platform/fs.h"

constexpr uint32_t APPENDED_NOTHING = 4;  // built size meaning "nothing appended"
constexpr uint32_t APPENDED_HEADER_SIZE = 16;

extern uint32_t g_builtImageSize;
extern uint32_t g_packBaseOffset;   // pack offset from the start of the block
extern uint8_t g_packsInProgram;    // the packs are in the program file
extern uint8_t g_screenSaverBuild;  // a preview picture is appended
extern uint32_t g_previewLength;    // length of the appended preview (checked against the file)

// -1 when the built size cannot be found (after the "FS" box), 1 when packs
// are appended, 0 otherwise.
int32_t DetectAppendedData();
// The built size of the program file; 0 when it is not an image we know,
// APPENDED_NOTHING when the program file cannot be opened.
uint32_t ReadBuiltImageSize();
// Reads the appended header at the built size (when something can be
// there) and returns the program file's length (0 when it cannot be opened).
uint64_t ReadAppendedHeader(uint32_t built);
// 1 when the header read last starts with "KTER".
int32_t CheckAppendedMarker();

// The real path of the program file.
bool ProgramFileRealPath(std::string& path);
// The size of the ELF image at the start of a file: the end of the furthest
// of its headers, segments and sections. 0 when the file is not ELF.
uint64_t ElfImageSize(const PlatformFile& file);
