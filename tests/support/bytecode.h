// Hand-built expression byte code and variable tables for the interpreter
// tests: tokens are opcode, u16 payload length, payload.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "script/variables.h"

// Each call appends one token and returns *this, so calls chain into one expression. For example,
// I(5).Op('+') appends 'I', 04, 00, the four bytes of 5, then '+', 00, 00.
struct ExprCode {
  std::vector<uint8_t> bytes;

  // The payload length is written low byte first, then high byte. A three-byte payload gets 03 00,
  // and Close() gives the three bytes ')' 00 00.
  ExprCode& Token(char op, const std::vector<uint8_t>& payload = {}) {
    bytes.push_back(static_cast<uint8_t>(op));
    bytes.push_back(static_cast<uint8_t>(payload.size()));
    bytes.push_back(static_cast<uint8_t>(payload.size() >> 8));
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return *this;
  }
  template <typename T>
  static std::vector<uint8_t> Le(T v) {
    std::vector<uint8_t> p(sizeof v);
    memcpy(p.data(), &v, sizeof v);
    return p;
  }
  ExprCode& B(int8_t v) { return Token('B', Le(v)); }
  ExprCode& W(int16_t v) { return Token('W', Le(v)); }
  ExprCode& I(int32_t v) { return Token('I', Le(v)); }
  ExprCode& L(int64_t v) { return Token('L', Le(v)); }
  ExprCode& F(double v) { return Token('F', Le(v)); }
  // A text literal: quote, the raw bytes (escapes as written), quote.
  ExprCode& M(const std::string& raw, char quote = '"') {
    std::vector<uint8_t> p{static_cast<uint8_t>(quote)};
    p.insert(p.end(), raw.begin(), raw.end());
    p.push_back(static_cast<uint8_t>(quote));
    return Token('M', p);
  }
  // The payload is the sigil byte, then the variable number low byte first. Variable 1000 (0x03E8)
  // with sigil 0 gives 00 E8 03.
  static std::vector<uint8_t> VarPayload(uint16_t var, char sigil) {
    return {static_cast<uint8_t>(sigil), static_cast<uint8_t>(var), static_cast<uint8_t>(var >> 8)};
  }
  // H, V and Whole share this payload and differ only in the opcode. Whole always passes sigil 0.
  ExprCode& H(uint16_t var, char sigil = 0) { return Token('H', VarPayload(var, sigil)); }
  ExprCode& V(uint16_t var, char sigil = 0) { return Token('V', VarPayload(var, sigil)); }
  ExprCode& Whole(uint16_t var) { return Token('v', VarPayload(var, 0)); }
  ExprCode& Close() { return Token(')'); }
  ExprCode& Op(char op) { return Token(op); }
  // Appends another expression's tokens.
  ExprCode& Then(const ExprCode& other) {
    bytes.insert(bytes.end(), other.bytes.begin(), other.bytes.end());
    return *this;
  }
  const uint8_t* data() const { return bytes.data(); }
  uint32_t size() const { return static_cast<uint32_t>(bytes.size()); }
};

// A variable table for a test: `count` empty records, released at the end.
struct TestVariables {
  // The destructor also clears the definition pointer and size that VarDefsFile::Install sets.
  // That pointer aims into a VarDefsFile's buffer, which need not outlive the test.
  explicit TestVariables(uint32_t count = 1100) { AllocVariableTable(count); }
  ~TestVariables() {
    FreeVariableTable();
    g_varDefs = nullptr;
    g_varDefsSize = 0;
  }
  // Zeroes every dim before writing the new ones, so a smaller shape leaves no dims from an
  // earlier one. Shape(5, {3, 4}) leaves dimCount 2 and dims 3, 4, 0, and so on. PlanInputsChanged
  // runs after each reshape.
  static void Shape(uint32_t var, std::initializer_list<int32_t> dims, uint8_t group = 1) {
    VariableRecord* v = GetVariable(var);
    v->group = group;
    v->dimCount = static_cast<int8_t>(dims.size());
    for (int32_t& d : v->dims) d = 0;
    int k = 0;
    for (int32_t d : dims) v->dims[k++] = d;
    PlanInputsChanged();
  }
  // Int, Float and Text call Shape before the alloc call, so the record already holds its group
  // and dims when that call runs. Text passes the string's length along with its bytes.
  static int32_t Int(uint32_t var, std::initializer_list<int32_t> dims = {}, int64_t init = 0) {
    Shape(var, dims);
    return AllocIntVariable(var, init);
  }
  static int32_t Float(uint32_t var, std::initializer_list<int32_t> dims = {}, double init = 0) {
    Shape(var, dims);
    return AllocFloatVariable(var, init);
  }
  static int32_t Text(uint32_t var, std::initializer_list<int32_t> dims = {}, const std::string& init = "") {
    Shape(var, dims);
    return AllocStringVariable(var, init.c_str(), static_cast<uint32_t>(init.size()));
  }
};

// A variable-definition file (the ktv layout): header, then definitions.
struct VarDefsFile {
  // Ten header bytes, all zero; only bytes 8 and 9 are ever written, and they hold the definition
  // count.
  std::vector<uint8_t> bytes = std::vector<uint8_t>(10, 0);
  uint16_t count = 0;

  // A definition is scope, group, script (u16), variable (u16), type, dim count, then each dim as
  // four bytes. The count in the header is rewritten after every definition, so the file stays
  // valid at any point.
  void Head(uint8_t scope, uint8_t group, uint16_t script, uint16_t var, uint8_t type,
            std::initializer_list<uint32_t> dims) {
    bytes.push_back(scope);
    bytes.push_back(group);
    Append(ExprCode::Le(script));
    Append(ExprCode::Le(var));
    bytes.push_back(type);
    bytes.push_back(static_cast<uint8_t>(dims.size()));
    for (uint32_t d : dims) Append(ExprCode::Le(d));
    ++count;
    memcpy(bytes.data() + 8, &count, 2);
  }
  // The type byte is 1 for Int, 2 for Float and 3 for Text. Int and Float follow the head with
  // eight bytes of initial value.
  void Int(uint8_t scope, uint8_t group, uint16_t var, std::initializer_list<uint32_t> dims, int64_t init,
           uint16_t script = 0) {
    Head(scope, group, script, var, 1, dims);
    Append(ExprCode::Le(init));
  }
  void Float(uint8_t scope, uint8_t group, uint16_t var, std::initializer_list<uint32_t> dims, double init,
             uint16_t script = 0) {
    Head(scope, group, script, var, 2, dims);
    Append(ExprCode::Le(init));
  }
  // A text's initial value is an expression: a u16 byte length, then the ExprCode tokens.
  void Text(uint8_t scope, uint8_t group, uint16_t var, std::initializer_list<uint32_t> dims, const ExprCode& init,
            uint16_t script = 0) {
    Head(scope, group, script, var, 3, dims);
    Append(ExprCode::Le(static_cast<uint16_t>(init.size())));
    Append(init.bytes);
  }
  void Append(const std::vector<uint8_t>& b) { bytes.insert(bytes.end(), b.begin(), b.end()); }
  // Makes this file the engine's variable definitions.
  void Install() const {
    g_varDefs = bytes.data();
    g_varDefsSize = static_cast<uint32_t>(bytes.size());
  }
};
