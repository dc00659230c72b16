/*
 * Replaces the platform services in g_platform with recorders while a FakePlatform lives. Time
 * comes from an atomic counter that only sleep and Advance move. Message boxes, dialogs, process
 * starts and error reports are appended to the object's vectors, and answers come from the fields
 * and queues the test fills. The fakes that read the object check g_fakePlatform first and give a
 * default when none is installed. The destructor restores the real services and resets the error
 * state.
 */
#include "support/test_platform.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/errors.h"
#include "core/globals.h"
#include "res/kte_dialog.h"

FakePlatform* g_fakePlatform = nullptr;

namespace {

std::atomic<uint32_t> g_fakeNow{0};

uint32_t FakeTime() { return g_fakeNow.load(); }
// Sleeping returns at once and only moves the clock, so timed waits end immediately in fake time.
void FakeSleep(uint32_t ms) { g_fakeNow.fetch_add(ms); }

int32_t FakeBox(const char* caption, const char* text, uint32_t flags) {
  if (!g_fakePlatform) return MB_RESULT_OK;
  std::lock_guard<std::mutex> guard(g_fakePlatform->recordLock);
  g_fakePlatform->boxes.push_back({caption ? caption : "<null>", text ? text : "", flags});
  // The callback runs while recordLock is held. A box shown from inside it on the same thread
  // would block on the non-recursive mutex.
  if (g_fakePlatform->onBox) g_fakePlatform->onBox();
  return g_fakePlatform->nextBoxResult;
}

int32_t FakeInputDialog(const InputDialogRequest& r, std::string* answer) {
  if (!g_fakePlatform) return -1;
  std::lock_guard<std::mutex> guard(g_fakePlatform->recordLock);
  g_fakePlatform->asks.push_back({"input", r.caption ? r.caption : "<null>", r.message ? r.message : "<null>",
                                  r.initial ? r.initial : "<null>", r.limit, std::this_thread::get_id(), ""});
  // An empty queue answers -1 and leaves *answer alone. Otherwise the text is copied whatever the
  // result, unlike FakeAnswer.
  if (g_fakePlatform->askAnswers.empty()) return -1;
  const AskAnswer a = g_fakePlatform->askAnswers.front();
  g_fakePlatform->askAnswers.pop_front();
  *answer = a.text;
  return a.result;
}

// Records a dialog and answers from the queue (an answer other than OK
// leaves *answer alone).
int32_t FakeAnswer(RecordedAsk ask, std::string* answer) {
  if (!g_fakePlatform) return -1;
  std::lock_guard<std::mutex> guard(g_fakePlatform->recordLock);
  ask.thread = std::this_thread::get_id();
  g_fakePlatform->asks.push_back(std::move(ask));
  if (g_fakePlatform->askAnswers.empty()) return -1;
  const AskAnswer a = g_fakePlatform->askAnswers.front();
  g_fakePlatform->askAnswers.pop_front();
  // Only a result of 1 hands back the text.
  if (a.result == 1) *answer = a.text;
  return a.result;
}

const char* Or(const char* s) { return s ? s : "<null>"; }

int32_t FakeTextEdit(const TextEditRequest& r, std::string* answer) {
  // Edit dialogs have no message, so that field is recorded empty.
  return FakeAnswer({"edit", Or(r.caption), "", Or(r.initial), r.limit, {}, ""}, answer);
}

int32_t FakeSaveChooser(const ChooserRequest& r, std::string* path) {
  // For example, the name "Text" and the pattern "*.txt" record the filter "Text|*.txt".
  const std::string filter = std::string(Or(r.filterName)) + "|" + Or(r.pattern);
  return FakeAnswer({"save", Or(r.title), Or(r.label), Or(r.start), 0, {}, filter}, path);
}

int32_t FakeFolderChooser(const ChooserRequest& r, std::string* path) {
  return FakeAnswer({"folder", Or(r.title), Or(r.label), Or(r.start), 0, {}, ""}, path);
}

int32_t FakeStart(const char* const* argv, const char*, int32_t* pid) {
  if (g_fakePlatform) {
    std::lock_guard<std::mutex> guard(g_fakePlatform->recordLock);
    std::vector<std::string> args;
    for (const char* const* a = argv; a && *a; ++a) args.emplace_back(*a);
    g_fakePlatform->processes.push_back(std::move(args));
    if (g_fakePlatform->startResult == 0) {
      // A started process gets a fixed pid, and the pointer may be null.
      if (pid) *pid = 4242;
      return 0;
    }
  }
  // Every failing path, including having no fake installed, sets errno to ENOENT and returns -1.
  errno = ENOENT;
  return -1;
}

int32_t FakeErrorDialog(const ErrorDialogRequest* r) {
  if (!g_fakePlatform) return IDC_KTE_EXIT;
  std::lock_guard<std::mutex> guard(g_fakePlatform->recordLock);
  g_fakePlatform->dialogs.push_back({r->title ? r->title : "<null>", r->text ? r->text : "",
                                     r->scriptFile ? r->scriptFile : "<null>", r->scriptLine, r->editButton});
  // Results are matched by how many dialogs have been shown: the third dialog takes
  // dialogResults[2]. With only two results, it gets IDC_KTE_EXIT.
  size_t shown = g_fakePlatform->dialogs.size();
  if (shown <= g_fakePlatform->dialogResults.size()) return g_fakePlatform->dialogResults[shown - 1];
  return IDC_KTE_EXIT;
}

bool FakeTextEditor(char* out, size_t cap) {
  // The path must fit with its terminator, so "editor" needs cap of at least 7.
  if (!g_fakePlatform || g_fakePlatform->textEditor.empty() || g_fakePlatform->textEditor.size() + 1 > cap) {
    return false;
  }
  memcpy(out, g_fakePlatform->textEditor.c_str(), g_fakePlatform->textEditor.size() + 1);
  return true;
}

void FakeLocalTime(PlatformLocalTime* out) {
  *out = g_fakePlatform ? g_fakePlatform->localTime : PlatformLocalTime{};
}

bool FakeClipboardPut(const char* utf8) {
  if (!g_fakePlatform) return false;
  g_fakePlatform->clipboard = utf8;
  // Putting an empty string leaves the clipboard without text, so a later get fails.
  g_fakePlatform->clipboardHasText = *utf8 != 0;
  return true;
}

bool FakeClipboardGet(std::string* utf8) {
  if (!g_fakePlatform || !g_fakePlatform->clipboardHasText) return false;
  *utf8 = g_fakePlatform->clipboard;
  return true;
}

void FakeCursor(int32_t* x, int32_t* y) {
  *x = g_fakePlatform ? g_fakePlatform->cursorX : 960;
  *y = g_fakePlatform ? g_fakePlatform->cursorY : 540;
}

void FakeDesktop(int32_t* w, int32_t* h) {
  *w = 1920;
  *h = 1080;
}

void RecordError(uint32_t number, uint8_t fatal, const char* message) {
  if (g_fakePlatform) g_fakePlatform->errors.push_back({number, fatal, message ? message : ""});
}

}  // namespace

