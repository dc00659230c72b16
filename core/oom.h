// Allocation failures. An allocation the engine cannot get is reported as
// out of memory (fatal, so the program ends through its normal shutdown);
// no exception of the standard library (std::bad_alloc, std::length_error,
// std::system_error) ends the program. The task runner's turns, the frame
// loop and every engine thread run contained: what escapes them is reported
// here, and the thread goes on to its own end (answering what waits on it).
#pragma once

#include <utility>

// Reports that memory could not be had: 104030 with the file's name when one
// is given, else 100010; fatal, with the script location in front when
// `script` is set. Safe from any thread; an exception while reporting still
// leaves the quit flag and the failed run's status set.
void ReportOutOfMemory(const char* fileName = nullptr, bool script = false) noexcept;

// What RunContained caught: reported, with the exception's own text in the
// debug log when it was no allocation failure.
void ReportContainedException(const char* fileName, bool script) noexcept;

// Runs `body`; an exception that escapes it is reported as out of memory
// (with the file's name) and gives false.
template <typename Body>
bool RunContained(Body&& body, const char* fileName = nullptr, bool script = false) noexcept {
  try {
    std::forward<Body>(body)();
    return true;
  } catch (...) {
    ReportContainedException(fileName, script);
    return false;
  }
}
