/*
 * Runs the calls that translated code makes into host routines, and the exits that lead from one
 * block to another. Each test plants code with the back end, ends it with a jump to a block, runs
 * it, and reads the result from the block returned, the thread context and what the called routine
 * recorded. The emulated EAX lives in r24 while translated code runs and in the context's register
 * file outside it, and much of the checking is about when the two are brought together. The later
 * tests cover guard links and loops that must stop for a pending interrupt.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "CallTestSupport.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/BlockLinks.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tppc/PowerPCEncoders.h"
#include "utilities/common/ScopedLink.h"

using namespace codegentest;
using namespace calltest;

DECLARE_GOLDEN(jumpToBlockInR3);
DECLARE_GOLDEN(callThroughR9);

namespace {

// The routine every call-out reaches: what it saw, and EAX rewritten.
struct Seen {
  int calls;
  ThreadContext* context;
  std::uint64_t a;
  std::uint64_t b;
  // Read from the register file and not from r24, so it tells whether the planted code stored its
  // registers before calling.
  std::uint32_t eaxAtCall;
};
Seen seen;
// Differs from 0x1111, the file's value before a run, and 0x2222, the value in r24, so any EAX
// seen later names its writer.
constexpr std::uint32_t EAX_WRITTEN = 0x777;

void callOutRoutine(ThreadContext* context, std::uint64_t a, std::uint64_t b) {
  // The old count is read before the whole record is replaced, so calls adds up while the other
  // fields describe the latest call.
  seen = Seen{seen.calls + 1, context, a, b, context->registers[REG_EAX]};
  context->registers[REG_EAX] = EAX_WRITTEN;
}

class CallOutTest : public BackEndTest {
 protected:
  CallOutTest() {
    seen = Seen{};
    context->registers[REG_EAX] = 0x1111;
  }
  TargetAddress routine() const { return descriptorOf(&callOutRoutine); }
};

TEST_F(CallOutTest, EachMemberPassesTheContextAndItsImmediatesWithTheRegisterFileCurrent) {
  constexpr std::uint32_t EAX_IN_CODE = 0x2222;
  struct Case {
    const char* name;
    void (*plant)(BackEnd&, TargetAddress);
    std::uint64_t a, b;
    bool stores;   // EAX reaches the register file before the call
    // Without a reload the code still holds 0x2222 in r24, and leaving it overwrites the routine's
    // 0x777 in the register file. With a reload 0x777 is what comes back.
    bool reloads;  // r24 holds the routine's EAX afterwards
  };
  const Case cases[] = {
      {"two immediates", [](BackEnd& b, TargetAddress t) { b.plantCallWithTwoImmediates(t, 0x10, 0x20); }, 0x10,
       0x20, true, false},
      {"register and immediate",
       [](BackEnd& b, TargetAddress t) {
         // The upper half is filled with ones although the routine must receive 0x42: only the low
         // 32 bits of the register may be passed.
         b.loadImmediate64(14, 0xFFFFFFFF00000042ull);
         b.plantCallWithRegisterAndImmediate(t, 14, 0x30);
       },
       0x42, 0x30, true, false},
      {"immediate, stored", [](BackEnd& b, TargetAddress t) { b.plantCallWithImmediate(t, 0x40, true); }, 0x40, 0,
       true, false},
      {"immediate, not stored", [](BackEnd& b, TargetAddress t) { b.plantCallWithImmediate(t, 0x50, false); }, 0x50,
       0, false, false},
      {"immediate and reload", [](BackEnd& b, TargetAddress t) { b.plantCallWithImmediateAndReload(t, 0x60); },
       0x60, 0, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restartBuffer();
    seen = Seen{};
    context->registers[REG_EAX] = 0x1111;
    backEnd.loadImmediate64(24, EAX_IN_CODE);
    c.plant(backEnd, routine());
    backEnd.plantJumpToBlock(returnBlock());
    EXPECT_EQ(run(), returnBlock());
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.context, context);
    EXPECT_EQ(seen.a, c.a);
    // The forms with one immediate do not set the third argument, so b has no defined value there
    // and is left unchecked.
    if (c.b != 0) EXPECT_EQ(seen.b, c.b);
    // The form planted with false skips the store, so the routine still finds 0x1111 in the
    // register file.
    EXPECT_EQ(seen.eaxAtCall, c.stores ? EAX_IN_CODE : 0x1111u);
    // The glue stores r24 when the code is left.
    EXPECT_EQ(context->registers[REG_EAX], c.reloads ? EAX_WRITTEN : EAX_IN_CODE);
  }
}

TEST_F(CallOutTest, ThePendingCallIsPlantedOnceUnlessAskedForAgain) {
  backEnd.setPendingCall(routine());
  backEnd.flushPendingCall(callOutPreservedRegisters());
  const std::size_t once = emitted().size();
  backEnd.flushPendingCall(callOutPreservedRegisters());
  EXPECT_EQ(emitted().size(), once) << "the second flush plants nothing";
  // The flush has cleared the flag, yet this plants a call regardless and leaves the flag clear.
  // The run therefore makes two calls, one from the first flush and one from here.
  backEnd.plantPendingCall(callOutPreservedRegisters());  // planted with the flag clear
  EXPECT_FALSE(backEnd.pendingCall);
  backEnd.plantJumpToBlock(returnBlock());
  run();
  EXPECT_EQ(seen.calls, 2);
  EXPECT_EQ(seen.context, context);
}

TEST_F(CallOutTest, FlushingKeepingARegisterKeepsIt) {
  backEnd.setPendingCall(routine());
  backEnd.loadImmediate64(9, 0x9999);
  // r9 is a volatile register in the PowerPC calling convention, so the called routine may
  // overwrite it. The planted code has to save it around the call and restore it.
  backEnd.flushPendingCallKeeping(9);
  // Storing r9 in a spill slot right after the call makes its value readable once the code has
  // been left.
  backEnd.emit(ppcStd(9, spillSlot(0), R4));
  backEnd.plantJumpToBlock(returnBlock());
  run();
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(parked(context, 0), 0x9999u);
}

TEST_F(CallOutTest, AJumpToTheBlockInR3IsThreeWordsAndACallThroughARegisterTwo) {
  backEnd.plantJumpToBlock(nullptr);
  EXPECT_EQ(emitted(), GOLDEN(jumpToBlockInR3));
  restartBuffer();
  backEnd.plantCallToRegister(9);
  EXPECT_EQ(emitted(), GOLDEN(callThroughR9));
}

// An exit guard linked to an entry guard whose target block is returnBlock(); the exit
// guard's own code returns the guard itself.
class LinkedJumpTest : public CallOutTest {
 protected:
  // The exit guard and the plain block share code that returns the block it was entered with, so
  // run() tells which block a jump chose. The entry guard's partition is just a recognisable
  // pointer value to compare with.
  LinkedJumpTest() : exitGuard(0x1000), entryGuard(0x1000), plain(0x2000) {
    const TargetCode returning = returnBlock()->getTargetCodePtr();
    exitGuard.block.setTargetCodePtr(returning);
    plain.setTargetCodePtr(returning);
    entryGuard.partition = reinterpret_cast<Partition*>(0x5550);
    entryGuard.targetBlock = returnBlock();
  }
  void link() { exitGuard.guardLink = &entryGuard; }

  ExitBorderGuardBlock exitGuard;
  EntryBorderGuardBlock entryGuard;
  BasicBlock plain;
};

TEST_F(LinkedJumpTest, ALinkedExitGuardLeadsToItsEntryGuardsBlockAndPartition) {
  link();
  // Cleared first, so the 0x5550 found after the run must have been written by the linked jump.
  context->currentPartition = nullptr;
  backEnd.plantLinkedJumpToBlock(&exitGuard.block, true);
  backEnd.endBlock(nullptr);
  EXPECT_EQ(run(), returnBlock());
  EXPECT_EQ(context->currentPartition, reinterpret_cast<Partition*>(0x5550));
}

TEST_F(LinkedJumpTest, AnUnlinkedGuardOrAPlainBlockRunsItsOwnCode) {
  backEnd.plantLinkedJumpToBlock(&exitGuard.block, true);
  backEnd.endBlock(nullptr);
  // The guard has no guardLink here, so the jump must fall back on the guard's own code, which
  // returns the guard.
  EXPECT_EQ(run(), &exitGuard.block);

  restartBuffer();
  backEnd.plantLinkedJumpToBlock(&plain, false);
  backEnd.endBlock(nullptr);
  EXPECT_EQ(run(), &plain);
}

TEST_F(LinkedJumpTest, PreciseExceptionsPlantNoLinkTest) {
  ScopedLink<bool> precise(preciseMechanismActive, true);
  // The link is set, and still the planted words must match those of a plain jump. The run then
  // returns the guard itself and not the entry guard's target.
  link();
  backEnd.plantLinkedJumpToBlock(&exitGuard.block, true);
  const std::vector<std::uint32_t> linked = emitted();
  restartBuffer();
  backEnd.plantJumpToBlock(&exitGuard.block);
  EXPECT_EQ(linked, emitted());
  backEnd.endBlock(nullptr);
  EXPECT_EQ(run(), &exitGuard.block);
}

// A loop of translated code: the code's exit leads to a block whose code is the code
// itself. A call-out in the loop stands in for a host signal: its third run marks an
// interrupt pending, and the loop leaves for the run glue at its next exit, with r3 = the
// exit's block. An exit to a block above the one generated cannot close a loop: it goes on.
int loopRounds = 0;
// The second parameter is the immediate of the call-out and is not used. A loop that ignored the
// interrupt would never return to the test, so after 100 rounds the process is ended with a
// message instead of hanging.
void markPendingAtThirdRound(ThreadContext* context, std::uint64_t) {
  if (++loopRounds == 3) context->interruptPending = 1;
  if (loopRounds > 100) {
    std::fprintf(stderr, "the loop did not leave for the run glue\n");
    std::_Exit(1);
  }
}

TEST_F(CallOutTest, AnExitThatMayCloseALoopLeavesForTheRunGlueOnceAnInterruptIsPending) {
  constexpr std::uint32_t GENERATED = 0x1000;
  struct Case {
    const char* name;
    std::uint32_t target;
    bool linkedForm;
    int rounds;  // of the loop; 1 where the exit goes on into the target
    bool linkedToCode = false;  // the exit linked to the target's code (BlockLinks)
  };
  // An exit may close a loop when its target lies at or below the generated block: 0x1000 and
  // 0xFF0 do, 0x1010 does not.
  const Case cases[] = {{"to itself", GENERATED, false, 3},
                        {"to itself, linked to its code", GENERATED, false, 3, true},
                        {"backwards", GENERATED - 0x10, false, 3},
                        {"backwards, the linked form", GENERATED - 0x10, true, 3},
                        {"forwards", GENERATED + 0x10, false, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restartBuffer();
    loopRounds = 0;
    context->interruptPending = 0;
    BasicBlock generated(GENERATED);
    BasicBlock target(c.target);
    // For the looping cases the target's code is the buffer itself, so each exit taken starts the
    // next round. The forward case gets code that counts its runs.
    target.setTargetCodePtr(c.rounds > 1 ? reinterpret_cast<TargetCode>(buffer.start) : countingCode());
    backEnd.beginBlock(BlockFrameRequest{false, false, 0, reinterpret_cast<TargetAddress>(&generated), 0, 0});
    backEnd.plantCallWithImmediate(descriptorOf(&markPendingAtThirdRound), 0, false);
    if (c.linkedForm)
      backEnd.plantLinkedJumpToBlock(&target, false);
    else
      backEnd.plantJumpToBlock(&target);
    backEnd.endBlock(nullptr);
    if (c.linkedToCode) {
      backEnd.emit(END_OF_CODE_MARKER);
      int linked = 0;
      // The target's code pointer already holds the buffer's start, so the exit is linked straight
      // back to the code it belongs to. link answers true on success, which adds 1 to the count.
      BlockLinks::forEachUnlinkedExit(
          buffer.startAddress(),
          [](void* data, TargetAddress site, BasicBlock* block) {
            *static_cast<int*>(data) += BlockLinks::link(site, block, reinterpret_cast<TargetAddress>(block->getTargetCodePtr()));
          },
          &linked);
      EXPECT_EQ(linked, 1);
    }
    // The interrupt is pending before the forward case even starts, so reaching the target's code
    // proves that such an exit makes no check. In the loops it is raised in round 3, and the exit
    // after that call leaves.
    if (c.rounds == 1) context->interruptPending = 1;
    // The counter keeps its value between cases, so only the difference across this run counts.
    const std::uint32_t entered = countedRuns(context);
    // Both outcomes return the target, so this check cannot tell them apart. The round count and
    // the counted runs below do.
    EXPECT_EQ(run(), &target);
    EXPECT_EQ(loopRounds, c.rounds);
    EXPECT_EQ(countedRuns(context) - entered, c.rounds == 1 ? 1u : 0u) << "the target's code ran";
  }
  // The last case leaves the interrupt pending, so it is cleared before the test ends.
  context->interruptPending = 0;
}

}  // namespace
