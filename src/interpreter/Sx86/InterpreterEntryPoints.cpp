#include "errorManager/jx/common/Report.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "interpreter/Sx86/InstructionDecodeReset.h"
#include "interpreter/Sx86/InterpreterLinks.h"
#include "interpreter/Sx86/InterruptService.h"
#include "interpreter/common/GenericSubjectInterpreter.h"
#include "subjectMachineStateManager/Sx86/BlockExecutionState.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/SafePointServices.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/blockManagement/TranslationDataLinks.h"
#include "translationDataManager/blockManagement/TranslationLockWord.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

// The run loop's ways into the interpreter, and the block loop. The loop may be left by a
// jump to the run loop's restart point from any handler, from the interrupt service and
// from the single-step trap: nothing with a destructor may live in these frames.

namespace {

// Blocks wanted under either of these tag bits are handed to translation uninterpreted.
constexpr std::uint64_t UNINTERPRETED_TAG_BITS = (1ull << 2) | X86CompatibilityTag::SINGLE_STEP;
// What the interrupt service at the start of an interpreted block is told.
constexpr int INTERRUPT_REASON_BLOCK_START = 9;

// The block for the address and tag in the partition that holds the address; the thread
// enters that partition. Null when no partition holds the address: the interpreter runs
// from there, and its fetch raises the fault.
BasicBlock* blockInPartition(GenericSubjectInterpreter* interpreter, SubjectAddress address, std::uint64_t tag) {
  ThreadContext* context = interpreter->threadContext;
  if (!interpreter->enterPartitionFor(address)) return nullptr;
  return context->currentPartition->findOrCreateBlock(context, address, X86CompatibilityTag(tag));
}

// The block goes to translation on its next entry.
void markBlockForTranslation(BasicBlock* block, ThreadContext* context) {
  acquireStaticLock(&translationLock, context);
  resetBlockExecutionCounter(block);
  releaseStaticLock(&translationLock, context);
}

// Instructions of one code size, one after another, while the status is running and the
// running tag keeps that code size. Each instruction starts afresh
// (beginInterpretedInstruction) and goes through the entry of its first byte in the
// dispatch block of its code size.
template <bool Code16>
void interpretInstructions(X86VoskInterpreter* interpreter) {
  const X86InterpreterDispatchTable* table = Code16 ? InterpreterLinks::block16 : InterpreterLinks::block32;
  ThreadContext* context = interpreter->threadContext;
  X86VoskInterpreterDelegate* delegate = &interpreter->delegate;
  while (interpreter->status == GenericSubjectInterpreter::RUNNING &&
         ((interpreter->runningTag & X86CompatibilityTag::CODE16) != 0) == Code16) {
    interpreter->x87Underflow = 0;
    X86NInstruction<InstructionFetchBuffer>* record =
        beginInterpretedInstruction(interpreter, interpreter->currentAddress);
    // A null record is an over-long instruction, already stopped before.
    if (record != nullptr) table->entries[record->fetch8()](delegate, record);
    context->resumeBeforeInterrupt = 0;
    interpreter->currentAddress = interpreter->codeSegmentBase + delegate->state->eip;
    if (interpreter->stopFlag != 0) {
      interpreter->status = GenericSubjectInterpreter::STOP_BEFORE_INSTRUCTION;
      return;
    }
    if (interpreter->endOfBlockFlag != 0) interpreter->countInterpretedAddress(interpreter->currentAddress);
    if ((interpreter->runningTag & X86CompatibilityTag::SINGLE_STEP_TRAP) != 0) {
      context->inTranslator = 1;
      interpreter->runningTag &= ~X86CompatibilityTag::SINGLE_STEP_TRAP;
      InterpreterLinks::raiseSingleStepTrap(
          context, SubjectExecutionState(X86CompatibilityTag(interpreter->runningTag), interpreter->currentAddress));
    }
    interpreter->forceInterpret = 0;
    // A signal that came while the block ran is taken where a block ends (a branch, which
    // every loop takes): there the state is exact.
    if (interpreter->endOfBlockFlag != 0 && context->interruptPending != 0) {
      interruptServiceReleasingAtomicLock(
          SubjectExecutionState(X86CompatibilityTag(interpreter->runningTag), interpreter->currentAddress), context,
          INTERRUPT_REASON_BLOCK_START);
    }
  }
}

}  // namespace