FakePlatform::FakePlatform(uint32_t start) {
  g_fakeNow.store(start);
  g_platform.timeGetTime = FakeTime;
  g_platform.sleep = FakeSleep;
  g_platform.messageBox = FakeBox;
  g_platform.startProcess = FakeStart;
  g_platform.desktopSize = FakeDesktop;
  g_platform.cursorPosition = FakeCursor;
  g_platform.errorDialog = FakeErrorDialog;
  g_platform.textEditor = FakeTextEditor;
  g_platform.localTime = FakeLocalTime;
  g_platform.clipboardPut = FakeClipboardPut;
  g_platform.clipboardGet = FakeClipboardGet;
  g_platform.inputDialog = FakeInputDialog;
  g_platform.textEditDialog = FakeTextEdit;
  g_platform.saveChooser = FakeSaveChooser;
  g_platform.folderChooser = FakeFolderChooser;
  g_fakePlatform = this;
  g_errorObserver = RecordError;
  // Resetting on both ends keeps once-per-run error flags from leaking between tests.
  ResetErrorState();
}

FakePlatform::~FakePlatform() {
  g_fakePlatform = nullptr;
  g_errorObserver = nullptr;
  PlatformResetServices();
  ResetErrorState();
}

void FakePlatform::Advance(uint32_t ms) { g_fakeNow.fetch_add(ms); }

void ResetErrorState() {
  g_errorDialogShown = 0;
  g_errorFile = nullptr;
  g_errorLine = 1;
  g_debugLogFirstWrite = 1;
  g_fatalErrorReported.store(0);
  g_quit.store(0);
}

TempFolder::TempFolder() {
  std::string tmpl = std::filesystem::temp_directory_path().string() + "/kestrel-test-XXXXXX";
  // mkdtemp fills in the XXXXXX in place, which is why it gets the string's writable buffer.
  char* p = mkdtemp(tmpl.data());
  if (!p) abort();
  path = p;
}

TempFolder::~TempFolder() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path, ec);
}

namespace {

// Writes the bytes as they are: no copy, which for the tens of megabytes of
// a sanitizer build's program (copied byte by byte in an unoptimised
// build) cost seconds a file.
std::string WriteBelow(const std::string& folder, const std::string& relative, const char* bytes, size_t size) {
  std::filesystem::path full = std::filesystem::path(folder) / relative;
  // Creates any folders the relative path names, so "a/b/c.txt" makes a/b first.
  std::filesystem::create_directories(full.parent_path());
  std::ofstream f(full, std::ios::binary);
  f.write(bytes, static_cast<std::streamsize>(size));
  return full.string();
}

}  // namespace

std::string TempFolder::Write(const std::string& relative, const std::string& bytes) const {
  return WriteBelow(path, relative, bytes.data(), bytes.size());
}

std::string TempFolder::Write(const std::string& relative, const std::vector<uint8_t>& bytes) const {
  return WriteBelow(path, relative, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string ReadRealFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

std::string Numbered(std::string_view prefix, int64_t n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}
