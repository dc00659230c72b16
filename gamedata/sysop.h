// The system operations command (116): one numbered operation a call, for
// debugging boxes, copying a game file out, writing a line to a file, the
// folder and pack listings, the line tokenizer, the drawing switches, the
// current folder, the registry store's deletes, free disk space, the
// debug log, hiding and showing the main window, the browser and the
// script-clock pause.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The operands of one call.
struct SysOpOperands {
  std::string text[3];   // text1-3 (each at most 1023 bytes)
  bool textCut[3];       // the text was longer and has been cut
  int64_t num[4];        // num1-4
  uint32_t resultVar;    // the result element
  int64_t resultElement;
};

// The dialog and edit-field operations (25, 26, 10102-10105, 10201, 10205,
// 20005, 20006, 21000) go to this entry, installed at start-up; its
// result is the command's. Null: they do nothing.
extern int32_t (*g_dialogOperation)(int64_t op, const SysOpOperands& operands);

// Splits one line of script-like text into tokens: texts into the text
// array at `textRef`, classes into the number array at `classRef`
// (references: variable in the high 32 bits, first element in the low 32),
// the block-comment state in the element at `stateRef`. The token count.
int64_t TokenizeLine(const std::string& line, int64_t textRef, int64_t classRef, int64_t stateRef);
// One token as TokenizeLine makes it.
struct LineToken {
  int32_t cls;
  std::string text;
};
// The scan alone: the tokens and the comment state at the end.
std::vector<LineToken> ScanLineTokens(const std::string& line, bool inComment, bool* commentAtEnd);

// The most names a listing holds.
constexpr uint32_t LIST_NAMES_MAX = 8192;

int32_t CmdSystemOp();

// Stores the handler in the command table.
void InstallSystemOpCommand();
