// Flow-control commands: jumps, subroutine calls and returns with typed
// parameters and results, conditional blocks, counted loops, label tests.
#pragma once

#include <cstdint>

// Stores a copy of `text` in the heap buffer of `slot`, growing it when the
// new text is longer; a null text empties it.
void StoreOwnedString(char** slot, const char* text);

// Decodes the parameter counts packed into a call or return operand word.
struct PackedCounts {
  uint32_t ints, doubles, texts;
};
// Inline, so that the three counts stay in registers.
inline PackedCounts DecodeParamCounts(uint16_t w) {
  return {static_cast<uint32_t>((w & 0xFF) >> 3), static_cast<uint32_t>((w & 7) * 4 + (w >> 14)),
          static_cast<uint32_t>((w >> 9) & 31)};
}

int32_t CmdElseIf();          // 11
int32_t CmdGoto();            // 42
int32_t CmdCall();            // 43
int32_t CmdIf();              // 44
int32_t CmdElse();            // 45
int32_t CmdBlockExit();       // 46
int32_t CmdBlockRepeat();     // 47
int32_t CmdBlockEnd();        // 48
int32_t CmdLabelExists();     // 52
int32_t CmdLoopBegin();       // 55
int32_t CmdLoopBreak();       // 56
int32_t CmdLoopContinue();    // 57
int32_t CmdLoopEnd();         // 58
int32_t CmdReturn();          // 79

// Stores the flow-control handlers in the command table.
void InstallFlowCommands();
