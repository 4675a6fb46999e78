#include <csetjmp>

#include "errorManager/jx/common/Report.h"
#include "generationController/common/GenController.h"
#include "generationController/common/GenerationControllerSwitches.h"
#include "generationController/common/TranslationLock.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "interpreter/common/TranslationThreshold.h"
#include "subjectMachineStateManager/Sx86/BlockExecutionState.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/Tlinux/HostCpu.h"
#include "translationController/common/ExecStubs.h"
#include "translationController/common/GenerationOptions.h"
#include "translationController/common/RunLoopLinks.h"
#include "translationController/common/ThreadedRunCounts.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/BorderCrossing.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/blockManagement/TranslationDataLinks.h"
#include "translationDataManager/common/CodeRetention.h"
#include "translationDataManager/memory/SubjectCodeBackup.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"

namespace {

constexpr std::uint32_t LITTLE_ENDIAN_GLUE = 1;

// Blocks lead to the stubs, so every program with blocks links the cores; the cores reach
// the configuration front through their links, so they do not take it in with them.
TranslatorConfig* front() { return RunLoopLinks::configurationFront(); }

TargetCode codeAt(const unsigned int* address) { return reinterpret_cast<TargetCode>(address); }

bool leadsTo(const BasicBlock* block, const unsigned int* code) { return block->getTargetCodePtr() == codeAt(code); }

// Translates the block unless another thread did so while this one waited for the lock.
// Nothing with a destructor may live here: the services may jump to the restart point.
BasicBlock* interpret(BasicBlock* block, ThreadContext* context) {
  X86VoskInterpreter* interpreter = context->interpreter;
  interpreter->entryTag = block->compatibilityTag.value();
  interpreter->runningTag = block->compatibilityTag.value();
  return RunLoopLinks::interpretBlock(interpreter, block->subjectAddress.get());
}

// A block the translator does not take runs in the interpreter whatever its count: counted
// at its start, a hot block would stop the interpreter before its first instruction and
// come straight back here.
// An instruction that only stops the interpreter and that the translator refuses as well
// would send the block back and forth between the two for ever.
BasicBlock* interpretUntranslatable(BasicBlock* block, ThreadContext* context) {
  context->interpreter->forceInterpret = 1;
  context->interpreter->status = GenericSubjectInterpreter::RUNNING;
  const SubjectAddress address = block->subjectAddress.get();
  BasicBlock* next = interpret(block, context);
  if (context->interpreter->status == GenericSubjectInterpreter::STOP_BEFORE_INSTRUCTION &&
      next->subjectAddress.get() == address) {
    reportInternalError("The instruction at 0x%08x can be neither interpreted nor translated", address);
  }
  return next;
}

// Translated code that gave up its partition (a write that demoted it, a system call, a
// wait for the code manager) goes back to its run loop at the block, whose state is exact,
// and finds its partition there; code a demotion kept while it ran goes first.
[[noreturn]] void restartWithoutPartition(ThreadContext* context, BasicBlock* block) {
  // The block may be part of the kept code: its state is read before that goes.
  const SubjectExecutionState state = tagAndAddressFromBlock(block);
  context->restartRequested = 0;
  releaseKeptCode();
  restartRunLoop(&context->restartRecord, state, context);
}

BasicBlock* translate(BasicBlock* block, ThreadContext* context) {
  if (context->currentPartition == nullptr) restartWithoutPartition(context, block);
  RunLoopLinks::releaseTurn(context, false);
  acquireStaticLock(&translationLock, context);
  if (leadsTo(block, currentCountTrampoline())) {
    GenController* controller = RunLoopLinks::obtainGenController(context);
    setGenerationOptions(front(), context, block, controller, false, 0);
    controller->generation.partition = context->currentPartition;
    block = RunLoopLinks::translateBlock(context, block);
    controller->generation.partition = nullptr;
    RunLoopLinks::releaseGenController(controller, context);
    // A block the translator left alone is not offered to it again until it is reset.
    if (leadsTo(block, currentCountTrampoline()))
      block->stateFlags |= BasicBlock::NOT_TRANSLATABLE;
    else if (countThreadedRuns)
      countThreadedTranslation();
  }
  releaseStaticLock(&translationLock, context);
  RunLoopLinks::waitForTurnAtSafePoint(context, tagAndAddressFromBlock(block));
  if ((block->stateFlags & BasicBlock::NOT_TRANSLATABLE) != 0) return interpretUntranslatable(block, context);
  return block;
}

BasicBlock* countOrTranslate(BasicBlock* block, ThreadContext* context) {
  // A development run that only interprets never hands a block to translation.
  if (INTERPRET_ONLY) return interpret(block, context);
  if ((block->stateFlags & BasicBlock::NOT_TRANSLATABLE) != 0) return interpretUntranslatable(block, context);
  bool counted = (block->stateFlags & BasicBlock::COUNTED_BY_INTERPRETER) != 0 && TRANSLATION_THRESHOLD != 0;
  if (!counted && !translationSuspended) return translate(block, context);
  std::uint32_t executed = static_cast<std::uint32_t>(TRIGGER_THRESHOLD) -
                           static_cast<std::uint32_t>(block->executionCounter.get()) +
                           RunLoopLinks::getExecutionCount(block->subjectAddress.get());
  if (translationSuspended) return interpret(block, context);
  if (executed >= TRANSLATION_THRESHOLD ||
      (TRACE_BLOCKS && executed >= static_cast<std::uint32_t>(LOWER_TRANSLATION_THRESHOLD))) {
    resetBlockExecutionCounter(block);
    return translate(block, context);
  }
  return interpret(block, context);
}

}  // namespace

