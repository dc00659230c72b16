/*
 * Loads the engine's modules as shared objects and finds their entries, either by exported name or
 * by an ordinal that a fixed table turns into a name. LoadPlatformModule turns the module's
 * Windows name into an absolute file path, opens it with dlopen, and stores the handle with the
 * name it was asked for. FindModuleOrdinal later uses that stored name to pick the table row.
 * PlatformModule owns the handle: a move hands it over, and Unload or destruction closes it and
 * forgets the name.
 */
#include "platform/module.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/fs.h"
#include "platform/text.h"

namespace {

// One row of the ordinal table: a module's Windows name, one of its ordinals and the symbol
// exported for it.
struct OrdinalName {
  const char* module;
  uint32_t ordinal;
  const char* name;
};

// Turns the ordinal into the symbol text, so KTEMOTE(101) gives {"KTEmote.dll", 101,
// "KTEMOTE_101"}.
#define KTEMOTE(n) {"KTEmote.dll", n, "KTEMOTE_" #n}

// Exported names of the entries bound by ordinal. Our modules export these
// names; nothing else in the engine spells them.
const OrdinalName kOrdinalNames[] = {
    {"KTZLB.DLL", 1, "KTZLB_PRELOAD"},  // uncompress
    {"KTZLB.DLL", 2, "KTZLB_COMPRESS"},
    {"KTPNG.DLL", 1, "KTPNG_PRELOAD"},  // read the header
    {"KTPNG.DLL", 2, "KTPNG_LOAD"},     // read the pixels
    {"KTPNG.DLL", 3, "KTPNG_END"},      // end the decode
    {"KTWBP.DLL", 1, "KTWBP_VERSION"},
    {"KTWBP.DLL", 2, "KTWBP_GETINFO"},
    {"KTWBP.DLL", 3, "KTWBP_DECODE"},
    {"KTWBP.DLL", 4, "KTWBP_ENCODE"},
    // The E-mote wrapper's 80 entries, each exported as KTEMOTE_<ordinal>.
    KTEMOTE(1), KTEMOTE(2), KTEMOTE(3), KTEMOTE(101), KTEMOTE(102), KTEMOTE(103), KTEMOTE(104), KTEMOTE(105),
    KTEMOTE(106), KTEMOTE(107), KTEMOTE(108), KTEMOTE(109), KTEMOTE(110), KTEMOTE(111), KTEMOTE(112), KTEMOTE(113),
    KTEMOTE(114), KTEMOTE(115), KTEMOTE(116), KTEMOTE(117), KTEMOTE(118), KTEMOTE(119), KTEMOTE(120), KTEMOTE(121),
    KTEMOTE(201), KTEMOTE(202), KTEMOTE(203), KTEMOTE(204), KTEMOTE(205), KTEMOTE(206), KTEMOTE(207), KTEMOTE(208),
    KTEMOTE(209), KTEMOTE(210), KTEMOTE(211), KTEMOTE(212), KTEMOTE(213), KTEMOTE(214), KTEMOTE(215), KTEMOTE(216),
    KTEMOTE(217), KTEMOTE(218), KTEMOTE(219), KTEMOTE(220), KTEMOTE(221), KTEMOTE(222), KTEMOTE(223), KTEMOTE(224),
    KTEMOTE(225), KTEMOTE(226), KTEMOTE(227), KTEMOTE(228), KTEMOTE(229), KTEMOTE(230), KTEMOTE(231), KTEMOTE(232),
    KTEMOTE(233), KTEMOTE(234), KTEMOTE(235), KTEMOTE(236), KTEMOTE(237), KTEMOTE(238), KTEMOTE(239), KTEMOTE(240),
    KTEMOTE(241), KTEMOTE(242), KTEMOTE(243), KTEMOTE(244), KTEMOTE(245), KTEMOTE(246), KTEMOTE(247), KTEMOTE(248),
    KTEMOTE(249), KTEMOTE(250), KTEMOTE(251), KTEMOTE(252), KTEMOTE(253), KTEMOTE(254), KTEMOTE(255), KTEMOTE(256),
};
#undef KTEMOTE

}  // namespace

PlatformModule& PlatformModule::operator=(PlatformModule&& o) noexcept {
  // The self-move check stops Unload from closing the very handle that is about to be taken over.
  if (this != &o) {
    Unload();
    handle = o.handle;
    name = std::move(o.name);
    o.handle = nullptr;
  }
  return *this;
}

PlatformModule::~PlatformModule() { Unload(); }

// Resets the module to the default-constructed state, so the same object can be loaded again.
void PlatformModule::Unload() {
  if (handle) dlclose(handle);
  handle = nullptr;
  name.clear();
}

// Plain concatenation with no separator added, so the folder must carry its own: "data\\" and
// "KTZLB.DLL" give "data\\KTZLB.DLL".
std::string ModuleEnginePath(std::string_view engineFolder, std::string_view moduleName) {
  std::string path(engineFolder);
  path.append(moduleName);
  return path;
}

bool LoadPlatformModule(std::string_view engineFolder, std::string_view moduleName, PlatformModule& module,
                        ModuleLoadError* error) {
  // Unloading first means every failure return below leaves the module unloaded.
  module.Unload();
  ModuleLoadError local;
  ModuleLoadError& err = error ? *error : local;
  std::string real;
  if (!ResolveEnginePath(ModuleEnginePath(engineFolder, moduleName), real)) {
    err.number = EILSEQ;
    err.text = "invalid module path";
    return false;
  }
  // dlopen searches the library path for a name without '/': always give
  // it the file itself.
  if (real.empty() || real[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) {
      err.number = errno;
      err.text = "cannot read the current folder";
      return false;
    }
    real = std::string(cwd) + "/" + real;
  }
  // The stat result only chooses the errno. A missing file reports stat's own errno (such as
  // ENOENT). A file that exists but will not load gets ENOEXEC below.
  struct stat st{};
  if (stat(real.c_str(), &st) != 0) {
    err.number = errno;
  } else {
    err.number = 0;
  }
  // Clears any earlier loader error, so the dlerror after a failed dlopen reports this call.
  dlerror();
  // RTLD_NOW resolves every symbol at load time, so a missing dependency fails here and not at a
  // later call. RTLD_LOCAL keeps this module's symbols out of the global namespace.
  void* handle = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    if (err.number == 0) err.number = ENOEXEC;
    err.text = Utf8ToCp932Lossy(why ? why : "cannot load");
    return false;
  }
  module.handle = handle;
  module.name.assign(moduleName);
  // On success the caller's error holds no stale number or text.
  err = ModuleLoadError{};
  return true;
}

// Linear search over the table; the module name is compared without case, so "KTEMOTE.DLL" matches
// the row "KTEmote.dll".
const char* ModuleOrdinalName(std::string_view moduleName, uint32_t ordinal) {
  for (const OrdinalName& o : kOrdinalNames) {
    if (o.ordinal == ordinal && SjisCompareNoCase(o.module, moduleName) == 0) return o.name;
  }
  return nullptr;
}

void* FindModuleEntry(const PlatformModule& module, const char* name) {
  if (!module.handle || !name) return nullptr;
  return dlsym(module.handle, name);
}

void* FindModuleOrdinal(const PlatformModule& module, uint32_t ordinal) {
  // An ordinal missing from the table gives a null name, and FindModuleEntry turns that into null
  // without calling dlsym.
  return FindModuleEntry(module, ModuleOrdinalName(module.name, ordinal));
}
