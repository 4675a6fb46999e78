// Hand-written frame of a generated class: the decoder instances that run its decode records
// are generated into the build tree from tools/x86desc (X86InterpreterBlocks.h).
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/InstructionFetchBuffer.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "x86Decoder/X86NInstruction.h"

class BasicBlock;
class ThreadContext;

// A thread's x86 interpreter, with its handler object.
class X86VoskInterpreter : public X86InterpreterCommon {
 public:
  explicit X86VoskInterpreter(ThreadContext* context);
  ~X86VoskInterpreter() override {}

  // Interprets one block from the address under the tag in entryTag and runningTag, which
  // the caller sets first; returns the block to run next.
  static BasicBlock* interpretBlock(X86VoskInterpreter* interpreter, SubjectAddress address);

  std::uint8_t stopFlag = 0;        // the current instruction is left to the translator
  std::uint8_t endOfBlockFlag = 0;  // the current instruction transferred control
  std::uint32_t codeSegmentBase = 0;
  X86VoskInterpreterDelegate delegate;
  InstructionFetchBuffer fetchBuffer;
  // The decode records of the decoder instances for 16-bit and for 32-bit code.
  X86NInstruction<InstructionFetchBuffer> decode16;
  X86NInstruction<InstructionFetchBuffer> decode32;
};