const unsigned int* currentCountTrampoline() {
  return glueSelector == LITTLE_ENDIAN_GLUE ? countTrampolineLittleEndian : countTrampoline;
}

extern "C" BasicBlock* execCountBlockcore(BasicBlock* block, ThreadContext* context) {
  context->inTranslator = 1;
  BasicBlock* next = countOrTranslate(block, context);
  TranslationDataLinks::serviceInterruptAtBlock(context, next, BLOCK_INTERRUPT_CODE);
  return next;
}

extern "C" BasicBlock* execGroupBlockTriggercore(BasicBlock* block, ThreadContext* context) {
  context->inTranslator = 1;
  // A group block is built in the thread's partition: without one, it looks it up first.
  if (context->currentPartition == nullptr) restartWithoutPartition(context, block);
  RunLoopLinks::releaseTurn(context, false);
  acquireStaticLock(&translationLock, context);
  if (GROUP_BLOCKS_MAX_NO != 0) {
    if (leadsTo(block, execGroupBlockTrigger)) {
      GenController* controller = RunLoopLinks::obtainGenController(context);
      setGenerationOptions(front(), context, block, controller, true, 0);
      RunLoopLinks::translateGroupBlock(context, block);
      RunLoopLinks::releaseGenController(controller, context);
    }
  } else {
    resetBlock(block);
  }
  releaseStaticLock(&translationLock, context);
  RunLoopLinks::waitForTurnAtSafePoint(context, tagAndAddressFromBlock(block));
  TranslationDataLinks::serviceInterruptAtBlock(context, block, BLOCK_INTERRUPT_CODE);
  return block;
}

extern "C" BasicBlock* execLeaveRunLoopcore(BasicBlock*, ThreadContext* context) {
  context->inTranslator = 1;
  siglongjmp(context->restartRecord.restartPoint, 1);
}

namespace {

bool countsAsVolatile(const Partition* partition) {
  if (FORCE_PARTITIONS_ALWAYS_VOLATILE_SW) return true;
  return !FORCE_PARTITIONS_NEVER_VOLATILE_SW && partition->isVolatile != 0;
}

// A crossing the core does not link: the target block runs in the interpreter.
BasicBlock* interpretCrossing(BasicBlock* block, ThreadContext* context) {
  BasicBlock* next = interpret(block, context);
  TranslationDataLinks::serviceInterruptAtBlock(context, next, BLOCK_INTERRUPT_CODE);
  return next;
}

}  // namespace

extern "C" BasicBlock* execPartitionSwitchcore(BasicBlock* block, ThreadContext* context) {
  context->inTranslator = 1;
  auto* exitGuard = reinterpret_cast<ExitBorderGuardBlock*>(block);
  const bool counting =
      TRANSLATION_THRESHOLD != 0 && (block->stateFlags & BasicBlock::COUNTED_BY_INTERPRETER) != 0;
  EntryBorderGuardBlock* link = exitGuard->guardLink.get();
  if (link == nullptr && counting &&
      TRANSLATION_THRESHOLD >= RunLoopLinks::getExecutionCount(block->subjectAddress.get()))
    return interpretCrossing(block, context);
  if (!tryAcquireStaticLock(&codeManagerLock, context)) {
    if (counting) return interpretCrossing(block, context);
    const SubjectExecutionState state = tagAndAddressFromBlock(block);
    acquireCodeManagerLock(context);
    if (context->currentPartition == nullptr) {
      releaseStaticLock(&codeManagerLock, context);
      restartRunLoop(&context->restartRecord, state, context);
    }
  }
  const std::uint32_t address = block->subjectAddress.get();
  Partition* partition = nullptr;
  if (theCodeManager->holdsAddress(address)) partition = theCodeManager->acquirePartition(context, address);
  if (partition == nullptr || (VOLATILE_INTERPRETER_ONLY_SW && countsAsVolatile(partition))) {
    releaseStaticLock(&codeManagerLock, context);
    return interpretCrossing(block, context);
  }
  // Read again under the lock: the guard may have been linked, or unlinked, since.
  link = resolveBorderCrossing(exitGuard, context);
  context->currentPartition = exitGuard->targetPartition;
  BasicBlock* next = link->targetBlock.get();
  releaseStaticLock(&codeManagerLock, context);
  TranslationDataLinks::serviceInterruptAtBlock(context, next, BLOCK_INTERRUPT_CODE);
  return next;
}

extern "C" BasicBlock* execCacheFlushcore(BasicBlock* block, ThreadContext* context) {
  context->inTranslator = 1;
  reportInternalError("Not yet supported on this platform");
  return block;
}

