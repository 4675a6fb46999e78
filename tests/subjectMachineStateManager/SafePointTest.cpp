/*
 * Checks the two things a safe-point restart rests on: reading a block's address and tag back
 * under both swap modes, and jumping to a saved restart point once a restart is requested. The
 * jump buffer has to be armed before the request is set, because the restart call does not return
 * to its caller.
 */
#include <csetjmp>

#include <gtest/gtest.h>

#include "subjectMachineStateManager/Sx86/BlockExecutionState.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "translationDataManager/common/RunModeWords.h"

namespace {

TEST(SafePoint, BlockStateIsReadOutOfTheRunByteOrder) {
  for (std::uint32_t mode : {1u, 2u}) {
    swapMode = mode;
    BasicBlockCommon block(45000, 0x08048123u);
    block.compatibilityTag = X86CompatibilityTag(0x0000002100000020ull);
    SubjectExecutionState state = tagAndAddressFromBlock(&block);
    EXPECT_EQ(state.address, 0x08048123u) << "swapMode " << mode;
    EXPECT_EQ(state.tag.value(), 0x0000002100000020ull) << "swapMode " << mode;
  }
  swapMode = 1;
}

TEST(SafePoint, RestartHappensOnlyWhenRequestedAndClearsTheRequest) {
  ThreadContext* context = new ThreadContext();
  const X86CompatibilityTag tag(0x0000000400000004ull);
  context->restartRequested = 0;
  restartRunLoopIfRequested(context, 0x1000, &tag);  // returns at once

  // Volatile, because an ordinary local changed after sigsetjmp has an indeterminate value once
  // the jump comes back here.
  volatile int entered = 0;
  int jumped = sigsetjmp(context->restartRecord.restartPoint, 0);
  if (jumped == 0) {
    entered = 1;
    context->restartRequested = 1;
    restartRunLoopIfRequested(context, 0x8049000, &tag);
    FAIL() << "a requested restart returned";
  }
  EXPECT_EQ(entered, 1);
  EXPECT_EQ(jumped, 2);
  EXPECT_EQ(context->restartRequested, 0);
  EXPECT_EQ(context->restartRecord.restartAddress, 0x8049000u);
  EXPECT_EQ(context->restartRecord.restartTag, tag);
  delete context;
}

}  // namespace
