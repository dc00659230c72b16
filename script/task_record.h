// The state of one script task, carried as the data record of a task-tree
// node. This first form holds only what creating a task sets up; the task
// runner completes it.
#pragma once

#include <cstdint>

constexpr uint32_t TASK_STACK_DEPTH = 64;

// One open conditional block.
struct BlockFrame {
  uint8_t loopDepth;  // the task's loop depth when the block opened
  uint32_t start;     // instruction index of the opening instruction
  uint32_t end;       // instruction index of the closing one; 0 once closed
};

// One open counted loop.
struct LoopFrame {
  uint8_t blockDepth;  // the task's block depth when the loop opened
  uint32_t start;      // instruction index just after the opening instruction
  uint32_t end;        // instruction index of the closing instruction
  int64_t counter;     // pass number, 1 on the first pass
  int64_t count;       // passes; -1 means endless
};

// One subroutine call level.
struct CallFrame {
  uint8_t blockDepth;
  uint8_t loopDepth;
  uint32_t returnIndex;
  uint16_t returnScript;
  uint32_t callLine;
  int64_t intParams[17];
  double floatParams[17];
  char* textParams[17];
  int64_t intResults[17];
  double floatResults[17];
  char* textResults[17];
};

struct TaskRecord {
  uint8_t runFlagA;  // the task runs only while both run flags are set
  uint8_t runFlagB;
  int8_t blockDepth;
  BlockFrame* blockFrames[TASK_STACK_DEPTH];
  int8_t callDepth;
  CallFrame* callFrames[TASK_STACK_DEPTH];
  int8_t loopDepth;
  LoopFrame* loopFrames[TASK_STACK_DEPTH];
};
