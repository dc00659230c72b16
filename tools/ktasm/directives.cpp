// Directives (anywhere in a source): variables and names, configuration,
// error texts, command definitions, script starts and the raw-mode patches.
#include <algorithm>
#include <cstring>
#include <set>

#include "platform/text.h"
#include "tools/ktasm/ktasm_internal.h"

namespace ktasm {

// Maps each config key to its slot in p.cfg; for example, "config height=600" sets cfg[1] = 600.
// Slots 3 to 5 have no key here.
const CfgField kCfgFields[11] = {{"width", 0},     {"height", 1},    {"show", 2},      {"threaded", 6},
                               {"debug", 7},     {"sound", 8},     {"resizable", 9}, {"framed", 10},
                               {"unused60", 11}, {"diskfirstdev", 12}, {"diskfirstpacked", 13}};

const char* const kErrnoTexts[37] = {
    "No error",          "Operation not permitted", "No such file or directory", "No such process",
    "Interrupted function call", "Input/output error", "No such device or address", "Arg list too long",
    "Exec format error", "Bad file descriptor",      "No child processes",          "Resource temporarily unavailable",
    "Not enough space",  "Permission denied",        "Bad address",                 "Unknown error",
    "Resource device",   "File exists",              "Improper link",               "No such device",
    "Not a directory",   "Is a directory",           "Invalid argument",            "Too many open files in system",
    "Too many open files", "Inappropriate I/O control operation", "Unknown error", "File too large",
    "No space left on device", "Invalid seek",       "Read-only file system",       "Too many links",
    "Broken pipe",       "Domain error",             "Result too large",            "Unknown error",
    "Resource deadlock avoided"};

// Parses "NUMBER NAME|- arg[count]:kind[:range] ..." into defs[number]. It replaces any earlier
// definition with that number, and a blank line succeeds with no change. On failure it returns
// false with error set and leaves defs unchanged. InitProgram and the command directive both use
// it.
bool ParseCommandLine(std::string_view line, std::vector<CmdDef>& defs, std::string& error) {
  Lexer lx(line);
  if (lx.AtEnd()) return true;
  if (lx.cur.kind != Tok::Int || lx.cur.i < 0 || lx.cur.i > 255) {
    error = "a command definition starts with its number (0 to 255)";
    return false;
  }
  size_t number = static_cast<size_t>(lx.cur.i);
  lx.Next();
  CmdDef def;
  def.defined = true;
  // A "-" in place of the name leaves the command unnamed.
  if (lx.Is("-")) {
    lx.Next();
  } else if (lx.cur.kind == Tok::Ident) {
    def.name = lx.cur.text;
    lx.Next();
  } else {
    error = "command name expected";
    return false;
  }
  while (lx.More()) {
    std::string name;
    if (lx.cur.kind == Tok::Ident) {
      name = lx.cur.text;
    } else if (!lx.Is("_")) {
      error = "argument name expected";
      return false;
    }
    lx.Next();
    int repeat = 0;
    if (lx.Accept("[")) {
      if (lx.cur.kind != Tok::Int || lx.cur.i < 1 || lx.cur.i > 255) {
        error = "bad repeat count";
        return false;
      }
      repeat = static_cast<int>(lx.cur.i);
      lx.Next();
      // A failed Expect ends the loop, and the lexer error it left is returned below.
      if (!lx.Expect("]")) break;
    }
    if (!lx.Expect(":")) break;
    if (lx.cur.kind != Tok::Ident || (lx.cur.text != "n" && lx.cur.text != "t" && lx.cur.text != "r")) {
      error = "argument kind n, t or r expected";
      return false;
    }
    // Kind codes are n = 0, t = 1 and r = 2. The range is 0 unless ":range" follows.
    uint8_t kind = lx.cur.text == "n" ? 0 : lx.cur.text == "t" ? 1 : 2;
    lx.Next();
    uint8_t range = 0;
    if (lx.Accept(":")) {
      if (lx.cur.kind != Tok::Int || lx.cur.i < 0 || lx.cur.i > 255) {
        error = "bad range kind";
        return false;
      }
      range = static_cast<uint8_t>(lx.cur.i);
      lx.Next();
    }
    // Clears the name whether "_" came as a word or as a symbol.
    if (name == "_") name.clear();
    if (repeat == 0) {
      def.args.push_back({name, kind, range});
    } else {
      // A repeat expands into numbered copies. For example, "x[3]:n" gives x1, x2 and x3, all of
      // kind n, and unnamed repeats stay unnamed.
      for (int k = 1; k <= repeat; ++k) def.args.push_back({name.empty() ? "" : name + std::to_string(k), kind, range});
    }
  }
  if (!lx.error.empty()) {
    error = lx.error;
    return false;
  }
  // The count is taken after expansion. Two arguments written as [200] each make 400, which fails.
  if (def.args.size() > 255) {
    error = "more than 255 arguments";
    return false;
  }
  // Slots between the old size and this number are filled with default-constructed CmdDefs.
  if (defs.size() <= number) defs.resize(number + 1);
  defs[number] = def;
  return true;
}

namespace {

// Scope codes are global 1, local 2 and keep 3. "local(N)" also stores the script number and
// consumes its own tokens, so it returns before the shared Next. A bare number is taken as the
// scope code as it stands.
bool ParseScope(Lexer& lx, VarDef& v) {
  if (lx.IsWord("global")) {
    v.scope = 1;
  } else if (lx.IsWord("keep")) {
    v.scope = 3;
  } else if (lx.IsWord("local")) {
    v.scope = 2;
    lx.Next();
    if (!lx.Expect("(")) return false;
    int64_t n;
    if (!ParseIntRange(lx, 0, 0xFFFF, n)) return false;
    v.script = static_cast<uint16_t>(n);
    return lx.Expect(")");
  } else if (lx.cur.kind == Tok::Int) {
    v.scope = static_cast<uint8_t>(lx.cur.i);
  } else {
    return lx.Fail("scope global, keep or local(N) expected");
  }
  lx.Next();
  return true;
}

// Reads "var $N|N type scope fields..." with the fields group=, dims, as NAME and init. The
// variable is appended to p.vars only if every part parses and, when checking is on, every check
// passes.
void VarDirective(Program& p, Lexer& lx) {
  VarDef v;
  v.file = p.file;
  v.line = p.line;
  int64_t n;
  if (lx.cur.kind == Tok::Var) {
    n = lx.cur.i;
    lx.Next();
  } else if (!ParseIntRange(lx, 0, 0xFFFF, n)) {
    return Error(p, lx.error);
  }
  v.number = static_cast<uint32_t>(n);
  if (lx.IsWord("int")) {
    v.type = 1;
  } else if (lx.IsWord("float")) {
    v.type = 2;
  } else if (lx.IsWord("text")) {
    v.type = 3;
  } else if (lx.cur.kind == Tok::Int && !p.options.check) {
    v.type = static_cast<uint8_t>(lx.cur.i);
  } else {
    return Error(p, "type int, float or text expected");
  }
  lx.Next();
  if (!ParseScope(lx, v)) return Error(p, lx.error);
  std::string alias;
  // The type is recorded before the fields are read, so a variable that fails later still keeps
  // its type in varTypes.
  p.varTypes[v.number] = v.type;
  bool initGiven = false;
  while (lx.More()) {
    if (lx.cur.kind != Tok::Ident) return Error(p, "unexpected '" + lx.cur.text + "'");
    std::string key = lx.cur.text;
    lx.Next();
    if (key == "group") {
      int64_t g;
      // A failed parse here leaves its message in lx.error, and that message is reported after the
      // loop.
      if (!lx.Expect("=") || !ParseIntRange(lx, 0, 255, g)) break;
      v.group = static_cast<uint8_t>(g);
    } else if (key == "dims") {
      // dims takes every integer that follows; for example, "dims 3 4" gives {3, 4}.
      while (lx.cur.kind == Tok::Int) {
        v.dims.push_back(static_cast<uint32_t>(lx.cur.i));
        lx.Next();
      }
    } else if (key == "as") {
      if (lx.cur.kind != Tok::Ident) return Error(p, "name expected after 'as'");
      alias = lx.cur.text;
      lx.Next();
      p.varNames[alias] = {v.number, v.type};
    } else if (key == "init") {
      initGiven = true;
      if (v.type == 3) {
        bool fl;
        if (!Expr(p, lx, v.initText, fl)) break;
      } else {
        // The minus is negated through uint64 so that the most negative value does not overflow.
        // "init -5" gives -5 and -5.0, while "init 2.7" gives 2.7 and, truncated, 2.
        bool neg = lx.Accept("-");
        if (lx.cur.kind == Tok::Int) {
          v.initInt = neg ? static_cast<int64_t>(0 - static_cast<uint64_t>(lx.cur.i)) : lx.cur.i;
          v.initFloat = static_cast<double>(v.initInt);
        } else if (lx.cur.kind == Tok::Float) {
          v.initFloat = neg ? -lx.cur.f : lx.cur.f;
          v.initInt = static_cast<int64_t>(v.initFloat);
        } else {
          return Error(p, "number expected after 'init'");
        }
        lx.Next();
      }
    } else {
      return Error(p, "unknown variable field '" + key + "'");
    }
  }
  if (!lx.error.empty()) return Error(p, lx.error);
  // A text variable with no init gets its initText from EmitText of an empty text.
  if (v.type == 3 && !initGiven) EmitText(v.initText, "");
  if (p.options.check) {
    if (v.dims.size() > 8) return Error(p, "at most 8 dimensions");
    // The product is checked after each factor, so the uint64 cannot overflow. For example, dims
    // 2000 2001 reach 4002000 and fail.
    uint64_t count = 1;
    for (uint32_t d : v.dims) {
      if (d < 1) return Error(p, "a dimension must be at least 1");
      count *= d;
      if (count > 4000000) return Error(p, "more than 4000000 elements");
    }
    if (v.group < 1 || v.group > 4) return Error(p, "group must be 1 to 4");
    if (v.initText.size() > 0xFFFF) return Error(p, "initial text too long");
  }
  p.vars.push_back(std::move(v));
}

// Reads key=value pairs. title takes a string, extorder and soundorder take integer lists, and
// every other key takes an integer stored through kCfgFields.
void ConfigDirective(Program& p, Lexer& lx) {
  while (lx.More()) {
    if (lx.cur.kind != Tok::Ident) return Error(p, "name=value expected");
    std::string key = lx.cur.text;
    lx.Next();
    if (!lx.Expect("=")) break;
    if (key == "title") {
      if (lx.cur.kind != Tok::String) return Error(p, "title \"...\" expected");
      p.title = lx.cur.text;
      lx.Next();
      continue;
    }
    if (key == "extorder" || key == "soundorder") {
      uint8_t* dst = key == "extorder" ? p.extOrder : p.soundOrder;
      size_t cap = key == "extorder" ? 8 : 4;
      // The list is zeroed first, so "soundorder=3,1" gives {3, 1, 0, 0}, and a fifth entry is an
      // error.
      memset(dst, 0, cap);
      for (size_t i = 0; lx.cur.kind == Tok::Int; ++i) {
        if (i >= cap) return Error(p, "too many entries in " + key);
        dst[i] = static_cast<uint8_t>(lx.cur.i);
        lx.Next();
        lx.Accept(",");
      }
      continue;
    }
    int64_t v;
    if (!ParseInt(lx, v)) break;
    bool found = false;
    for (const CfgField& f : kCfgFields) {
      if (key == f.name) {
        // The value is cut to 32 bits, so -1 is stored as 0xFFFFFFFF.
        p.cfg[f.index] = static_cast<uint32_t>(v);
        found = true;
      }
    }
    if (!found) return Error(p, "unknown config field '" + key + "'");
  }
  if (!lx.error.empty()) Error(p, lx.error);
}

// A name with no slash of either kind gets the "ktbin\" prefix, and all slashes become
// backslashes. For example, "data/a.kbc" becomes "data\a.kbc" and "a.kbc" becomes "ktbin\a.kbc".
// The result then goes through SjisAsciiLower.
std::string EngineName(std::string name) {
  if (name.find('\\') == std::string::npos && name.find('/') == std::string::npos) name = "ktbin\\" + name;
  std::replace(name.begin(), name.end(), '/', '\\');
  return SjisAsciiLower(name);
}

// The file name may be a string or dotted words, and it is normalised by EngineName. drop takes
// nothing, truncate takes an offset, rawfile takes hex bytes, and patch takes an offset and hex
// bytes. Patches are kept in source order.
void PatchDirective(Program& p, Lexer& lx, const std::string& word) {
  Patch pt;
  pt.srcFile = p.file;
  pt.line = p.line;
  if (lx.cur.kind != Tok::String && lx.cur.kind != Tok::Ident) return Error(p, "file name expected");
  pt.file = lx.cur.text;
  lx.Next();
  while (lx.Accept(".")) {  // ktt.kbc written without quotes
    if (lx.cur.kind != Tok::Ident) return Error(p, "file name expected");
    pt.file += "." + lx.cur.text;
    lx.Next();
  }
  pt.file = EngineName(pt.file);
  int64_t v = 0;
  if (word == "drop") {
    pt.kind = Patch::Drop;
  } else if (word == "truncate") {
    pt.kind = Patch::Truncate;
    if (!ParseIntRange(lx, 0, INT32_MAX, v)) return Error(p, lx.error);
    pt.offset = static_cast<uint64_t>(v);
  } else if (word == "rawfile") {
    pt.kind = Patch::RawFile;
    if (!HexBytes(lx, pt.bytes, "")) return Error(p, lx.error);
  } else {
    pt.kind = Patch::Bytes;
    if (!ParseIntRange(lx, 0, INT32_MAX, v)) return Error(p, lx.error);
    pt.offset = static_cast<uint64_t>(v);
    if (word == "patch32" || word == "patch16" || word == "patch8") {
      int64_t x;
      if (!ParseInt(lx, x)) return Error(p, lx.error);
      int n = word == "patch32" ? 4 : word == "patch16" ? 2 : 1;
      // Low byte first. "patch32 f 16 0x12345678" stores 78 56 34 12 at offset 16, and "patch16 f
      // 0 -1" stores FF FF.
      for (int i = 0; i < n; ++i) pt.bytes.push_back(static_cast<uint8_t>(static_cast<uint64_t>(x) >> (8 * i)));
    } else if (!HexBytes(lx, pt.bytes, "")) {
      return Error(p, lx.error);
    }
  }
  p.patches.push_back(std::move(pt));
}

}  // namespace

// Acts on a directive word that Assemble has already consumed. Every word in IsDirective has a
// branch here.
void Directive(Program& p, Lexer& lx, const std::string& word) {
  if (word == "var") return VarDirective(p, lx);
  if (word == "alias") {
    if (lx.cur.kind != Tok::Ident) return Error(p, "alias NAME $N [int|float|text] expected");
    std::string name = lx.cur.text;
    lx.Next();
    if (lx.cur.kind != Tok::Var) return Error(p, "$N expected");
    uint32_t n = static_cast<uint32_t>(lx.cur.i);
    lx.Next();
    uint8_t type = 1;
    if (lx.IsWord("float")) type = 2;
    if (lx.IsWord("text")) type = 3;
    // Consumes one token after $N, whether or not it is a type word.
    if (!lx.AtEnd()) lx.Next();
    p.varNames[name] = {n, type};
    p.varTypes[n] = type;
    return;
  }
  if (word == "ktt") {
    while (lx.More()) {
      std::string key;
      int64_t v;
      if (!ParseKeyInt(lx, key, v)) return Error(p, lx.error);
      if (key == "n") {
        p.kttN = static_cast<uint32_t>(v);
      } else if (key == "value") {
        p.kttValue = static_cast<uint32_t>(v);
      } else if (key == "version") {
        p.kttVersion = static_cast<uint32_t>(v);
      } else {
        return Error(p, "unknown ktt field '" + key + "'");
      }
    }
    return;
  }
  if (word == "config") return ConfigDirective(p, lx);
  if (word == "noconfig") {
    p.writeConfig = false;
    return;
  }
  if (word == "errtext") {
    int64_t n;
    if (!ParseIntRange(lx, 0, UINT32_MAX, n)) return Error(p, lx.error);
    if (lx.cur.kind != Tok::String) return Error(p, "text expected");
    // Every errtext is appended, so repeated numbers are all kept, in order.
    p.errTexts.push_back({static_cast<uint32_t>(n), lx.cur.text});
    return;
  }
  if (word == "errtexts") {
    if (!lx.IsWord("none")) return Error(p, "errtexts none expected");
    p.defaultErrTexts = false;
    return;
  }
  if (word == "errno") {
    int64_t n;
    if (!ParseIntRange(lx, 0, 36, n)) return Error(p, lx.error);
    if (lx.cur.kind != Tok::String) return Error(p, "text expected");
    p.errnoTexts[n] = lx.cur.text;
    return;
  }
  if (word == "keymap") {
    // "keymap identity" resets all 256 entries, while "keymap I V" sets only entry I.
    if (lx.IsWord("identity")) {
      for (int i = 0; i < 256; ++i) p.keyMap[i] = static_cast<uint8_t>(i);
      return;
    }
    int64_t i, v;
    if (!ParseIntRange(lx, 0, 255, i) || !ParseIntRange(lx, 0, 255, v)) return Error(p, lx.error);
    p.keyMap[i] = static_cast<uint8_t>(v);
    return;
  }
  if (word == "command") {
    std::string error;
    // Re-lexes the rest of the raw line from the current token, so the number after "command" is
    // the definition number.
    if (!ParseCommandLine(lx.s.substr(lx.TokenStart), p.commands, error)) Error(p, error);
    return;
  }
  if (word == "commands") {
    // "commands none" clears the built-in definitions too. Any other word is ignored.
    if (lx.IsWord("none")) p.commands.clear();
    return;
  }
  if (word == "key") {
    int64_t v;
    if (!ParseIntRange(lx, 0, UINT32_MAX, v)) return Error(p, lx.error);
    p.options.scriptKey = static_cast<uint32_t>(v);
    return;
  }
  if (word == "option") {
    if (lx.IsWord("nocheck")) {
      // Affects only what follows, including the final checks. Variables already read were
      // checked.
      p.options.check = false;
      return;
    }
    return Error(p, "unknown option");
  }
  if (word == "listentry") {
    int64_t n, info = 0;
    if (!ParseIntRange(lx, 0, UINT32_MAX, n)) return Error(p, lx.error);
    if (lx.cur.kind != Tok::String) return Error(p, "name expected");
    std::string name = lx.cur.text;
    lx.Next();
    std::string key;
    // An optional trailing key=value sets info, and the key's name is not looked at.
    if (!lx.AtEnd() && !ParseKeyInt(lx, key, info)) return Error(p, lx.error);
    p.listEntries.push_back({static_cast<uint32_t>(n), name, static_cast<uint32_t>(info)});
    return;
  }
  if (word == "rawlabel") {
    Label l;
    if (lx.cur.kind != Tok::Ident && lx.cur.kind != Tok::String) return Error(p, "label name expected");
    l.name = lx.cur.text;
    lx.Next();
    // Fields that are not given keep their Label defaults.
    while (lx.More()) {
      std::string key;
      int64_t v;
      if (!ParseKeyInt(lx, key, v)) return Error(p, lx.error);
      uint32_t u = static_cast<uint32_t>(v);
      if (key == "script") {
        l.script = u;
      } else if (key == "index") {
        l.instruction = u;
      } else if (key == "block") {
        l.blockDepth = u;
      } else if (key == "loop") {
        l.loopDepth = u;
      } else {
        return Error(p, "unknown label field '" + key + "'");
      }
    }
    l.file = p.file;
    l.line = p.line;
    p.labels.push_back(l);
    return;
  }
  if (word == "patch" || word == "patch8" || word == "patch16" || word == "patch32" || word == "truncate" ||
      word == "rawfile" || word == "drop") {
    return PatchDirective(p, lx, word);
  }
  // The name defaults to the current file name. Each script also adds a list entry with its
  // number, name and info.
  if (word == "script") {
    Script s;
    int64_t n;
    if (!ParseIntRange(lx, 0, 0xFFFF, n)) return Error(p, lx.error);
    s.number = static_cast<uint32_t>(n);
    s.name = p.file;
    if (lx.cur.kind == Tok::String) {
      s.name = lx.cur.text;
      lx.Next();
    }
    while (lx.More()) {
      std::string key;
      int64_t v;
      if (!ParseKeyInt(lx, key, v)) return Error(p, lx.error);
      if (key != "info") return Error(p, "unknown script field '" + key + "'");
      s.info = static_cast<uint32_t>(v);
    }
    for (const Script& o : p.scripts) {
      if (o.number == s.number && p.options.check) return Error(p, "script " + std::to_string(n) + " defined twice");
    }
    s.file = p.file;
    s.line = p.line;
    p.listEntries.push_back({s.number, s.name, s.info});
    p.scripts.push_back(std::move(s));
    // Statements now go to this script until CloseScript runs at the next script directive or at
    // the end of the file.
    p.current = &p.scripts.back();
    return;
  }
}

// Assemble treats a line as a directive only when its first token is one of these words.
bool IsDirective(const std::string& w) {
  static const std::set<std::string> kWords = {
      "var",    "alias",  "ktt",      "config",   "noconfig", "errtext", "errtexts", "errno",    "keymap",
      "command", "commands", "key",   "option",   "listentry", "rawlabel", "patch", "patch8",
      "patch16", "patch32", "truncate", "rawfile", "drop",     "script"};
  return kWords.count(w) > 0;
}

}  // namespace ktasm
