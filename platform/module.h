// Loading the engine's modules (shared objects) at run time.
//
// The engine names its modules by their Windows file names ("KTZLB.DLL").
// On Linux each module is an ELF shared object carrying exactly that file
// name in the folder asked for (the program folder); the name is matched on
// disk without regard to ASCII case. Entries the engine binds by ordinal are
// exported under fixed names; one table maps a module's ordinal to its name.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// A loaded module, unloaded when it goes out of scope.
struct PlatformModule {
  void* handle = nullptr;
  std::string name;  // the Windows name it was loaded by
  PlatformModule() = default;
  PlatformModule(const PlatformModule&) = delete;
  PlatformModule& operator=(const PlatformModule&) = delete;
  PlatformModule(PlatformModule&& o) noexcept : handle(o.handle), name(std::move(o.name)) { o.handle = nullptr; }
  PlatformModule& operator=(PlatformModule&& o) noexcept;
  ~PlatformModule();
  bool IsLoaded() const { return handle != nullptr; }
  void Unload();
};

// Why a module did not load: an errno value and the loader's own text
// (CP932), as the engine shows them in its message box.
struct ModuleLoadError {
  int32_t number = 0;
  std::string text;
};

// The engine path of a module's file: the module's Windows name in the
// given engine folder (which ends in '\', or is empty for the current one).
std::string ModuleEnginePath(std::string_view engineFolder, std::string_view moduleName);

// Loads a module from an engine folder. On failure returns false and fills
// `error`; `module` is left unloaded.
bool LoadPlatformModule(std::string_view engineFolder, std::string_view moduleName, PlatformModule& module,
                        ModuleLoadError* error);

// The exported name of a module's ordinal, or null when the table has none.
const char* ModuleOrdinalName(std::string_view moduleName, uint32_t ordinal);

// An entry of a loaded module by name, or null.
void* FindModuleEntry(const PlatformModule& module, const char* name);
// An entry by ordinal (through the ordinal table), or null.
void* FindModuleOrdinal(const PlatformModule& module, uint32_t ordinal);