BasicBlock* GenericSubjectInterpreter::interpretFirstBlock(ThreadContext* context, SubjectAddress address,
                                                           X86CompatibilityTag* tag) {
  context->inTranslator = 1;
  X86VoskInterpreter* interpreter = context->interpreter;
  BasicBlock* block = interpreter->shouldInterpret() ? nullptr : blockInPartition(interpreter, address, tag->value());
  if (block == nullptr) {
    interpreter->entryTag = tag->value();
    interpreter->runningTag = tag->value();
    block = X86VoskInterpreter::interpretBlock(interpreter, address);
    // A run that only interprets has no translator to hand the block to.
    if (INTERPRET_ONLY) reportInternalError("Should not reach this point");
  }
  TranslationDataLinks::serviceInterruptAtBlock(context, block, BLOCK_INTERRUPT_CODE);
  return block;
}

BasicBlock* X86VoskInterpreter::interpretBlock(X86VoskInterpreter* interpreter, SubjectAddress address) {
  ThreadContext* context = interpreter->threadContext;
  if ((interpreter->entryTag & UNINTERPRETED_TAG_BITS) != 0) {
    BasicBlock* block = blockInPartition(interpreter, address, interpreter->entryTag);
    if (block != nullptr) {
      markBlockForTranslation(block, context);
      return block;
    }
  }

  interpreter->prepareX87ForBlock();
  // A predicate asks a translated block for one path of its first instruction; interpreted,
  // the instruction takes its path itself, and no later block is looked up under it.
  interpreter->runningTag &= ~X86CompatibilityTag::PREDICATE_MASK;
  context->currentPartition = nullptr;
  interpreter->status = RUNNING;
  if (interpreter->forceInterpret == 0) interpreter->countInterpretedAddress(address);
  if (!interruptService::waitsForTheCodeToGoOn(context)) {
    interruptServiceReleasingAtomicLock(SubjectExecutionState(X86CompatibilityTag(interpreter->runningTag), address),
                                        context, INTERRUPT_REASON_BLOCK_START);
  }
  interpreter->currentAddress = address;
  interpreter->codeSegmentBase =
      (interpreter->runningTag & X86CompatibilityTag::CS_BASE) != 0 ? readRegisterFileWord(context, REG_CS_BASE) : 0;
  interpreter->x87Underflow = 0;

  interpreter->stateCurrent = 1;
  while (interpreter->status == RUNNING) {
    if ((interpreter->runningTag & X86CompatibilityTag::CODE16) != 0) {
      interpretInstructions<true>(interpreter);
    } else {
      interpretInstructions<false>(interpreter);
    }
  }
  interpreter->stateCurrent = 0;

  context->inTranslator = 1;
  const bool stopped = interpreter->status == STOP_BEFORE_INSTRUCTION;
  if (stopped) {
    interpreter->currentAddress = interpreter->instructionStart;
  } else if (interpreter->status != TRANSLATE) {
    reportInternalError("Invalid status value(%d)", static_cast<int>(interpreter->status));
  }
  interpreter->prepareTagForExit();

  InterpreterLinks::releaseTurn(context, false);
  const SubjectAddress next = interpreter->currentAddress;
  BasicBlock* block = blockInPartition(interpreter, next, interpreter->runningTag);
  interpreter->currentAddress = 0;
  if (block == nullptr) {
    // No partition holds the next address (no code is mapped there): the interpreter goes
    // on there, and its fetch raises the fault. An instruction it stopped before cannot be
    // translated there either.
    if (stopped) reportInternalError("The instruction at 0x%08x can be neither interpreted nor translated", next);
    interpreter->entryTag = interpreter->runningTag;
    interpreter->forceInterpret = 1;
    return interpretBlock(interpreter, next);
  }
  markBlockForTranslation(block, context);
  InterpreterLinks::waitForTurnAtSafePoint(context, tagAndAddressFromBlock(block));
  return block;
}
