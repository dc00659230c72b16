// Reading the text form: sources line by line, a first pass for the
// variable names, then directives and statements; the public entry points.
#include "core/hash.h"
#include "platform/text.h"
#include "tools/ktasm/ktasm_internal.h"

namespace ktasm {

// Text of the built-in command definitions, one definition per line. DefaultCommandDefinitions
// hands it to InitProgram as a string_view, which ends at the first NUL.
extern const char kCommandDefinitions[];  // generated from commands.ktd

namespace {

// Sets the defaults that directives may later override. Each line of the built-in definitions goes
// into p.commands, and a bad line is reported against commands.ktd. The 37 errno texts are loaded,
// the key map is set to identity, and the first three cfg slots are set to 640, 480 and 1.
// Assemble calls it before the name pass.
void InitProgram(Program& p, const Options& options) {
  p.options = options;
  std::string_view defs = DefaultCommandDefinitions();
  size_t line = 0;
  while (!defs.empty()) {
    size_t nl = defs.find('\n');
    std::string_view l = defs.substr(0, nl);
    // When the last line has no newline, find returns npos and the remaining text becomes empty,
    // which ends the loop.
    defs = nl == std::string_view::npos ? std::string_view{} : defs.substr(nl + 1);
    ++line;
    size_t first = l.find_first_not_of(" \t");
    // Blank and '#' lines are skipped but still counted, so an error names the real line of the
    // definitions text.
    if (first == std::string_view::npos || l[first] == '#') continue;
    std::string error;
    if (!ParseCommandLine(l, p.commands, error)) {
      p.file = "commands.ktd";
      p.line = static_cast<uint32_t>(line);
      Error(p, error);
    }
  }
  // These are all 37 default texts, one for each errno number from 0 to 36. The errno directive
  // replaces single entries.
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
      // Only lines whose first token is var or alias are read in this pass. Malformed ones are
      // skipped silently here, and the main pass reports them through Directive.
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
        // Type codes are 1 int, 2 float and 3 text, and any other word counts as int. For example,
        // "alias hp $5 float" gives varNames["hp"] = {5, 2}.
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
      // Every "as NAME" on the line adds a name for the same variable. The extra Next skips the
      // name itself.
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

// Whether the text is UTF-8 throughout (no overlong forms, no surrogates).
bool IsUtf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<uint8_t>(s[i]);
    // The sequence length comes from the lead byte: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx
    // gives 3 and 11110xxx gives 4. A continuation byte or a byte from F8 up gives 0, which fails.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) {
      const auto t = static_cast<uint8_t>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = cp << 6 | (t & 0x3F);
    }
    // Each length has a smallest code point, and this rejects overlong forms. For example, C0 80
    // decodes to 0, which is below 0x80, so the text fails.
    static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n;
  }
  return true;
}

// The number (from 1) of the first line holding a byte above 0x7F; 0 when
// the text is ASCII.
uint32_t FirstNonAsciiLine(std::string_view s) {
  uint32_t line = 1;
  for (char c : s) {
    if (c == '\n') ++line;
    if (static_cast<uint8_t>(c) > 0x7F) return line;
  }
  return 0;
}

// The source as the assembler reads it: CP932. A UTF-8 source is converted
// when the options say so (a line that does not convert is an error);
// otherwise one that holds non-ASCII text and is valid UTF-8 is read as it
// is, with a warning: its Japanese text would show as other characters.
Source PrepareSource(const Source& src, const Options& options, std::vector<Diagnostic>& errors,
                     std::vector<Diagnostic>& warnings) {
  // Without the utf8 option the source is returned unchanged. The warning is added only when there
  // is a non-ASCII byte and the whole text is valid UTF-8, and it names the line of the first such
  // byte.
  if (!options.utf8) {
    const uint32_t line = FirstNonAsciiLine(src.text);
    if (line && IsUtf8(src.text)) {
      warnings.push_back({src.name, line,
                          "the source is UTF-8 text with non-ASCII characters, read as CP932 (Shift-JIS): "
                          "save it as CP932, or assemble it with --utf8"});
    }
    return src;
  }
  Source out{src.name, {}};
  std::string_view text = src.text;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // a byte-order mark
  // Conversion goes line by line so each error names its line. It carries on after a failed line,
  // so every bad line is reported, and Assemble then stops before parsing.
  for (uint32_t line = 1; !text.empty(); ++line) {
    const size_t nl = text.find('\n');
    std::string_view l = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    std::string converted;
    if (!IsUtf8(l) || !Utf8ToCp932(l, converted)) {
      errors.push_back({src.name, line,
                        IsUtf8(l) ? "a character here has no CP932 (Shift-JIS) form" : "this line is not UTF-8 text"});
    }
    out.text += converted;
    // A newline is put back only where the input had one, so a final line without a newline stays
    // without one.
    if (nl != std::string_view::npos) out.text += '\n';
  }
  return out;
}

}  // namespace

std::string_view DefaultCommandDefinitions() { return kCommandDefinitions; }

// The same name always gives the same key, but two different names can share a key.
uint32_t LabelKey(std::string_view name) { return MurmurHash2(name.data(), name.size()); }

// Gives one "file(line): message" line for each error, and an empty string when there are none.
std::string Result::ErrorText() const {
  std::string out;
  for (const Diagnostic& d : errors) out += d.file + "(" + std::to_string(d.line) + "): " + d.message + "\n";
  return out;
}

std::string Result::WarningText() const {
  std::string out;
  for (const Diagnostic& d : warnings) {
    out += d.file + "(" + std::to_string(d.line) + "): warning: " + d.message + "\n";
  }
  return out;
}

// Prepares every source first, and any encoding error stops the work before parsing. Then come the
// defaults, the name pass over all sources, and the line-by-line pass. The checks follow, and the
// output files are written only when no error was found.
Result Assemble(const std::vector<Source>& given, const Options& options) {
  Result r;
  std::vector<Source> sources;
  for (const Source& src : given) sources.push_back(PrepareSource(src, options, r.errors, r.warnings));
  if (!r.errors.empty()) return r;
  Program p;
  InitProgram(p, options);
  CollectNames(p, sources);
  for (const Source& src : sources) {
    p.file = src.name;
    // Numbering restarts for each file. It is incremented before each line, so the first line is
    // 1.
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
        // A new script closes the open one, so the statements that follow go to the new script.
        if (word == "script") CloseScript(p);
        // The lexer's error is added only if the directive reported nothing itself, so a line
        // never reports twice.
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
    // A script never continues into the next source file.
    CloseScript(p);
  }
  // This reads p.options, so an "option nocheck" directive in any source turns these final checks
  // off.
  if (p.options.check && p.errors.empty()) {
    // Commands 0 to 120 must all be defined. Only the first missing one is reported.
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
  r.warnings.insert(r.warnings.end(), p.warnings.begin(), p.warnings.end());
  if (!p.errors.empty()) {
    r.errors = p.errors;
    return r;
  }
  // errors is copied again after writing, so failures raised by WriteProgramFiles are returned
  // too.
  WriteProgramFiles(p, r.files);
  r.errors = p.errors;
  return r;
}

Result AssembleText(std::string_view text, const Options& options, std::string_view name) {
  return Assemble({Source{std::string(name), std::string(text)}}, options);
}

}  // namespace ktasm
