// ktasm: assembles .kas sources into a ktbin folder, or disassembles one.
//
//   ktasm [--key 0xNNNNNNNN] [--no-check] [--utf8] SOURCE.kas ... -o OUT/ktbin
//   ktasm --dump [--key 0xNNNNNNNN] KTBIN_FOLDER_OR_FILES ...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "tools/ktasm/ktasm.h"

namespace fs = std::filesystem;

namespace {

// Bad usage returns exit status 2, which keeps it apart from status 1 for read, write and assembly
// failures.
int Usage() {
  fprintf(stderr,
          "usage: ktasm [--key VALUE] [--no-check] [--utf8] SOURCE.kas ... -o KTBIN_FOLDER\n"
          "       ktasm --dump [--key VALUE] KTBIN_FOLDER | FILE.kbc ...\n");
  return 2;
}

// The whole file is read in binary, so CP932 bytes and CR characters pass through unchanged. It
// returns false only when the file cannot be opened.
bool ReadFile(const fs::path& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  ktasm::Options options;
  bool dump = false;
  std::string outDir;
  std::vector<std::string> inputs;
  // Options may appear anywhere among the inputs. "--key" or "-o" given as the last argument fails
  // the `i + 1 < argc` test and then reaches the '-' branch as a usage error.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--dump") {
      dump = true;
    } else if (a == "--no-check") {
      options.check = false;
    } else if (a == "--utf8") {
      options.utf8 = true;
    } else if (a == "--key" && i + 1 < argc) {
      // With base 0, strtoul accepts 0x hex, octal with a leading 0, or decimal. A value that
      // cannot be parsed gives 0.
      options.scriptKey = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 0));
    } else if (a == "-o" && i + 1 < argc) {
      outDir = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return Usage();
    } else {
      inputs.push_back(a);
    }
  }
  if (inputs.empty()) return Usage();

  if (dump) {
    ktasm::FileSet files;
    for (const std::string& in : inputs) {
      std::vector<fs::path> paths;
      // A directory expands one level to its entries and is not walked recursively.
      if (fs::is_directory(in)) {
        for (const auto& e : fs::directory_iterator(in)) paths.push_back(e.path());
      } else {
        paths.push_back(in);
      }
      for (const fs::path& p : paths) {
        std::string bytes;
        if (!ReadFile(p, bytes)) {
          fprintf(stderr, "ktasm: cannot read %s\n", p.c_str());
          return 1;
        }
        std::string name = p.filename().string();
        // Names are lowercased and keyed as "ktbin\\name", the form in which DumpFiles is given
        // them.
        for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        files["ktbin\\" + name] = std::vector<uint8_t>(bytes.begin(), bytes.end());
      }
    }
    fputs(ktasm::DumpFiles(files, options.scriptKey).c_str(), stdout);
    return 0;
  }

  if (outDir.empty()) return Usage();
  std::vector<ktasm::Source> sources;
  for (const std::string& in : inputs) {
    ktasm::Source s;
    // Only the file name, without its folders, is kept as the source name.
    s.name = fs::path(in).filename().string();
    if (!ReadFile(in, s.text)) {
      fprintf(stderr, "ktasm: cannot read %s\n", in.c_str());
      return 1;
    }
    sources.push_back(std::move(s));
  }
  ktasm::Result r = ktasm::Assemble(sources, options);
  // Warnings are printed even when assembly fails. On failure the errors follow and no file is
  // written.
  fputs(r.WarningText().c_str(), stderr);
  if (!r.ok()) {
    fputs(r.ErrorText().c_str(), stderr);
    return 1;
  }
  std::error_code ec;
  // Errors are discarded into ec; a folder that cannot be created shows up as a write failure
  // below.
  fs::create_directories(outDir, ec);
  for (const auto& [name, bytes] : r.files) {
    // Only the part after the last backslash is kept. With no backslash, rfind gives npos, and
    // npos + 1 wraps to 0, so the whole name is used.
    std::string leaf = name.substr(name.rfind('\\') + 1);
    std::ofstream out(fs::path(outDir) / leaf, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      fprintf(stderr, "ktasm: cannot write %s\n", (fs::path(outDir) / leaf).c_str());
      return 1;
    }
  }
  return 0;
}
