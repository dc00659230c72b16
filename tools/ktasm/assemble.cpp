// Reading the text form: sources line by line, a first pass for the
// variable names, then directives and statements; the public entry points.
#include "core/hash.h"
#include "tools/ktasm/ktasm_internal.h"

namespace ktasm {

extern const char kCommandDefinitions[];  // generated from commands.ktd

namespace {

void InitProgram(Program& p, const Options& options) {
  p.options = options;
  std::string_view defs = DefaultCommandDefinitions();
  size_t line = 0;
  while (!defs.empty()) {
    size_t nl = defs.find('\n');
    std::string_view l = defs.substr(0, nl);
    defs = nl == std::string_view::npos ? std::string_view{} : defs.substr(nl + 1);
    ++line;
    size_t first = l.find_first_not_of(" \t");
    if (first == std::string_view::npos || l[first] == '#') continue;
    std::string error;
    if (!ParseCommandLine(l, p.commands, error)) {
      p.file = "commands.ktd";
      p.line = static_cast<uint32_t>(line);
      Error(p, error);
    }
  }
  p.errnoTexts.assign(kErrnoTexts, kErrnoTexts + 37);
  for (int i = 0; i < 256; ++i) p.keyMap[i] = static_cast<uint8_t>(i);
  p.cfg[0] = 640;
  p.cfg[1] = 480;
  p.cfg[2] = 1;
}

// First pass: names declared by "var ... as NAME" and "alias", so that a
// script may use a name declared in a later file.
void CollectNames(Program& p, const std::vector<Source>& sources) {
  for (const Source& src : sources) {
    std::string_view text = src.text;
    while (!text.empty()) {
      size_t nl = text.find('\n');
      std::string_view l = text.substr(0, nl);
      text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
      Lexer lx(l);
      if (!lx.IsWord("var") && !lx.IsWord("alias")) continue;
      bool alias = lx.IsWord("alias");
      lx.Next();
      if (alias) {
        if (lx.cur.kind != Tok::Ident) continue;
        std::string name = lx.cur.text;
        lx.Next();
        if (lx.cur.kind != Tok::Var) continue;
        uint32_t n = static_cast<uint32_t>(lx.cur.i);
        lx.Next();
        uint8_t type = lx.IsWord("float") ? 2 : lx.IsWord("text") ? 3 : 1;
        p.varNames[name] = {n, type};
        p.varTypes[n] = type;
        continue;
      }
      uint32_t n;
      if (lx.cur.kind == Tok::Var || lx.cur.kind == Tok::Int) {
        n = static_cast<uint32_t>(lx.cur.i);
      } else {
        continue;
      }
      lx.Next();
      uint8_t type = lx.IsWord("float") ? 2 : lx.IsWord("text") ? 3 : 1;
      p.varTypes[n] = type;
      while (lx.More()) {
        if (lx.IsWord("as")) {
          lx.Next();
          if (lx.cur.kind == Tok::Ident) p.varNames[lx.cur.text] = {n, type};
        }
        lx.Next();
      }
    }
  }
}

}  // namespace

std::string_view DefaultCommandDefinitions() { return kCommandDefinitions; }

uint32_t LabelKey(std::string_view name) { return MurmurHash2(name.data(), name.size()); }

std::string Result::ErrorText() const {
  std::string out;
  for (const Diagnostic& d : errors) out += d.file + "(" + std::to_string(d.line) + "): " + d.message + "\n";
  return out;
}

Result Assemble(const std::vector<Source>& sources, const Options& options) {
  Program p;
  InitProgram(p, options);
  CollectNames(p, sources);
  for (const Source& src : sources) {
    p.file = src.name;
    p.line = 0;
    std::string_view text = src.text;
    while (!text.empty()) {
      size_t nl = text.find('\n');
      std::string_view l = text.substr(0, nl);
      text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
      ++p.line;
      Lexer lx(l);
      if (!lx.error.empty()) {
        Error(p, lx.error);
        continue;
      }
      if (lx.AtEnd()) continue;
      if (lx.cur.kind == Tok::Ident && IsDirective(lx.cur.text)) {
        std::string word = lx.cur.text;
        lx.Next();
        if (word == "script") CloseScript(p);
        size_t before = p.errors.size();
        Directive(p, lx, word);
        if (p.errors.size() == before && !lx.error.empty()) Error(p, lx.error);
        continue;
      }
      if (!p.current) {
        Error(p, "statement outside a script (start one with 'script N')");
        continue;
      }
      size_t before = p.errors.size();
      Statement(p, lx);
      if (p.errors.size() == before && !lx.error.empty()) Error(p, lx.error);
    }
    CloseScript(p);
  }
  Result r;
  if (p.options.check && p.errors.empty()) {
    if (p.commands.size() < 121) {
      p.file = "commands";
      p.line = 0;
      Error(p, "command definitions must cover numbers 0 to 120");
    }
    for (size_t i = 0; i < p.commands.size() && i < 121; ++i) {
      if (!p.commands[i].defined) {
        Error(p, "command " + std::to_string(i) + " has no definition");
        break;
      }
    }
    CheckProgram(p);
  }
  if (!p.errors.empty()) {
    r.errors = p.errors;
    return r;
  }
  WriteProgramFiles(p, r.files);
  r.errors = p.errors;
  return r;
}

Result AssembleText(std::string_view text, const Options& options, std::string_view name) {
  return Assemble({Source{std::string(name), std::string(text)}}, options);
}

}  // namespace ktasm
