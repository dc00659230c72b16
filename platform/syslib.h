#pragma once

#include <cstddef>

// System libraries opened at first use (GTK, GIO, libepoxy, FFmpeg,
// fontconfig and FreeType, libvorbisfile): each keeps a table of its entries
// typed from the library's own header and filled here, so a game that never
// needs the library never maps it.
//
// Opens `soname` (dlopen flags `flags`); null, with a line on stderr saying
// what needs it (`forWhat`, as "dialogs need"), when it cannot be opened.
void* OpenSystemLibrary(const char* soname, int flags, const char* forWhat);
// The address of `name` in the first of `handles` that has it; null, with a
// line on stderr naming `library`, when none has it.
void* FindSystemLibraryEntry(void* const* handles, size_t count, const char* library, const char* name);

// Fills one typed slot of such a table; false (and the slot null) when the
// entry is missing.
template <typename Slot>
bool FillSystemLibrarySlot(void* const* handles, size_t count, const char* library, const char* name,
                           Slot* slot) {
  void* address = FindSystemLibraryEntry(handles, count, library, name);
  *slot = reinterpret_cast<Slot>(address);
  return address != nullptr;
}
