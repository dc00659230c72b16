/*
 * Builds a runnable game for command tests. The given variable declarations and body go into one
 * script under SYSTEM_START, which is assembled, registered as a game together with any extra
 * files, and then started as the system task. Tests advance it with Frames and read variables and
 * recorded errors through the accessors.
 */
#include "cmd_game.h"

#include "app/startup.h"
#include "core/globals.h"
#include "script/loader.h"
#include "script/messagetext.h"
#include "script/runner.h"
#include "script/variables.h"
#include "tools/ktasm/ktasm.h"

CmdGame::CmdGame(const std::string& vars, const std::string& body, const std::map<std::string, std::string>& extra) {
  std::string source = vars + "\nscript 0 \"main.kas\"\nlabel SYSTEM_START\n" + body + "\n";
  for (int i = 0; i < 8; ++i) source += "  page 0\n";
  ktasm::Result r = ktasm::AssembleText(source, {}, "main.kas");
  assembleErrors = r.ErrorText();
  // On an assembly failure the engine is never initialised or started; assembleErrors holds the
  // text that tests print.
  if (!r.ok()) return;
  // Extra files are added after assembly and replace any assembled file with the same name.
  for (const auto& [name, bytes] : extra) r.files[name] = std::vector<uint8_t>(bytes.begin(), bytes.end());
  InitEngineCore();
  game = std::make_unique<RegisteredGame>(r.files);
  started = StartSystemTask() == 0;
}

CmdGame::~CmdGame() {
  game.reset();
  FreeMessageText();
}

void CmdGame::Frames(int n, uint32_t stepMs) {
  // Each frame runs the task passes, then advances the fake clock by stepMs; the loop stops early
  // once g_quit is set.
  for (int i = 0; i < n && !g_quit.load(); ++i) {
    RunTaskPasses();
    fake.Advance(stepMs);
  }
}

int64_t CmdGame::Int(uint32_t var, int64_t element) const { return GetVarElementInt(var, element); }
double CmdGame::Float(uint32_t var, int64_t element) const { return GetVarElementDouble(var, element); }
std::string CmdGame::Text(uint32_t var, int64_t element) const {
  const char* t = GetVarElementString(var, element);
  // A null text becomes "<null>", because building a std::string from a null pointer is undefined.
  return t ? t : "<null>";
}

bool CmdGame::HasError(uint32_t number) const {
  for (const RecordedError& e : fake.errors)
    if (e.number == number) return true;
  return false;
}

std::string CmdGame::Errors() const {
  std::string s;
  for (const RecordedError& e : fake.errors) s += std::to_string(e.number) + " ";
  return s;
}
