#include "core/appended.h"

#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/globals.h"
#include "core/pack.h"
#include "core/texts.h"
#include "platform/platform.h"

uint32_t g_builtImageSize = 0;
uint32_t g_packBaseOffset = 0;
uint8_t g_packsInProgram = 0;
uint8_t g_screenSaverBuild = 0;
uint32_t g_previewLength = 0;

namespace {

using core_text::kElfDamagedText;
using core_text::kPreviewDamagedText;

struct AppendedHeader {
  uint8_t marker[4];
  uint32_t packOffset;
  uint32_t previewLength;
  bool read;
};
AppendedHeader s_header{};

uint32_t LoadU32(const uint8_t* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

template <typename Ehdr, typename Phdr, typename Shdr>
uint64_t ElfSize(const PlatformFile& file, uint64_t fileSize) {
  Ehdr eh;
  if (PlatformReadAt(file, 0, &eh, sizeof eh) != static_cast<int64_t>(sizeof eh)) return 0;
  uint64_t end = eh.e_ehsize;
  // Program headers and the segments they describe.
  if (eh.e_phoff != 0 && eh.e_phnum != 0) {
    if (eh.e_phentsize < sizeof(Phdr)) return 0;
    uint64_t tableEnd = static_cast<uint64_t>(eh.e_phoff) + static_cast<uint64_t>(eh.e_phnum) * eh.e_phentsize;
    if (tableEnd > fileSize) return 0;
    end = std::max(end, tableEnd);
    for (uint32_t i = 0; i < eh.e_phnum; ++i) {
      Phdr ph;
      if (PlatformReadAt(file, eh.e_phoff + static_cast<uint64_t>(i) * eh.e_phentsize, &ph, sizeof ph) !=
          static_cast<int64_t>(sizeof ph))
        return 0;
      end = std::max(end, static_cast<uint64_t>(ph.p_offset) + ph.p_filesz);
    }
  }
  // Section headers (the table is usually the last thing in a linked file)
  // and the sections that occupy file space.
  if (eh.e_shoff != 0) {
    if (eh.e_shentsize < sizeof(Shdr)) return 0;
    uint64_t count = eh.e_shnum;
    if (count == 0) {  // extended numbering: the count is in section 0
      Shdr first;
      if (PlatformReadAt(file, eh.e_shoff, &first, sizeof first) != static_cast<int64_t>(sizeof first)) return 0;
      count = first.sh_size;
    }
    uint64_t tableEnd = static_cast<uint64_t>(eh.e_shoff) + count * eh.e_shentsize;
    if (count > 0x10000 || tableEnd > fileSize) return 0;
    end = std::max(end, tableEnd);
    for (uint64_t i = 0; i < count; ++i) {
      Shdr sh;
      if (PlatformReadAt(file, eh.e_shoff + i * eh.e_shentsize, &sh, sizeof sh) != static_cast<int64_t>(sizeof sh))
        return 0;
      if (sh.sh_type != SHT_NOBITS) end = std::max(end, static_cast<uint64_t>(sh.sh_offset) + sh.sh_size);
    }
  }
  return end <= fileSize ? end : 0;
}

}  // namespace

bool ProgramFileRealPath(std::string& path) {
  char buffer[4096];
  if (!g_platform.programFile || !g_platform.programFile(buffer, sizeof buffer)) return false;
  path = buffer;
  return true;
}

uint64_t ElfImageSize(const PlatformFile& file) {
  int64_t size = PlatformFileSize(file);
  if (size < static_cast<int64_t>(EI_NIDENT)) return 0;
  uint8_t ident[EI_NIDENT];
  if (PlatformReadAt(file, 0, ident, EI_NIDENT) != EI_NIDENT) return 0;
  if (memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != ELFDATA2LSB) return 0;
  if (ident[EI_CLASS] == ELFCLASS64) return ElfSize<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr>(file, static_cast<uint64_t>(size));
  if (ident[EI_CLASS] == ELFCLASS32) return ElfSize<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr>(file, static_cast<uint64_t>(size));
  return 0;
}

uint32_t ReadBuiltImageSize() {
  std::string path;
  PlatformFile file;
  if (!ProgramFileRealPath(path) || !OpenRealFileRead(path.c_str(), file)) return APPENDED_NOTHING;
  uint64_t size = ElfImageSize(file);
  // A size that does not fit the 32-bit field counts as missing, and so
  // does the reserved value.
  if (size == APPENDED_NOTHING || size > UINT32_MAX) return 0;
  return static_cast<uint32_t>(size);
}

uint64_t ReadAppendedHeader(uint32_t built) {
  s_header = {};
  std::string path;
  PlatformFile file;
  if (!ProgramFileRealPath(path) || !OpenRealFileRead(path.c_str(), file)) return 0;
  int64_t length = PlatformFileSize(file);
  if (length <= 0) return 0;
  // Only a file longer than its built size can carry a block.
  if (built != 0 && built != APPENDED_NOTHING && static_cast<uint64_t>(length) > built) {
    uint8_t head[12];
    if (PlatformReadAt(file, built, head, sizeof head) == static_cast<int64_t>(sizeof head)) {
      memcpy(s_header.marker, head, 4);
      s_header.packOffset = LoadU32(head + 4);
      s_header.previewLength = LoadU32(head + 8);
      s_header.read = true;
    }
  }
  return static_cast<uint64_t>(length);
}

int32_t CheckAppendedMarker() { return s_header.read && memcmp(s_header.marker, "KTER", 4) == 0 ? 1 : 0; }

int32_t DetectAppendedData() {
  uint32_t built = ReadBuiltImageSize();
  uint64_t length = ReadAppendedHeader(built);
  g_builtImageSize = built;
  if (built == 0) {
    char text[600];
    snprintf(text, sizeof text, kElfDamagedText, g_programPath);
    g_platform.messageBox(nullptr, text, MB_FLAG_OK);
    return -1;
  }
  if (built == APPENDED_NOTHING || length == 0 || length <= built) return 0;
  if (!CheckAppendedMarker()) return 0;
  // The block is ours: only now do its fields count. A preview that runs
  // past the end of the file is ignored.
  uint64_t blockLength = length - built;
  g_packBaseOffset = s_header.packOffset;
  g_previewLength =
      static_cast<uint64_t>(APPENDED_HEADER_SIZE) + s_header.previewLength <= blockLength ? s_header.previewLength : 0;
  // The preview lies between the block's header and the pack: a length that
  // runs into the pack is damaged, and must not turn the game into a screen
  // saver.
  if (g_previewLength != 0 && static_cast<uint64_t>(APPENDED_HEADER_SIZE) + g_previewLength > g_packBaseOffset) {
    char text[600];
    snprintf(text, sizeof text, kPreviewDamagedText, static_cast<unsigned>(g_previewLength),
             static_cast<unsigned>(g_packBaseOffset));
    g_platform.messageBox(nullptr, text, MB_FLAG_OK | MB_FLAG_ICONWARNING);
    g_previewLength = 0;
  }
  g_screenSaverBuild = g_previewLength != 0 ? 1 : 0;
  g_dataPacked = 1;
  g_packsInProgram = 1;
  return 1;
}
