// Statements and blocks inside a script: assignments, if/elif/else/end,
// loops, jumps and calls, and every command, each to its instruction records.
#include <algorithm>

#include "tools/ktasm/ktasm_internal.h"

namespace ktasm {

namespace {

// True after reporting what is left on the line: a token, or the error that
// stopped the lexer.
bool RestOfLine(Program& p, Lexer& lx) {
  // The lexer's own error is preferred over "unexpected", so the first cause is the one reported.
  if (lx.AtEnd()) return false;
  Error(p, lx.error.empty() ? "unexpected '" + lx.cur.text + "'" : lx.error);
  return true;
}

// Builds a record that holds encoded expression bytes. Callers pick type from the variable kind
// and the float flag: 1 or 2 for numbers, 3 or 4 for the text kind.
Rec ExprRec(uint8_t id, std::vector<uint8_t> bytes, uint8_t type, uint8_t op = 0) {
  Rec r;
  r.id = id;
  r.type = type;
  r.op = op;
  r.data = std::move(bytes);
  return r;
}

// Builds a record with no data whose length holds an instruction index. Blocks are created with 0
// here, and elif, else, end and endloop patch the value later.
Rec TargetRec(uint8_t id, uint32_t value) {
  Rec r;
  r.id = id;
  r.type = 1;
  r.target = true;
  r.length = value;
  return r;
}

// A pending @line applies to one instruction only and is then cleared. The returned reference is
// valid only until the next instruction is pushed into the same script.
Instr& Emit(Program& p, uint8_t cmd, std::vector<Rec> recs = {}, uint16_t operand = 0) {
  Instr in;
  in.cmd = cmd;
  in.operand = operand;
  in.recs = std::move(recs);
  in.line = p.pendingLine ? p.pendingLine : p.line;
  p.pendingLine = 0;
  p.current->instrs.push_back(std::move(in));
  return p.current->instrs.back();
}

// Gives the index that the next emitted instruction will get; jump targets are stored as these
// indices.
uint32_t Here(Program& p) { return static_cast<uint32_t>(p.current->instrs.size()); }

// Slots that are not defined, such as those added by a resize for "cmd N", are skipped; the first
// match is returned.
int FindCommand(Program& p, std::string_view name) {
  for (size_t i = 0; i < p.commands.size(); ++i) {
    if (p.commands[i].defined && p.commands[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

// Generic command: NAME arg OP expr, arg OP expr ...
void GenericCommand(Program& p, Lexer& lx, int cmd) {
  // Each argument is given by number or by declared name. If a name appears twice among the
  // declared arguments, the later index wins, because the loop does not stop at the first match.
  const CmdDef& def = p.commands[cmd];
  std::vector<Rec> recs;
  while (lx.More()) {
    int id = -1;
    if (lx.cur.kind == Tok::Int) {
      id = static_cast<int>(lx.cur.i);
    } else if (lx.cur.kind == Tok::Ident) {
      for (size_t i = 0; i < def.args.size(); ++i) {
        if (def.args[i].name == lx.cur.text) id = static_cast<int>(i);
      }
      if (id < 0) return Error(p, "command '" + def.name + "' has no argument '" + lx.cur.text + "'");
    } else {
      return Error(p, "argument name expected");
    }
    if (id < 0 || id > 255) return Error(p, "argument id out of range");
    // Under check, the id must lie below the number of declared arguments, capped at 100. Without
    // check, any id from 0 to 255 passes and an undeclared id gets kind 0.
    if (p.options.check && static_cast<size_t>(id) >= std::min<size_t>(def.args.size(), 100)) {
      return Error(p, "argument id " + std::to_string(id) + " is not defined for '" + def.name + "'");
    }
    lx.Next();
    static const char* kOps[] = {"=", "+=", "-=", "*=", "/="};
    int op = -1;
    for (int k = 0; k < 5; ++k) {
      if (lx.Is(kOps[k])) op = k;
    }
    if (op < 0) return Error(p, "'=' expected after the argument name");
    lx.Next();
    uint8_t kind = static_cast<size_t>(id) < def.args.size() ? def.args[id].kind : 0;
    std::vector<uint8_t> bytes;
    bool fl;
    if (!Expr(p, lx, bytes, fl)) break;
    // Kind 1 maps to types 3 or 4, any other kind to 1 or 2. The float flag adds one: an int
    // expression on a kind-1 argument gives 3.
    uint8_t type = static_cast<uint8_t>((kind == 1 ? 3 : 1) + (fl ? 1 : 0));
    recs.push_back(ExprRec(static_cast<uint8_t>(id), std::move(bytes), type, static_cast<uint8_t>(op)));
    // Arguments are separated by commas. Anything else ends the list, and RestOfLine then reports
    // what is left.
    if (!lx.Accept(",")) break;
  }
  if (!lx.error.empty()) return Error(p, lx.error);
  if (RestOfLine(p, lx)) return;
  Emit(p, static_cast<uint8_t>(cmd), std::move(recs));
}

// Optional count argument (break 2, exitblock 1, ...).
void CountCommand(Program& p, Lexer& lx, uint8_t cmd) {
  // The count is optional; with none, the instruction has no record at all.
  std::vector<Rec> recs;
  if (!lx.AtEnd()) {
    std::vector<uint8_t> bytes;
    bool fl;
    if (!Expr(p, lx, bytes, fl)) return Error(p, lx.error);
    recs.push_back(ExprRec(0, std::move(bytes), fl ? 2 : 1));
  }
  if (RestOfLine(p, lx)) return;
  Emit(p, cmd, std::move(recs));
}

// A label operand: a name (constant text) or (expression).
bool LabelOperand(Program& p, Lexer& lx, std::vector<uint8_t>& bytes, uint8_t& type, std::string* constName) {
  // An expression in parentheses is encoded for computing at run time. A bare name or a text
  // literal is encoded as constant text, and constName gets its spelling.
  if (lx.Accept("(")) {
    bool fl;
    if (!Expr(p, lx, bytes, fl)) return false;
    type = fl ? 4 : 3;
    return lx.Expect(")");
  }
  if (lx.cur.kind != Tok::Ident && lx.cur.kind != Tok::String) return lx.Fail("label name expected");
  EmitText(bytes, lx.cur.text);
  if (constName) *constName = lx.cur.text;
  type = 3;
  lx.Next();
  return true;
}

// ints(...) floats(...) texts(...) lists for call and return.
bool ParamLists(Program& p, Lexer& lx, std::vector<Rec>& recs, uint8_t intBase, uint8_t floatBase, uint8_t textBase,
                uint16_t& operand) {
  // Each list numbers its records from the base plus a running count. A '_' only advances the
  // count, so ints(a, _, c) gives ids base and base+2. Repeated lists of the same kind keep
  // counting.
  uint32_t ic = 0, dc = 0, tc = 0;
  while (lx.More()) {
    if (lx.cur.kind != Tok::Ident) return lx.Fail("ints(...), floats(...) or texts(...) expected");
    std::string kind = lx.cur.text;
    uint32_t* count;
    uint8_t base;
    if (kind == "ints") {
      count = &ic;
      base = intBase;
    } else if (kind == "floats") {
      count = &dc;
      base = floatBase;
    } else if (kind == "texts") {
      count = &tc;
      base = textBase;
    } else {
      return lx.Fail("ints(...), floats(...) or texts(...) expected");
    }
    lx.Next();
    if (!lx.Expect("(")) return false;
    if (!lx.Accept(")")) {
      do {
        if (lx.Accept("_")) {  // a parameter left out
          ++*count;
          continue;
        }
        std::vector<uint8_t> bytes;
        bool fl;
        if (!Expr(p, lx, bytes, fl)) return false;
        // ints take type 1 or 2 by the float flag, floats always take 2, and texts take 3 or 4.
        uint8_t type = kind == "ints" ? (fl ? 2 : 1) : kind == "floats" ? 2 : (fl ? 4 : 3);
        recs.push_back(ExprRec(static_cast<uint8_t>(base + *count), std::move(bytes), type));
        ++*count;
      } while (lx.Accept(","));
      if (!lx.Expect(")")) return false;
    }
  }
  if (p.options.check && (ic > 16 || dc > 16 || tc > 16)) return lx.Fail("at most 16 parameters of each kind");
  // Counts are packed as: ints in bits 3 and up, texts in bits 9 and up, and floats split, with
  // dc>>2 in the low bits and dc&3 in bits 14-15. For ic=2, dc=5, tc=1 this gives 16 + 1 + 16384 +
  // 512 = 16913.
  operand = static_cast<uint16_t>((ic << 3) | (dc >> 2) | ((dc & 3) << 14) | (tc << 9));
  // The result is false when any error was recorded along the way, including one that Expr left in
  // the lexer.
  return lx.error.empty();
}

// Reads "raw N", then any mix of {field=value ...} record groups and argc=/operand= pairs. Record
// values expr, text and bytes(...) append to the data, and the numeric fields are cut to the width
// of their member.
void RawInstruction(Program& p, Lexer& lx) {
  int64_t cmd;
  if (!ParseIntRange(lx, 0, 255, cmd)) return Error(p, lx.error);
  Instr in;
  in.cmd = static_cast<uint8_t>(cmd);
  while (lx.More()) {
    if (lx.Accept("{")) {
      Rec r;
      bool lenGiven = false, offGiven = false;
      while (!lx.Accept("}")) {
        if (lx.cur.kind != Tok::Ident) {
          lx.Fail("record field expected");
          break;
        }
        std::string key = lx.cur.text;
        lx.Next();
        if (!lx.Expect("=")) break;
        if (key == "expr") {
          bool fl;
          if (!Expr(p, lx, r.data, fl)) break;
          continue;
        }
        if (key == "text") {
          if (lx.cur.kind != Tok::String) {
            lx.Fail("text expected");
            break;
          }
          PutBytes(r.data, lx.cur.text);
          lx.Next();
          continue;
        }
        if (key == "bytes") {
          if (!lx.Expect("(")) break;
          if (!HexBytes(lx, r.data, ")")) break;
          continue;
        }
        int64_t v;
        if (!ParseInt(lx, v)) break;
        if (key == "id") {
          r.id = static_cast<uint8_t>(v);
        } else if (key == "res") {
          r.reserved = static_cast<uint8_t>(v);
        } else if (key == "type") {
          r.type = static_cast<uint8_t>(v);
        } else if (key == "op") {
          r.op = static_cast<uint8_t>(v);
        } else if (key == "len") {
          r.length = static_cast<uint32_t>(v);
          lenGiven = true;
        } else if (key == "off") {
          r.offset = static_cast<uint32_t>(v);
          offGiven = true;
        } else {
          lx.Fail("unknown record field '" + key + "'");
          break;
        }
      }
      if (!lx.error.empty()) break;
      // There are three cases. With off given, the length and offset are explicit, and the length
      // defaults to the data size. With only len and no data, the record is a target holding an
      // index. With len and data, the length is explicit.
      if (offGiven) {
        r.explicitLenOff = true;
        if (!lenGiven) r.length = static_cast<uint32_t>(r.data.size());
      } else if (lenGiven && r.data.empty()) {
        r.target = true;
      } else if (lenGiven) {
        r.explicitLenOff = true;  // length lies; data still goes in at the next offset
        r.offset = UINT32_MAX;
      }
      in.recs.push_back(std::move(r));
      continue;
    }
    std::string key;
    int64_t v;
    if (!ParseKeyInt(lx, key, v)) break;
    if (key == "argc") {
      // argc is kept to its low 8 bits.
      in.argcOverride = static_cast<int>(v & 0xFF);
    } else if (key == "operand") {
      in.operand = static_cast<uint16_t>(v);
    } else {
      lx.Fail("unknown field '" + key + "'");
    }
  }
  if (!lx.error.empty()) return Error(p, lx.error);
  // Emit does not take argcOverride, so it is copied onto the stored instruction afterwards.
  Instr& e = Emit(p, in.cmd, std::move(in.recs), in.operand);
  e.argcOverride = in.argcOverride;
}

// Emits instruction 44 with the condition and two targets. recs[1] is patched by the next elif or
// else, and recs[2] by end. The open entry keeps the opener's index, and pendingFalse starts at
// the same index.
void OpenIf(Program& p, Lexer& lx) {
  std::vector<uint8_t> cond;
  bool fl;
  if (!Expr(p, lx, cond, fl)) return Error(p, lx.error);
  size_t at = Here(p);
  Emit(p, 44, {ExprRec(0, std::move(cond), fl ? 2 : 1), TargetRec(1, 0), TargetRec(2, 0)});
  p.current->open.push_back({'i', at, static_cast<long>(at), false});
  ++p.current->blockDepth;
}

}  // namespace

// "@line N" sets the line number for the next emitted instruction only and emits nothing itself.
void Statement(Program& p, Lexer& lx) {
  Script& s = *p.current;
  if (lx.cur.kind == Tok::Punct && lx.cur.text == "@") {
    lx.Next();
    if (!lx.IsWord("line")) return Error(p, "@line expected");
    lx.Next();
    int64_t v;
    if (!ParseIntRange(lx, 0, UINT32_MAX, v)) return Error(p, lx.error);
    p.pendingLine = static_cast<uint32_t>(v);
    return;
  }
  // Assignment: TARGET OP EXPR.
  bool isLet = lx.IsWord("let");
  // An optional "let" forces the line to be read as an assignment.
  if (isLet) lx.Next();
  ExprState probe;
  probe.program = &p;
  // The probe state only tests whether a variable starts here, so the real parse starts from a
  // fresh state.
  if (isLet || IsVarStart(lx, probe) || lx.Is("@")) {
    std::vector<uint8_t> target;
    ExprState st;
    st.program = &p;
    bool whole = lx.Accept("@");
    uint32_t number = 0;
    uint8_t type = 1;
    {
      // The name is parsed on a copy of the lexer to learn the variable's number and type without
      // using up tokens; the real parse below then encodes the target.
      Lexer copy = lx;
      if (!ParseVarName(copy, st, number, type)) return Error(p, copy.error);
    }
    if (!ParseVariable(lx, target, st, 0, whole)) return Error(p, lx.error);
    static const char* kOps[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
    int op = -1;
    for (int k = 0; k < 9; ++k) {
      if (lx.Is(kOps[k])) op = k;
    }
    if (op < 0) return Error(p, "assignment operator expected");
    lx.Next();
    std::vector<uint8_t> value;
    bool fl;
    if (!Expr(p, lx, value, fl)) return Error(p, lx.error);
    if (RestOfLine(p, lx)) return;
    // The value type follows the target: a text variable gives 3 or 4, type 2 always gives 2, and
    // others give 1 or 2 by the float flag. op is the operator's position in kOps.
    uint8_t vtype = type == 3 ? (fl ? 4 : 3) : type == 2 ? 2 : (fl ? 2 : 1);
    Emit(p, 53, {ExprRec(0, std::move(target), 1, static_cast<uint8_t>(op)), ExprRec(1, std::move(value), vtype)});
    return;
  }
  if (lx.cur.kind != Tok::Ident) return Error(p, "statement expected");
  std::string word = lx.cur.text;
  lx.Next();
  // A label records the current instruction index, the script, the block and loop depths, and the
  // file and line. A duplicate is an error only under check; otherwise both are kept.
  if (word == "label") {
    if (lx.cur.kind != Tok::Ident && lx.cur.kind != Tok::String) return Error(p, "label name expected");
    std::string name = lx.cur.text;
    lx.Next();
    if (RestOfLine(p, lx)) return;
    // The 255-byte limit applies even without check.
    if (name.size() > 255) return Error(p, "label name longer than 255 bytes");
    for (const Label& l : p.labels) {
      if (l.name == name && p.options.check) return Error(p, "label '" + name + "' defined twice");
    }
    p.labels.push_back({name, Here(p), s.number, static_cast<uint32_t>(s.blockDepth),
                        static_cast<uint32_t>(s.loopDepth), p.file, p.line});
    return;
  }
  if (word == "if") return OpenIf(p, lx);
  if (word == "elif" || word == "else") {
    if (s.open.empty() || s.open.back().kind != 'i') return Error(p, "'" + word + "' without 'if'");
    OpenBlock& b = s.open.back();
    if (b.hadElse) return Error(p, "'" + word + "' after 'else'");
    // The branch before ends by jumping to the block's end.
    Emit(p, 45);
    // Instruction 45 was just emitted, so Here() is the first instruction of the else body. For
    // example, with if at 0, a body at 1 and the 45 at 2, recs[1] of instruction 0 becomes 3.
    if (word == "else") {
      if (RestOfLine(p, lx)) return;
      s.instrs[b.pendingFalse].recs[1].length = Here(p);
      b.pendingFalse = -1;
      b.hadElse = true;
      return;
    }
    std::vector<uint8_t> cond;
    bool fl;
    if (!Expr(p, lx, cond, fl)) return Error(p, lx.error);
    // For elif, the previous false branch lands on the new instruction 11, which becomes the
    // branch that the next elif or else patches.
    s.instrs[b.pendingFalse].recs[1].length = Here(p);
    b.pendingFalse = static_cast<long>(Here(p));
    Emit(p, 11, {ExprRec(0, std::move(cond), fl ? 2 : 1), TargetRec(1, 0)});
    return;
  }
  if (word == "end" || word == "endif") {
    if (s.open.empty() || s.open.back().kind != 'i') return Error(p, "'end' without 'if'");
    // The entry is copied because pop_back destroys it.
    OpenBlock b = s.open.back();
    s.open.pop_back();
    // The if's recs[2] gets the index of the instruction 48 emitted next.
    s.instrs[b.opener].recs[2].length = Here(p);
    Emit(p, 48);
    --s.blockDepth;
    return;
  }
  if (word == "loop") {
    std::vector<uint8_t> count;
    bool fl = false;
    // A bare "loop" encodes a count of -1.
    if (lx.AtEnd()) {
      EmitInt(count, -1);
    } else if (!Expr(p, lx, count, fl)) {
      return Error(p, lx.error);
    }
    size_t at = Here(p);
    // Instruction 55's target is patched by endloop to the index of its 58.
    Emit(p, 55, {ExprRec(0, std::move(count), fl ? 2 : 1), TargetRec(1, 0)});
    s.open.push_back({'l', at, -1, false});
    ++s.loopDepth;
    return;
  }
  if (word == "endloop") {
    if (s.open.empty() || s.open.back().kind != 'l') return Error(p, "'endloop' without 'loop'");
    OpenBlock b = s.open.back();
    s.open.pop_back();
    s.instrs[b.opener].recs[1].length = Here(p);
    Emit(p, 58);
    --s.loopDepth;
    return;
  }
  // Each of these four words maps to a fixed command with an optional count.
  if (word == "break") return CountCommand(p, lx, 56);
  if (word == "continue") return CountCommand(p, lx, 57);
  if (word == "exitblock") return CountCommand(p, lx, 46);
  if (word == "repeatblock") return CountCommand(p, lx, 47);
  if (word == "goto") {
    std::vector<uint8_t> name;
    uint8_t type;
    std::string constName;
    if (!LabelOperand(p, lx, name, type, &constName)) return Error(p, lx.error);
    if (RestOfLine(p, lx)) return;
    Emit(p, 42, {ExprRec(0, std::move(name), type)});
    return;
  }
  // call puts its label in record 0 and numbers parameters from 1, 17 and 33. return has no label
  // and numbers them from 0, 16 and 32.
  if (word == "call" || word == "return") {
    std::vector<Rec> recs;
    bool call = word == "call";
    // A return leaves the subroutine's open blocks and loops open: the
    // caller's next else, elif, end, break or continue then acts on them.
    if (!call && !s.open.empty() && p.options.check) {
      Warn(p, std::string("'return' inside an open '") + (s.open.back().kind == 'i' ? "if" : "loop") +
                  "': the caller goes on with it still open; return after its end");
    }
    if (call) {
      std::vector<uint8_t> name;
      uint8_t type;
      if (!LabelOperand(p, lx, name, type, nullptr)) return Error(p, lx.error);
      recs.push_back(ExprRec(0, std::move(name), type));
    }
    uint16_t operand = 0;
    if (!ParamLists(p, lx, recs, call ? 1 : 0, call ? 17 : 16, call ? 33 : 32, operand)) return Error(p, lx.error);
    Emit(p, call ? 43 : 79, std::move(recs), operand);
    return;
  }
  if (word == "dim") {
    // Only int, float or text may follow "dim"; each selects its own command, 50, 25 or 92.
    if (lx.cur.kind != Tok::Ident || (lx.cur.text != "int" && lx.cur.text != "float" && lx.cur.text != "text")) {
      return Error(p, "dim int|float|text expected");
    }
    std::string type = lx.cur.text;
    lx.Next();
    ExprState st;
    st.program = &p;
    std::vector<uint8_t> decl;
    if (!ParseVariable(lx, decl, st, 0, false)) return Error(p, lx.error);
    std::vector<uint8_t> init;
    bool fl = false, isText = false;
    // Without an initialiser, the value is an empty text for text and 0 otherwise.
    if (lx.Accept("=")) {
      if (!Expr(p, lx, init, fl, &isText)) return Error(p, lx.error);
    } else if (type == "text") {
      EmitText(init, "");
    } else {
      EmitInt(init, 0);
    }
    if (RestOfLine(p, lx)) return;
    uint8_t cmd = type == "int" ? 50 : type == "float" ? 25 : 92;
    uint8_t itype = type == "text" ? (fl ? 4 : 3) : type == "float" ? 2 : (fl ? 2 : 1);
    Emit(p, cmd, {ExprRec(0, std::move(decl), 1), ExprRec(1, std::move(init), itype)});
    return;
  }
  // The literal's bytes go straight into the record data rather than as an encoded expression.
  if (word == "text") {
    if (lx.cur.kind != Tok::String) return Error(p, "text \"...\" expected");
    Rec r;
    r.id = 0;
    r.type = 3;
    PutBytes(r.data, lx.cur.text);
    lx.Next();
    if (RestOfLine(p, lx)) return;
    Emit(p, 108, {std::move(r)});
    return;
  }
  if (word == "textval") {
    std::vector<uint8_t> e;
    bool fl, isText;
    if (!Expr(p, lx, e, fl, &isText)) return Error(p, lx.error);
    if (RestOfLine(p, lx)) return;
    // A text expression gives type 3, otherwise 2 or 1 by the float flag.
    Emit(p, 112, {ExprRec(0, std::move(e), isText ? 3 : fl ? 2 : 1)});
    return;
  }
  if (word == "page") {
    int64_t v = 0;
    // The number is optional, defaults to 0, and is stored as a target-style length.
    if (!lx.AtEnd() && !ParseIntRange(lx, 0, UINT32_MAX, v)) return Error(p, lx.error);
    Emit(p, 81, {TargetRec(0, static_cast<uint32_t>(v))});
    return;
  }
  if (word == "raw") return RawInstruction(p, lx);
  if (word == "cmd") {
    int64_t n;
    if (!ParseIntRange(lx, 0, 255, n)) return Error(p, lx.error);
    // Without check, the table grows so that GenericCommand can index it. The empty definition
    // then has no argument names, so only numeric ids work.
    if (static_cast<size_t>(n) >= p.commands.size() || !p.commands[n].defined) {
      if (p.options.check) return Error(p, "command " + std::to_string(n) + " is not defined");
      p.commands.resize(std::max<size_t>(p.commands.size(), n + 1));
    }
    return GenericCommand(p, lx, static_cast<int>(n));
  }
  // Named commands are looked up after every built-in word, so a command named like one of those
  // words is reachable only through "cmd N".
  int cmd = FindCommand(p, word);
  if (cmd < 0) {
    // A name followed by an assignment or a subscript is a variable that no
    // "var ... as" or "alias" declared.
    static const char* kAfterVariable[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "["};
    for (const char* t : kAfterVariable) {
      if (lx.Is(t)) return Error(p, "unknown variable '" + word + "' (declare it with var ... as " + word + ")");
    }
    return Error(p, "unknown statement '" + word + "'");
  }
  GenericCommand(p, lx, cmd);
}

// Only the innermost unclosed block is reported. p.line is set to its opener's line so the error
// points there, and the script is closed either way.
void CloseScript(Program& p) {
  if (!p.current) return;
  if (!p.current->open.empty() && p.options.check) {
    p.line = static_cast<uint32_t>(p.current->instrs[p.current->open.back().opener].line);
    Error(p, p.current->open.back().kind == 'i' ? "'if' without 'end'" : "'loop' without 'endloop'");
  }
  p.current = nullptr;
}

}  // namespace ktasm
