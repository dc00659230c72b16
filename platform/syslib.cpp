/*
 * Opens system libraries with dlopen and resolves their entries with dlsym, writing one stderr
 * line for each failure.
 */
#include "platform/syslib.h"

#include <dlfcn.h>

#include <cstdio>

void* OpenSystemLibrary(const char* soname, int flags, const char* forWhat) {
  void* handle = dlopen(soname, flags);
  if (!handle) fprintf(stderr, "kestrel: %s %s (%s)\n", forWhat, soname, dlerror());
  return handle;
}

void* FindSystemLibraryEntry(void* const* handles, size_t count, const char* library, const char* name) {
  for (size_t i = 0; i < count; ++i) {
    // Null handles are skipped.
    if (void* address = handles[i] ? dlsym(handles[i], name) : nullptr) return address;
  }
  fprintf(stderr, "kestrel: %s has no %s\n", library, name);
  return nullptr;
}
