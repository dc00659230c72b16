#include "core/oom.h"

#include <cstdio>
#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>

#include "core/errors.h"
#include "core/globals.h"
#include "platform/messages.h"

namespace {

constexpr uint32_t kErrNoMemory = 100010;
constexpr uint32_t kErrNoMemoryForFile = 104030;

// What no report could say: the run still ends as failed.
void EndAsFailed() noexcept {
  g_fatalErrorReported.store(1);
  g_quit.store(1);
  WakeOutsideWait();
}

}  // namespace

void ReportOutOfMemory(const char* fileName, bool script) noexcept {
  try {
    if (fileName) {
      if (script) {
        ReportScriptErrorF(kErrNoMemoryForFile, 1, fileName);
      } else {
        ReportErrorF(kErrNoMemoryForFile, 1, fileName);
      }
    } else {
      ReportErrorArgs(kErrNoMemory, 1, script, {});
    }
  } catch (...) {
    fputs("kestrel: out of memory\n", stderr);
    EndAsFailed();
  }
}

void ReportContainedException(const char* fileName, bool script) noexcept {
  try {
    throw;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  } catch (const std::exception& e) {
    // No allocation failure (a thread or lock the system refused, or worse):
    // its own words go to the debug log beside the report.
    try {
      char line[512];
      snprintf(line, sizeof line, "exception: %s", e.what());
      LogErrorReport(line);
    } catch (...) {
    }
  } catch (...) {
  }
  ReportOutOfMemory(fileName, script);
}
