/*
 * Checks how the back end plants calls from translated code to host routines. Parameters are
 * queued on a ParameterList, which assigns them to argument registers from r3 on and, when set,
 * orders the moves so that no source is lost. call wraps the moves in a stack frame that holds the
 * preserved registers and, for little-endian code, in a switch to big-endian and back. Some tests
 * compare emitted words with golden sequences or encoders; others execute the code, with
 * recordArguments noting what arrived and spill slots of the context keeping the registers to
 * inspect.
 */
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "CallTestSupport.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tlinux/TargetPlatform.h"
#include "utilities/Tppc/PowerPCEncoders.h"
#include "utilities/common/ScopedLink.h"

using namespace codegentest;
using namespace calltest;

DECLARE_GOLDEN(swappedPair);
DECLARE_GOLDEN(swappedPairWithR12Busy);
DECLARE_GOLDEN(noScratchNeeded);
DECLARE_GOLDEN(plainCall);
DECLARE_GOLDEN(littleEndianCall);
DECLARE_GOLDEN(fastEndianSwitch);

namespace {

// Only its value shows up in the emitted words; the calls to it are never executed.
constexpr TargetAddress FAKE_ROUTINE = 0x12345678;

// ------------------------------------------------------------------ parameter moves

using ParameterListTest = BackEndTest;

TEST_F(ParameterListTest, MovesReadEverySourceBeforeItIsOverwritten) {
  ParameterList& list = backEnd.parameters;
  // The first parameter goes to r3 and the second to r4, so these two swap registers. No order of
  // plain moves can do that, and one value has to pass through a scratch register.
  list.addRegisterParameter(4);
  list.addRegisterParameter(3);
  list.setParameters();
  EXPECT_EQ(emitted(), GOLDEN(swappedPair));

  restartBuffer();
  list.addRegisterParameter(4);
  list.addRegisterParameter(3);
  list.addRegisterParameter(12);  // r12 busy: the scratch is r11
  list.setParameters();
  EXPECT_EQ(emitted(), GOLDEN(swappedPairWithR12Busy));

  restartBuffer();
  // r3 := r4, r4 := r5, r5 := 0x1234 reads each register before it is overwritten, so the order
  // alone is enough.
  list.addRegisterParameter(4);
  list.addRegisterParameter(5);
  list.addImmediateParameter(0x1234);
  list.setParameters();
  EXPECT_EQ(emitted(), GOLDEN(noScratchNeeded));
}

TEST_F(ParameterListTest, SettingTheParametersEmptiesTheList) {
  ParameterList& list = backEnd.parameters;
  list.setParameters();
  list.addRegisterParameter(3);  // already in place
  list.addFloatRegisterParameter(1);
  list.setParameters();
  EXPECT_TRUE(emitted().empty());
  // The counts and the next-register numbers go back to their start; otherwise a following call
  // would begin at r4 with a stale entry ahead of it.
  EXPECT_EQ(list.gprCount, 0);
  EXPECT_EQ(list.nextGpr, 3);
  EXPECT_EQ(list.nextFpr, 33);
  EXPECT_EQ(list.gpr[0].kind, ParameterList::NO_ENTRY);
  list.addRegisterParameter(9);
  EXPECT_EQ(list.gpr[0].gprTarget, 3) << "the next argument goes to r3 again";
}

TEST_F(ParameterListTest, FloatingPointImmediatesCannotBeEmitted) {
  backEnd.parameters.addFloatImmediateParameter(1.5);
  EXPECT_DEATH(backEnd.parameters.setParameters(),
               "Reached a case for a generate which has not yet been implemented\\.");
}

TEST_F(ParameterListTest, EveryRegisterBusyIsAnInternalError) {
  // Sources r0-r13 fill every busy flag; the first target (r3) still has to be read.
  ParameterList& list = backEnd.parameters;
  // The seven parameters go to r3 to r9. The first move, r3 := r0, would destroy the source of the
  // second, r4 := r3.
  for (std::int32_t r : {0, 3, 4, 5, 6, 7, 8}) list.addRegisterParameter(r);
  // These four are not sources, so they are marked busy by hand to leave no scratch.
  for (std::int32_t r : {9, 10, 11, 12}) list.gprBusy[r] = true;
  EXPECT_DEATH(list.setParameters(), "No free register for the parameter moves: every register is busy\\.");
}

// ------------------------------------------------------------------ calls

// The routine the executed calls reach: it records its arguments and returns their sum,
// clobbering volatile registers as compiled code may.
std::uint64_t argumentsSeen[6];
// All six values are recorded whatever the call passed. With fewer arguments the rest are whatever
// the registers held, so a test may compare only those it supplied.
std::uint64_t recordArguments(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d, std::uint64_t e,
                              std::uint64_t f) {
  const std::uint64_t values[6] = {a, b, c, d, e, f};
  std::copy(values, values + 6, argumentsSeen);
  return a + b + c + d + e + f;
}

using BackEndCallTest = BackEndTest;

TEST_F(BackEndCallTest, AnEmptyBigEndianCallIsTheFrameAndTheCall) {
  backEnd.call(FAKE_ROUTINE, false, backEnd.parameters, noRegisters(), false, R3);
  EXPECT_EQ(emitted(), GOLDEN(plainCall));
}

TEST_F(BackEndCallTest, TheFrameGrowsWithPreservedRegistersAndStackArguments) {
  struct Case {
    int preserved;          // r5, r6, ... preserved
    int immediates;         // general arguments
    int floatArguments;     // floating-point arguments (already in place)
    bool littleEndian;
    std::int32_t frame;
    std::int32_t firstSave; // offset of the first preserved register
  };
  // The saves start after 48 bytes of linkage area and 8 bytes per argument, with room for at
  // least eight: 48 + 64 = 112, or 48 + 72 = 120 for nine arguments. Frames are multiples of 16:
  // three saves end at 112 + 24 = 136, which gives 144. The little-endian case needs one more
  // slot, 112 + 16 + 8 = 136, again 144.
  const Case cases[] = {
      {0, 0, 0, false, 128, 0},   {1, 0, 0, false, 128, 112}, {2, 0, 0, false, 128, 112},
      {3, 0, 0, false, 144, 112}, {1, 5, 4, false, 128, 120}, {2, 0, 0, true, 144, 112},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "preserved " << c.preserved << ", arguments " << c.immediates << "+"
                                    << c.floatArguments << (c.littleEndian ? ", little-endian" : ""));
    ScopedLink<std::uint32_t> order(glueSelector, c.littleEndian ? 1u : 2u);
    restartBuffer();
    PPCRegisterSet preserved = noRegisters();
    for (int i = 0; i < c.preserved; ++i) preserved = preserved.with(static_cast<TRegID>(5 + i));
    for (int i = 0; i < c.immediates; ++i) backEnd.parameters.addImmediateParameter(i);
    for (int i = 0; i < c.floatArguments; ++i) backEnd.parameters.addFloatRegisterParameter(1 + i);
    backEnd.call(FAKE_ROUTINE, false, backEnd.parameters, preserved, false, R3);
    const std::vector<std::uint32_t> words = emitted();
    EXPECT_EQ(words[2], ppcStdu(R1, -c.frame, R1));
    for (int i = 0; i < c.preserved; ++i) {
      const std::uint32_t save = ppcStd(5 + i, c.firstSave + 8 * i, R1);
      const std::uint32_t restore = ppcLd(5 + i, c.firstSave + 8 * i, R1);
      EXPECT_EQ(std::count(words.begin(), words.end(), save), 1) << "r" << 5 + i;
      EXPECT_EQ(std::count(words.begin(), words.end(), restore), 1) << "r" << 5 + i;
    }
    if (c.littleEndian) {
      // The result passes through a slot of its own even without arguments.
      const std::int32_t slot = c.firstSave + 8 * c.preserved;
      EXPECT_EQ(std::count(words.begin(), words.end(), ppcStd(R3, slot, R1)), 1);
      EXPECT_LE(slot + 8, c.frame);
    }
  }
}

