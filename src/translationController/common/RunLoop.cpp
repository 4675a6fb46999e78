#include "translationController/common/RunLoop.h"

#include <csetjmp>

#include "generationController/common/GenerationControllerSwitches.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationController/common/ExecStubs.h"
#include "translationController/common/RunGlue.h"
#include "translationController/common/RunLoopLinks.h"
#include "translationController/common/ThreadedRunCounts.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/TranslationDataLinks.h"

namespace {

constexpr std::uint32_t LITTLE_ENDIAN_GLUE = 1;

SubjectExecutionState stateOf(const RestartRecord* record) {
  return SubjectExecutionState(record->restartTag, record->restartAddress);
}

}  // namespace

// Nothing with a destructor may live in these frames: the loop is left and re-entered by
// jumps to the restart point.
int enterRunLoop(RestartRecord* record, ThreadContext* context) {
  enableVectorRegisterSaving();
  if (sigsetjmp(record->restartPoint, 0) == LEAVE_RUN_LOOP) return LEAVE_RUN_LOOP;
  RunLoopLinks::releaseTurn(context, false);
  RunLoopLinks::waitForTurnAtSafePoint(context, stateOf(record));
  context->restartRequested = 0;
  RunLoopLinks::blockAllSignalsUntilSetRunMask();
  RunLoopLinks::serviceInterruptAtRunLoopEntry(context, stateOf(record));
  RunLoopLinks::setRunMask(context, stateOf(record));
  runLoop(record, context);
}

void runLoop(RestartRecord* record, ThreadContext* context) {
  BasicBlock* block = RunLoopLinks::interpretFirstBlock(context, record->restartAddress, &record->restartTag);
  for (;;) {
    // The code runs a block at least before it next leaves for an interrupt.
    context->resumeBeforeInterrupt = 0;
    if (countThreadedRuns) countThreadedEntry(reinterpret_cast<std::uint64_t>(block->getTargetCodePtr()));
    block = glueSelector == LITTLE_ENDIAN_GLUE ? runGlueLittleEndian(block, context) : runGlue(block, context);
    checkReturnedBlock(block);
    // A signal that came here waits for a safe point: this one, since the code the loop
    // enters next may never reach another.
    if (context->interruptPending != 0) TranslationDataLinks::serviceInterruptAtBlock(context, block, BLOCK_INTERRUPT_CODE);
  }
}

void checkReturnedBlock(BasicBlock* block) {
  if (block->executionCounter.get() > 0) return;
  if (!GROUP_BLOCK) return;
  if ((block->flags & BasicBlock::GROUP_CANDIDATE) == 0) return;
  std::uint8_t settled = GROUP_BLOCK_TRIGGER_POLICY != 0 ? BasicBlock::GROUP_MEMBER : BasicBlock::GROUP_BLOCK_CODE;
  if ((block->flags & settled) != 0) return;
  if (GROUP_BLOCKS_MAX_NO == 0) {
    block->executionCounter = TRIGGER_THRESHOLD;
    return;
  }
  block->setTargetCodePtr(reinterpret_cast<TargetCode>(execGroupBlockTrigger));
}
