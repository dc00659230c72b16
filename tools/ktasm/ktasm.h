// ktasm: assembles the text form of a game (.kas) into the compiled files of
// the ktbin folder, and disassembles them back. Used by the `ktasm` command,
// the compiler stand-in and the tests (in process).
//
// The text form is described in tools/ktasm/README.md.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/scramble.h"

namespace ktasm {

struct Source {
  std::string name;  // shown in diagnostics; the default script file name
  std::string text;  // CP932 bytes
};

struct Diagnostic {
  std::string file;
  uint32_t line = 0;
  std::string message;
};

struct Options {
  uint32_t scriptKey = SCRIPT_KEY_VALUE;
  // Off: write what the source says even when the engine would refuse it
  // (malformed fixtures). The directive "option nocheck" does the same.
  bool check = true;
  // The sources are UTF-8 text: each is converted to CP932 (the engine's
  // text) before it is read; a line that does not convert is an error.
  bool utf8 = false;
};

// Compiled files by engine name ("ktbin\ktc.kbc", "ktbin\ktt00000.kbc", ...).
using FileSet = std::map<std::string, std::vector<uint8_t>>;

struct Result {
  FileSet files;
  std::vector<Diagnostic> errors;
  // What assembles but is most likely a mistake (a UTF-8 source read as
  // CP932); the files are written all the same.
  std::vector<Diagnostic> warnings;
  bool ok() const { return errors.empty(); }
  // "file(line): message" lines; the warnings' say "warning: " first.
  std::string ErrorText() const;
  std::string WarningText() const;
};

Result Assemble(const std::vector<Source>& sources, const Options& options = {});
Result AssembleText(std::string_view text, const Options& options = {}, std::string_view name = "test.kas");

// The built-in command-definition source (commands.ktd).
std::string_view DefaultCommandDefinitions();

// Disassembles compiled files into source text that assembles back to the
// same bytes (with the same key).
std::string DumpFiles(const FileSet& files, uint32_t scriptKey = SCRIPT_KEY_VALUE);

// Compiles one infix expression (variables written as $N) into expression
// byte code. exprType receives 1 (integer) or 2 (double arithmetic); isText
// whether the expression gives a text.
bool CompileExpression(std::string_view text, std::vector<uint8_t>& out, std::string& error,
                       uint8_t* exprType = nullptr, bool* isText = nullptr);

// The MurmurHash2 key of a label name.
uint32_t LabelKey(std::string_view name);

}  // namespace ktasm
