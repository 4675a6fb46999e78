#include <csetjmp>

#include "errorManager/jx/common/Report.h"
#include "generationController/common/GenController.h"
#include "generationController/common/GenerationControllerSwitches.h"
#include "generationController/common/TranslationLock.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "interpreter/common/TranslationThreshold.h"
#include "subjectMachineStateManager/Sx86/BlockExecutionState.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationController/common/ExecStubs.h"
#include "translationController/common/GenerationOptions.h"
#include "translationController/common/RunLoopServices.h"
#include "translationDataManager/blockManagement/BasicBlock.h"

// Weak references: blocks lead to the stubs, so every program with blocks links the cores,
// and the cores must not take in the configuration front with them. In the translator
// both are there.
extern bool INTERPRET_ONLY __attribute__((weak));
class TranslatorConfig;
extern TranslatorConfig* translatorConfig __attribute__((weak));

namespace {

constexpr std::uint32_t LITTLE_ENDIAN_GLUE = 1;

bool interpretOnly() { return &INTERPRET_ONLY != nullptr && INTERPRET_ONLY; }
TranslatorConfig* front() { return &translatorConfig != nullptr ? translatorConfig : nullptr; }

TargetCode codeAt(const unsigned int* address) { return reinterpret_cast<TargetCode>(address); }

bool leadsTo(const BasicBlock* block, const unsigned int* code) { return block->getTargetCodePtr() == codeAt(code); }

// Translates the block unless another thread did so while this one waited for the lock.
// Nothing with a destructor may live here: the services may jump to the restart point.
BasicBlock* translate(BasicBlock* block, ThreadContext* context) {
  runLoopServices.releaseTurn(context, false);
  acquireStaticLock(&translationLock, context);
  if (leadsTo(block, currentCountTrampoline())) {
    GenController* controller = runLoopServices.obtainGenController(context);
    setGenerationOptions(front(), context, block, controller, false, 0);
    controller->partition = context->currentPartition;
    block = runLoopServices.translateBlock(context, block);
    controller->partition = nullptr;
    runLoopServices.releaseGenController(controller, context);
  }
  releaseStaticLock(&translationLock, context);
  runLoopServices.waitForTurnAtSafePoint(context, tagAndAddressFromBlock(block));
  return block;
}

BasicBlock* interpret(BasicBlock* block, ThreadContext* context) {
  X86VoskInterpreter* interpreter = context->interpreter;
  interpreter->entryTag = block->compatibilityTag.value();
  interpreter->runningTag = block->compatibilityTag.value();
  return runLoopServices.interpretBlock(interpreter, block->subjectAddress.get());
}

BasicBlock* countOrTranslate(BasicBlock* block, ThreadContext* context) {
  // A development run that only interprets never hands a block to translation.
  if (interpretOnly()) return interpret(block, context);
  bool counted = (block->stateFlags & BasicBlock::COUNTED_BY_INTERPRETER) != 0 && TRANSLATION_THRESHOLD != 0;
  if (!counted && !translationSuspended) return translate(block, context);
  std::uint32_t executed = static_cast<std::uint32_t>(TRIGGER_THRESHOLD) -
                           static_cast<std::uint32_t>(block->executionCounter.get()) +
                           runLoopServices.getExecutionCount(block->subjectAddress.get());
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
  runLoopServices.serviceInterruptAtBlock(next, context);
  return next;
}

extern "C" BasicBlock* execGroupBlockTriggercore(BasicBlock* block, ThreadContext* context) {
  context->inTranslator = 1;
  runLoopServices.releaseTurn(context, false);
  acquireStaticLock(&translationLock, context);
  if (GROUP_BLOCKS_MAX_NO != 0) {
    if (leadsTo(block, execGroupBlockTrigger)) {
      GenController* controller = runLoopServices.obtainGenController(context);
      setGenerationOptions(front(), context, block, controller, true, 0);
      runLoopServices.translateGroupBlock(context, block);
      runLoopServices.releaseGenController(controller, context);
    }
  } else {
    resetBlock(block);
  }
  releaseStaticLock(&translationLock, context);
  runLoopServices.waitForTurnAtSafePoint(context, tagAndAddressFromBlock(block));
  runLoopServices.serviceInterruptAtBlock(block, context);
  return block;
}

extern "C" BasicBlock* execLeaveRunLoopcore(BasicBlock*, ThreadContext* context) {
  context->inTranslator = 1;
  siglongjmp(context->restartRecord.restartPoint, 1);
}

extern "C" BasicBlock* execPartitionSwitchcore(BasicBlock* block, ThreadContext* context) {
  context->inTranslator = 1;
  reportInternalError("Function not implemented.");
  return block;
}

extern "C" BasicBlock* execCacheFlushcore(BasicBlock* block, ThreadContext* context) {
  context->inTranslator = 1;
  reportInternalError("Function not implemented.");
  return block;
}

void resetBlock(BasicBlock* block) {
  block->executionCounter = TRIGGER_THRESHOLD;
  block->setTargetCodePtr(codeAt(currentCountTrampoline()));
  block->extraInfo = nullptr;
  block->branchTargetTable = nullptr;
  block->flags = BasicBlock::TRACE | BasicBlock::GROUP_CANDIDATE;
  block->stateFlags |= BasicBlock::COUNTED_BY_INTERPRETER;
  if (block->subjectAddress.get() == 0) {
    block->setTargetCodePtr(codeAt(execLeaveRunLoop));
    block->flags &= static_cast<std::uint8_t>(~BasicBlock::GROUP_CANDIDATE);
    block->stateFlags &= static_cast<std::uint8_t>(~BasicBlock::COUNTED_BY_INTERPRETER);
  }
}
