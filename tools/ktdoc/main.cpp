// ktdoc: writes the command reference.
//
//   ktdoc COMMANDS.ktd DESCRIPTIONS OUT.md
//
// Every command or named argument of the definitions without a description
// is named on stderr, and the status is 1 (the reference is written all the
// same); the repository's reference is made with
//   build/bin/ktdoc tools/ktasm/commands.ktd tools/ktasm/commands.desc docs/commands.md
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/ktdoc/commanddoc.h"

namespace {

bool ReadFile(const char* path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: ktdoc COMMANDS.ktd DESCRIPTIONS OUT.md\n");
    return 2;
  }
  std::string definitions, descriptions;
  if (!ReadFile(argv[1], definitions) || !ReadFile(argv[2], descriptions)) {
    fprintf(stderr, "ktdoc: cannot read %s or %s\n", argv[1], argv[2]);
    return 2;
  }
  std::vector<std::string> problems;
  const std::string reference = ktdoc::BuildCommandReference(definitions, descriptions, problems);
  std::ofstream out(argv[3], std::ios::binary | std::ios::trunc);
  out << reference;
  if (!out) {
    fprintf(stderr, "ktdoc: cannot write %s\n", argv[3]);
    return 2;
  }
  for (const std::string& p : problems) fprintf(stderr, "ktdoc: %s\n", p.c_str());
  return problems.empty() ? 0 : 1;
}
