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

  // The run loop's entry for a thread's first address: interprets from the address under
  // the tag when the interpreter is to run, and gives the block to run next after serving
  // interrupts at it. The thread is at a safe point throughout.
  static BasicBlock* interpretFirstBlock(ThreadContext* context, SubjectAddress address, X86CompatibilityTag* tag);

  // Whether the run loop may interpret instead of translating.
  virtual bool shouldInterpret();

  // Makes the thread's current partition the one that holds the address. Takes
  // memoryMapLock, then the code-manager lock; a thread that has to wait for either gives
  // up its current partition first and asks for a run-loop restart. False, with no current
  // partition, when no partition holds the address (CodeManager::holdsAddress).
  bool enterPartitionFor(SubjectAddress address);

  ThreadContext* threadContext;
  std::uint32_t status = RUNNING;
  SubjectAddress currentAddress = 0;  // linear address of the next instruction
  std::uint8_t forceInterpret = 0;    // the next interpretation is neither refused nor counted
};
