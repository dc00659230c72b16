// libFuzzer target over the compiled-file loaders. The first byte picks the
// file the rest of the input stands for: the command definitions, the
// variable table, the script list, the variable definitions (with the
// global variables made from them), the labels, or a compiled script loaded
// through the registered-file list and pre-linked against a small label
// table. See README (Fuzzing) for the command.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "app/startup.h"
#include "core/errors.h"
#include "core/fileaccess.h"
#include "core/globals.h"
#include "core/hash.h"
#include "platform/platform.h"
#include "script/loader.h"
#include "script/runner.h"
#include "script/variables.h"

namespace {

int32_t NoBox(const char*, const char*, uint32_t) { return MB_RESULT_OK; }

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// A script list of two scripts and labels "a" (script 0, index 0) and
// "SYSTEM_START" (script 1, index 1), all buckets at 0.
void LoadFixedTables() {
  std::vector<uint8_t> list;
  Put32(list, 0);
  Put32(list, 0);
  Put32(list, 2);
  for (uint32_t n = 0; n < 2; ++n) {
    Put32(list, n);
    Put32(list, 1);
    list.push_back('s');
    list.insert(list.end(), 16, 0);
    Put32(list, n);
  }
  ParseScriptList(list);
  // Buckets all 0: every lookup scans from the first label.
  std::vector<uint8_t> ktl(12 + 1024, 0);
  ktl[8] = 2;
  const char* names[2] = {"a", "SYSTEM_START"};
  for (uint32_t i = 0; i < 2; ++i) {
    size_t n = strlen(names[i]);
    ktl.push_back(static_cast<uint8_t>(n));
    ktl.insert(ktl.end(), names[i], names[i] + n);
    Put32(ktl, MurmurHash2(names[i], n));
    Put32(ktl, i);
    ktl.push_back(static_cast<uint8_t>(i));
    ktl.push_back(0);
    ktl.push_back(0);
    ktl.push_back(0);
  }
  ParseLabels(ktl);
  AllocVariableTable(1100);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = false;
  if (!ready) {
    g_platform.messageBox = NoBox;
    InitEngineCore();
    ready = true;
  }
  g_quit.store(0);
  g_errorDialogShown = 1;  // format reports, never show them
  if (size < 1) return 0;
  std::span<const uint8_t> body(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      ParseCommandTable(body);
      break;
    case 1:
      ParseVariableTable(body);
      break;
    case 2:
      ParseScriptList(body);
      break;
    case 3:
      LoadFixedTables();
      ParseVariableDefs(body);
      InitVariablesFromDefs(-1);
      InitVariablesFromDefs(0);
      break;
    case 4:
      LoadFixedTables();
      ParseLabels(body);
      if (g_labelCount) FindLabel(g_labels[0]->name, static_cast<int32_t>(strlen(g_labels[0]->name)));
      FindLabel("SYSTEM_START", 12);
      break;
    case 5: {
      LoadFixedTables();
      std::vector<uint8_t> copy(body.begin(), body.end());
      char name[] = "ktbin\\ktt00000.kbc";
      RegisteredFile file{name, static_cast<uint32_t>(copy.size()), copy.data()};
      g_registeredFiles = &file;
      g_registeredFileCount = 1;
      LoadScriptFile(0);
      g_registeredFiles = nullptr;
      g_registeredFileCount = 0;
      break;
    }
  }
  FreeCompiledData();
  FreeVariableTable();
  return 0;
}