TEST_F(BackEndCallTest, TheResultRegisterMayNotBePreserved) {
  // Restoring r9 after the call would overwrite the result just placed there.
  EXPECT_DEATH(backEnd.call(FAKE_ROUTINE, false, backEnd.parameters, noRegisters().with(9), true, 9),
               "Error: return register in the preserved list and will be destroyed");
}

TEST_F(BackEndCallTest, ADescriptorWithAnotherTocIsRefused) {
  // Translated code never loads r2, so the routine would run with the wrong TOC.
  const std::uint64_t* own = reinterpret_cast<const std::uint64_t*>(descriptorOf(&recordArguments));
  // A descriptor holds the entry address, the TOC and an environment pointer. Only the TOC differs
  // from the routine's own in a way that matters to the check.
  const std::uint64_t foreign[3] = {own[0], own[1] + 0x8000, 0};
  EXPECT_DEATH(backEnd.call(reinterpret_cast<TargetAddress>(foreign), true, backEnd.parameters, noRegisters(), false,
                            R3),
               "A routine called from translated code does not share the translator's TOC\\.");
}

TEST_F(BackEndCallTest, ARoutineReachedThroughItsDescriptorGetsItsArgumentsAndKeepsThePreserved) {
  // r5-r10 hold values the call must keep; the arguments come from r9, r4 (the context),
  // an immediate, r5, r10 and r6. The result goes to r12; then everything is parked.
  for (TRegID r = 5; r <= 10; ++r) backEnd.loadImmediate64(r, 0x5000 + r);
  ParameterList& list = backEnd.parameters;
  for (std::int32_t source : {9, 4}) list.addRegisterParameter(source);
  list.addImmediateParameter(0x77);
  for (std::int32_t source : {5, 10, 6}) list.addRegisterParameter(source);
  // The arguments go to r3 to r8, so r5 and r6 are sources and targets at once: r8 := r6 has to
  // come before r6 := r5, and that before r5 := 0x77. r4 is in the preserved set because the
  // stores below address the context through it.
  backEnd.call(descriptorOf(&recordArguments), true, list, registerRange(4, 10), true, 12);
  // Slots 0 to 5 take r5 to r10, slot 6 the result, and slots 7 and 8 take r2 and r13, the TOC and
  // thread pointer, which the call must leave as they were.
  const TRegID parkedRegisters[] = {5, 6, 7, 8, 9, 10, 12, 2, 13};
  for (std::uint32_t i = 0; i < 9; ++i) backEnd.emit(ppcStd(parkedRegisters[i], spillSlot(i), R4));
  backEnd.plantJumpToBlock(returnBlock());
  run();

  const std::uint64_t contextAddress = reinterpret_cast<std::uint64_t>(context);
  const std::uint64_t expected[6] = {0x5009, contextAddress, 0x77, 0x5005, 0x500A, 0x5006};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(argumentsSeen[i], expected[i]) << "argument " << i;
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_EQ(parked(context, i), 0x5005u + i) << "r" << 5 + i;
  EXPECT_EQ(parked(context, 6), 0x5009 + contextAddress + 0x77 + 0x5005 + 0x500A + 0x5006);
  EXPECT_EQ(parked(context, 7), currentToc());
  EXPECT_EQ(parked(context, 8), currentThreadPointer());
}

