/*
 * Two block entry points that raise a fatal internal error through the report sink instead of
 * running anything.
 */
#include "errorManager/jx/common/NullTargetCode.h"

#include "errorManager/jx/common/Report.h"

BasicBlock* execNullTargetCodeErrorcore(BasicBlock* block, ThreadContext* context) {
  reportInternalError("This function should not be called.");
  // Only satisfies the return type: a report with flag 2 never returns.
  return block;
}

BasicBlock* execNullTargetCodeBorderGuardEntryBlockErrorcore(BasicBlock* block, ThreadContext* context) {
  reportInternalError("This function should not be called.");
  return block;
}
