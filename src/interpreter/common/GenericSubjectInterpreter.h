#pragma once

#include <cstdint>

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"

class BasicBlock;
class ThreadContext;
class X86CompatibilityTag;

// The subject-independent part of a thread's interpreter.
class GenericSubjectInterpreter {
 public:
  // What the block loop asks of the run loop.
  enum Status : std::uint32_t { RUNNING = 0, TRANSLATE = 1, STOP_BEFORE_INSTRUCTION = 2 };

  explicit GenericSubjectInterpreter(ThreadContext* context) : threadContext(context) {}
  virtual ~GenericSubjectInterpreter() {}
  GenericSubjectInterpreter(const GenericSubjectInterpreter&) = delete;
  GenericSubjectInterpreter& operator=(const GenericSubjectInterpreter&) = delete;

  // Interprets the thread's first block from the address under the tag; returns the block
  // to run next.
  static BasicBlock* interpretFirstBlock(ThreadContext* context, SubjectAddress address, X86CompatibilityTag* tag);

  // Whether the run loop may interpret instead of translating.
  virtual bool shouldInterpret();

  ThreadContext* threadContext;
  std::uint32_t status = RUNNING;
  SubjectAddress currentAddress = 0;  // linear address of the next instruction
  std::uint8_t forceInterpret = 0;    // the next interpretation is neither refused nor counted
};