namespace {

// The partition's generation, read before the code is looked at.
std::uint32_t generationBeforeCheck(const Partition* partition) {
  const std::uint32_t generation = __atomic_load_n(&partition->protectionGeneration, __ATOMIC_RELAXED);
  hostReadBarrier();
  return generation;
}

bool rangeMeetsWindow(const Partition* partition, const SubjectCodeBackupHead* record) {
  return record->low < partition->windowEnd && record->high > partition->windowStart;
}

// Adds one check of the record to the partition's cost; when that spends the budget, the
// cost starts again and the window closes. True when the budget was spent.
bool chargeCheck(ThreadContext* context, Partition* partition, BasicBlock* block, SubjectCodeBackupHead* record) {
  partition->checkCost += record->rangeCount;
  if (partition->checkCost <= partition->checkBudget) return false;
  partition->checkCost = 0;
  theCodeManager->closeWriteWindow(context, block, record->low, record->high);
  return true;
}

// Compares the saved code after a full barrier; a block whose code changed is reset.
bool compareSavedCode(ThreadContext* context, Partition* partition, BasicBlock* block,
                      SubjectCodeBackupHead* record) {
  hostFullBarrier();
  partition->checkRuns += 1;
  if (RunLoopLinks::checkSubjectCodeBackup(block, record)) return true;
  acquireStaticLock(&translationLock, context);
  resetBlock(block);
  releaseStaticLock(&translationLock, context);
  return false;
}

// The thread's partition; a thread without one restarts at the block (the prologue saved
// its state).
Partition* partitionToCheck(ThreadContext* context, BasicBlock* block) {
  Partition* partition = context->currentPartition;
  if (partition == nullptr) restartWithoutPartition(context, block);
  return partition;
}

}  // namespace

BasicBlock* selfCheckBlock(ThreadContext* context, BasicBlock* block, SubjectCodeBackupHead* record) {
  context->inTranslator = 1;
  Partition* partition = partitionToCheck(context, block);
  const std::uint32_t generation = generationBeforeCheck(partition);
  if (rangeMeetsWindow(partition, record) && !chargeCheck(context, partition, block, record)) {
    // Within the budget the block runs interpreted, unchecked, its revision unchanged.
    partition->recordBudgetedCheck();
    context->interpreter->forceInterpret = 1;
    TranslationDataLinks::serviceInterruptAtBlock(context, block, BLOCK_INTERRUPT_CODE);
    return block;
  }
  const bool unchanged = compareSavedCode(context, partition, block, record);
  if (unchanged) record->revision = generation;
  TranslationDataLinks::serviceInterruptAtBlock(context, block, BLOCK_INTERRUPT_CODE);
  const bool moved = __atomic_load_n(&partition->protectionGeneration, __ATOMIC_RELAXED) != generation;
  return unchanged && !moved ? nullptr : block;
}

BasicBlock* selfCheckBlockAfterWrite(ThreadContext* context, BasicBlock* block, SubjectCodeBackupHead* record) {
  context->inTranslator = 1;
  Partition* partition = partitionToCheck(context, block);
  const std::uint32_t generation = generationBeforeCheck(partition);
  const bool settled = !rangeMeetsWindow(partition, record) || chargeCheck(context, partition, block, record);
  const bool unchanged = compareSavedCode(context, partition, block, record);
  if (unchanged && settled) record->revision = generation;
  TranslationDataLinks::serviceInterruptAtBlock(context, block, BLOCK_INTERRUPT_CODE);
  return unchanged ? nullptr : block;
}

extern "C" BasicBlock* execBuildBlockcore(BasicBlock* block, ThreadContext* context) {
  context->inTranslator = 1;
  acquireStaticLock(&translationLock, context);
  resetBlock(block);
  releaseStaticLock(&translationLock, context);
  TranslationDataLinks::serviceInterruptAtBlock(context, block, BLOCK_INTERRUPT_CODE);
  return block;
}

extern "C" BasicBlock* execCodeManagerHandOffcore(BasicBlock* block, ThreadContext* context) {
  context->inTranslator = 1;
  theCodeManager->closeWriteWindow(context, block, 0, 0);
  return block;
}

void resetBlock(BasicBlock* block) {
  block->executionCounter = TRIGGER_THRESHOLD;
  block->setTargetCodePtr(codeAt(currentCountTrampoline()));
  block->extraInfo = nullptr;
  block->branchTargetTable = nullptr;
  block->flags = BasicBlock::TRACE | BasicBlock::GROUP_CANDIDATE;
  block->stateFlags |= BasicBlock::COUNTED_BY_INTERPRETER;
  block->stateFlags &= static_cast<std::uint8_t>(~BasicBlock::NOT_TRANSLATABLE);
  if (block->subjectAddress.get() == 0) {
    block->setTargetCodePtr(codeAt(execLeaveRunLoop));
    block->flags &= static_cast<std::uint8_t>(~BasicBlock::GROUP_CANDIDATE);
    block->stateFlags &= static_cast<std::uint8_t>(~BasicBlock::COUNTED_BY_INTERPRETER);
  }
}
