#include "game.h"

#include <cstdlib>
#include <cstring>

#include "engine/errors.h"
#include "engine/fileaccess.h"
#include "engine/globals.h"
#include "script/loader.h"
#include "script/variables.h"

const char kGameHeader[] =
    "var 1 int global dims 5\n"
    "var 48 int global\n"
    "var 53 int global dims 17\n"
    "var 54 float global dims 17\n"
    "var 55 text global dims 17\n"
    "var 57 int global dims 17\n"
    "var 60 int global dims 17\n"
    "var 61 float global dims 17\n"
    "var 62 text global dims 17\n"
    "var 67 int global dims 17\n"
    "var 110 int global\n";

uint32_t LineOf(const std::string& text, const std::string& marker) {
  size_t at = text.find(marker);
  if (at == std::string::npos) return 0;
  uint32_t line = 1;
  for (size_t i = 0; i < at; ++i) line += text[i] == '\n';
  return line;
}

Game::Game() {
  system = tree.AddTask("SYSTEM", 0, nullptr);
  static_cast<TaskRecord*>(system->data)->systemFlag = 1;
  g_scriptPassCounter = 0;
}

Game::~Game() {
  FreeCompiledData();
  g_registeredFiles = nullptr;
  g_registeredFileCount = 0;
}

bool Game::Load(const std::string& text) {
  ktasm::Result r = ktasm::AssembleText(text, {}, "game.kas");
  if (!r.ok()) {
    error = r.ErrorText();
    return false;
  }
  files = std::move(r.files);
  for (auto& [name, bytes] : files) names.push_back(name);
  for (size_t i = 0; i < names.size(); ++i) {
    std::vector<uint8_t>& bytes = files[names[i]];
    registered.push_back({names[i].data(), static_cast<uint32_t>(bytes.size()), bytes.data()});
  }
  g_registeredFiles = registered.data();
  g_registeredFileCount = static_cast<int32_t>(registered.size());
  if (StartSystemTask() != 0) {
    error = "the engine refused the compiled data";
    return false;
  }
  InstallRunnerHooks();
  return true;
}

void Game::Frames(int n, uint32_t stepMs) {
  for (int i = 0; i < n && !g_quit.load(); ++i) {
    RunTaskPasses();
    fake.Advance(stepMs);
  }
}

int64_t Game::Int(uint32_t var, int64_t element) const { return GetVarElementInt(var, element); }
double Game::Float(uint32_t var, int64_t element) const { return GetVarElementDouble(var, element); }
std::string Game::Text(uint32_t var, int64_t element) const {
  const char* t = GetVarElementString(var, element);
  return t ? t : "";
}
TreeNode* Game::Task(const char* path) const { return FindTreeNode(g_taskRoot, path, 0); }