TEST_F(BackEndCallTest, RandomPermutationsOfSourcesDeliverEveryArgument) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 random(65);
  const std::int32_t candidates[] = {3, 4, 5, 6, 7, 8, 9, 10, 12};
  for (int round = 0; round < 40; ++round) {
    restartBuffer();
    std::vector<std::int32_t> pool(std::begin(candidates), std::end(candidates));
    std::shuffle(pool.begin(), pool.end(), random);
    const std::size_t count = 1 + random() % 6;
    // Every candidate but r4 (the context) holds 0x100 + its number.
    for (std::int32_t r : candidates) {
      if (r != 4) backEnd.loadImmediate64(static_cast<TRegID>(r), 0x100u + r);
    }
    for (std::size_t i = 0; i < count; ++i) backEnd.parameters.addRegisterParameter(pool[i]);
    backEnd.call(descriptorOf(&recordArguments), true, backEnd.parameters, noRegisters(), false, R3);
    // Nothing was preserved: the context goes back into r4, where every exit finds it.
    backEnd.loadImmediate64(4, context);
    backEnd.plantJumpToBlock(returnBlock());
    // Values repeat between rounds, so an argument left from the round before could hide one that
    // never arrived.
    std::fill(argumentsSeen, argumentsSeen + 6, 0);
    run();
    for (std::size_t i = 0; i < count; ++i) {
      const std::uint64_t expected = pool[i] == 4 ? reinterpret_cast<std::uint64_t>(context) : 0x100u + pool[i];
      EXPECT_EQ(argumentsSeen[i], expected) << "round " << round << ", argument " << i << " from r" << pool[i];
    }
  }
}

TEST_F(BackEndCallTest, LittleEndianCallsRunBigEndianInAnUnreversedRegion) {
  ScopedLink<std::uint32_t> order(glueSelector, 1u);
  ScopedLink<bool> fast(fastEndianSwitchAvailable, false);
  backEnd.parameters.addRegisterParameter(4);
  backEnd.parameters.addImmediateParameter(5);
  backEnd.call(FAKE_ROUTINE, false, backEnd.parameters, noRegisters(), true, R3);
  const std::vector<std::uint32_t> golden = GOLDEN(littleEndianCall);
  EXPECT_EQ(emitted(), golden);

  // The region runs from the word after the first sc through the second.
  const auto sc = [&](int which) {
    int seen = 0;
    for (std::size_t i = 0; i < golden.size(); ++i) {
      // The count goes up only on sc words, and the address returned is that of the word after the
      // match.
      if (golden[i] == ppcSc() && ++seen == which) return buffer.startAddress() + 4 * (i + 1);
    }
    return TargetAddress{0};
  };
  ASSERT_NE(backEnd.unreversedRegions.head, nullptr);
  // After the first sc the processor fetches big-endian, so the words up to and including the
  // second sc must stay as emitted when the rest is byte-swapped.
  EXPECT_EQ(backEnd.unreversedRegions.head->item.start, sc(1));
  EXPECT_EQ(backEnd.unreversedRegions.head->item.end, sc(2));
  EXPECT_EQ(backEnd.unreversedRegions.head->next, nullptr);

  restartBuffer();
  ScopedLink<bool> fastAvailable(fastEndianSwitchAvailable, true);
  // The fast sequence is the same in both directions, so the two planted switches are compared
  // with one golden sequence doubled.
  backEnd.plantEndianSwitch(0);
  backEnd.plantEndianSwitch(1);
  const std::vector<std::uint32_t> once = GOLDEN(fastEndianSwitch);
  std::vector<std::uint32_t> twice = once;
  twice.insert(twice.end(), once.begin(), once.end());
  EXPECT_EQ(emitted(), twice);
}

}  // namespace
