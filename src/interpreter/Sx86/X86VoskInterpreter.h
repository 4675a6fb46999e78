#pragma once

#include <cstdint>

class ThreadContext;

// The per-thread x86 interpreter. This form holds the fields the thread context and the
// run loop touch; the interpreter's own operations join it.
class X86VoskInterpreter {
 public:
  explicit X86VoskInterpreter(ThreadContext* context) : context(context) {}
  virtual ~X86VoskInterpreter() {}
  X86VoskInterpreter(const X86VoskInterpreter&) = delete;
  X86VoskInterpreter& operator=(const X86VoskInterpreter&) = delete;

  ThreadContext* context;
  std::uint32_t tagUpper = 0;               // the tag the next block is interpreted under
  std::uint32_t tagLower = 0;
  std::uint8_t stopState = 0;               // reset by the run loop's restart
  std::uint8_t forceInterpretation = 0;     // interpret the current block instead of running translated code
  std::uint32_t accessSizeBits = 0;         // the current instruction's memory access
  std::uint32_t accessAddress = 0;
  std::uint32_t instructionAddress = 0;     // the instruction being interpreted
  std::uint64_t instructionTag = 0;
  std::uint8_t stateIsCurrent = 0;
};
