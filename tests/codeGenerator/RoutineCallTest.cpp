// The register save and restore around a node's call into a run-time routine, and the ways
// of passing operands and results through the register file: their words, and their code
// run with routines that record what they were given.
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "CallTestSupport.h"
#include "codeGenerator/Sx86-Tppc/RoutineCalls.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tlinux/TargetPlatform.h"
#include "utilities/Tppc/PowerPCEncoders.h"
#include "utilities/common/ScopedLink.h"

using namespace codegentest;
using namespace calltest;

// Expected instruction words for a call's save and restore. The first two sequences occur in both
// byte orders; the other two are added between them when the run is little-endian.
DECLARE_GOLDEN(saveForCall);
DECLARE_GOLDEN(restoreAfterCall);
DECLARE_GOLDEN(bigEndianForCall);
DECLARE_GOLDEN(littleEndianAfterCall);

extern "C" void clobberSavedRegisters();

namespace {

constexpr std::uint32_t BIG_ENDIAN_GLUE = 2, LITTLE_ENDIAN_GLUE = 1;

// Takes a by value so that golden sequences and earlier results passed in stay unchanged.
std::vector<std::uint32_t> joined(std::vector<std::uint32_t> a, const std::vector<std::uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

using RoutineCallTest = BackEndTest;

// With big-endian glue no switch of byte order surrounds the call, so the restore's words follow
// the save's directly and nothing has to be kept out of the block's byte swap.
TEST_F(RoutineCallTest, ABigEndianSaveAndRestoreAreTwentyWordsEachAndOpenNoRegion) {
  ScopedLink<std::uint32_t> order(glueSelector, BIG_ENDIAN_GLUE);
  backEnd.plantSaveForCall();
  backEnd.plantRestoreAfterCall();
  EXPECT_EQ(GOLDEN(saveForCall).size(), 20u);
  EXPECT_EQ(GOLDEN(restoreAfterCall).size(), 20u);
  EXPECT_EQ(emitted(), joined(GOLDEN(saveForCall), GOLDEN(restoreAfterCall)));
  EXPECT_EQ(backEnd.unreversedRegions.head, nullptr);
}

// In little-endian run each call leaves one region, from the word after the switch to
// big-endian order to the word after the switch back; after the block's byte swap exactly
// its words keep the order they were emitted in.
TEST_F(RoutineCallTest, LittleEndianCallsLeaveOneUnreversedRegionEachInOrder) {
  ScopedLink<std::uint32_t> order(glueSelector, LITTLE_ENDIAN_GLUE);
  // The slow switch goes through the sc instruction, and the test finds the borders of the regions
  // by looking for sc words.
  ScopedLink<bool> slow(fastEndianSwitchAvailable, false);
  // Takes the place of the call proper; it must end up inside the region.
  const std::uint32_t between = ppcMr(R3, R4);
  EXPECT_EQ(GOLDEN(bigEndianForCall).size(), 10u + 4u + 60u);
  // The switch sits innermost: registers are saved before leaving little-endian order and restored
  // after returning to it.
  const std::vector<std::uint32_t> save = joined(GOLDEN(saveForCall), GOLDEN(bigEndianForCall));
  const std::vector<std::uint32_t> restore = joined(GOLDEN(littleEndianAfterCall), GOLDEN(restoreAfterCall));
  const std::vector<std::uint32_t> oneCall = joined(joined(save, {between}), restore);
  // A word ahead of the first call shows that code outside the calls is swapped too.
  backEnd.emit(ppcNop());
  for (int call = 0; call < 2; ++call) {
    backEnd.plantSaveForCall();
    backEnd.emit(between);
    backEnd.plantRestoreAfterCall();
  }
  std::vector<std::uint32_t> expected = {ppcNop()};
  expected = joined(joined(expected, oneCall), oneCall);
  const std::vector<std::uint32_t> words = emitted();
  // Stops here on a mismatch, since the indices computed below make sense just for this sequence.
  ASSERT_EQ(words, expected);

  // Two sc words for each call: entries 0 and 1 belong to the first call, 2 and 3 to the second.
  std::vector<std::size_t> afterSc;
  for (std::size_t i = 0; i < words.size(); ++i)
    if (words[i] == ppcSc()) afterSc.push_back(i + 1);
  ASSERT_EQ(afterSc.size(), 4u);
  std::vector<bool> inRegion(words.size(), false);
  const LiteListNode<BackEnd::UnreversedRegion>* region = backEnd.unreversedRegions.head;
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    ASSERT_NE(region, nullptr);
    // The region starts after the first sc and its end is exclusive, so the sc that switches back
    // lies inside it, being still fetched in big-endian order. The sc that leaves little-endian
    // order lies outside.
    EXPECT_EQ(region->item.start, buffer.startAddress() + 4 * afterSc[2 * call]);
    EXPECT_EQ(region->item.end, buffer.startAddress() + 4 * afterSc[2 * call + 1]);
    for (std::size_t i = afterSc[2 * call]; i < afterSc[2 * call + 1]; ++i) inRegion[i] = true;
    region = region->next;
  }
  EXPECT_EQ(region, nullptr);

  // Swapping consults the recorded regions and also empties the list, as the last check shows, so
  // the regions must be examined before this call.
  backEnd.byteSwapCode(buffer.startAddress(), buffer.position());
  const std::vector<std::uint32_t> swapped = emitted();
  for (std::size_t i = 0; i < words.size(); ++i)
    EXPECT_EQ(swapped[i], inRegion[i] ? words[i] : __builtin_bswap32(words[i])) << "word " << i;
  EXPECT_EQ(backEnd.unreversedRegions.head, nullptr);
}

// The values the registers are given before the save, and where they are parked before
// and after the call.
std::uint64_t valueOf(int r) { return 0x0123456700000000ull + 0x01010101ull * static_cast<std::uint64_t>(r); }

TEST_F(RoutineCallTest, AfterTheRestoreEveryKeptRegisterHoldsItsValueFromBeforeTheSave) {
  ScopedLink<std::uint32_t> order(glueSelector, BIG_ENDIAN_GLUE);
  // r4 is not in the list because it carries the context through which the values are parked, and
  // r0 is checked by itself since it also ferries LR, XER and CTR. r11 is in, although the planted
  // call is given it as a register to use.
  const int general[] = {3, 5, 6, 7, 8, 9, 10, 11, 12, 20};
  for (int r : general) backEnd.loadImmediate64(static_cast<TRegID>(r), valueOf(r));
  // CTR gets a known value here, so it needs no parking before the call.
  backEnd.loadImmediate64(R0, 0x7777);
  backEnd.emit(ppcMtctr(R0));
  backEnd.loadImmediate64(R0, 0x20000005);  // carry and a byte count
  backEnd.emit(ppcMtxer(R0));
  // Parked before: r1, r13, LR, XER; r0 is set last.
  backEnd.emit(ppcStd(R1, spillSlot(0), R4));
  backEnd.emit(ppcStd(R13, spillSlot(1), R4));
  // LR and XER can't be stored directly; they pass through r0, which is why r0 gets its own test
  // value only after this.
  backEnd.emit(ppcMflr(R0));
  backEnd.emit(ppcStd(R0, spillSlot(2), R4));
  backEnd.emit(ppcMfxer(R0));
  backEnd.emit(ppcStd(R0, spillSlot(3), R4));
  backEnd.loadImmediate64(R0, 0x4242);

  backEnd.plantSaveForCall();
  // Puts the context in r3, as the calls through slots do, and so overwrites a value that the
  // restore must bring back.
  backEnd.emit(ppcMr(R3, R4));
  backEnd.plantCallToAddress(descriptorOf(&clobberSavedRegisters), R11, true);
  backEnd.plantRestoreAfterCall();

  // Parked after: r0 first, then the rest.
  backEnd.emit(ppcStd(R0, spillSlot(4), R4));
  // The ten registers fill slots 5 to 14, so r1 follows in slot 15.
  for (int i = 0; i < 10; ++i) backEnd.emit(ppcStd(static_cast<std::uint32_t>(general[i]), spillSlot(5 + i), R4));
  backEnd.emit(ppcStd(R1, spillSlot(15), R4));
  backEnd.emit(ppcStd(R13, spillSlot(16), R4));
  backEnd.emit(ppcMflr(R0));
  backEnd.emit(ppcStd(R0, spillSlot(17), R4));
  backEnd.emit(ppcMfxer(R0));
  backEnd.emit(ppcStd(R0, spillSlot(18), R4));
  backEnd.emit(ppcMfctr(R0));
  backEnd.emit(ppcStd(R0, spillSlot(19), R4));
  // The return depends on the restored LR, so a wrong one would lead the run astray before the
  // comparisons are reached.
  backEnd.emit(ppcBlr());
  run();

  EXPECT_EQ(parked(context, 4), 0x4242u) << "r0";
  for (int i = 0; i < 10; ++i) EXPECT_EQ(parked(context, 5 + i), valueOf(general[i])) << "r" << general[i];
  // The test can't know r1, r13 and LR in advance, so they are compared with the copies parked
  // before the save.
  EXPECT_EQ(parked(context, 15), parked(context, 0)) << "r1";
  EXPECT_EQ(parked(context, 16), parked(context, 1)) << "r13";
  EXPECT_EQ(parked(context, 17), parked(context, 2)) << "LR";
  EXPECT_EQ(parked(context, 18), parked(context, 3)) << "XER";
  EXPECT_EQ(parked(context, 19), 0x7777u) << "CTR";
}

// ------------------------------------------------------------------ passing through slots

// The register-file slots the routines read and write, by RegisterID.
enum Slot : std::uint32_t {
  MMXRES = 140,
  MMXOP0 = 144,
  MMXOP1 = 148,
  A_TOP = 292,
  A_BOTTOM = 294,
  B_TOP = 296,
  B_BOTTOM = 298,
  OUT_TOP = 300,
  OUT_BOTTOM = 302,
};
// The output slots are left out, since the routines write them and take nothing from them. MMXRES
// is in the list although it receives a result, because inserting a word passes the old
// destination value there.
const Slot RECORDED[] = {MMXRES, MMXOP0, MMXOP1, A_TOP, A_BOTTOM, B_TOP, B_BOTTOM};
constexpr std::size_t RECORDED_SLOTS = sizeof RECORDED / sizeof RECORDED[0];

constexpr std::uint64_t MMX_RESULT = 0xAAAABBBBCCCCDDDDull;
constexpr std::uint64_t SIGNIFICAND = 0x8000000000000001ull, SIGN_AND_EXPONENT = 0xBFFF000000000000ull;

// Ids count 4-byte words: MMXOP0, 144, lies at byte 576 of the context.
std::uint64_t slotValue(const ThreadContext* c, Slot slot) {
  std::uint64_t value;
  std::memcpy(&value, reinterpret_cast<const char*>(c) + 4 * slot, sizeof value);
  return value;
}
void setSlot(ThreadContext* c, Slot slot, std::uint64_t value) {
  std::memcpy(reinterpret_cast<char*>(c) + 4 * slot, &value, sizeof value);
}

// What the routine saw: the slots on entry, its context argument and its integer.
std::uint64_t slotsSeen[RECORDED_SLOTS];
const ThreadContext* contextSeen;
std::uint64_t integerSeen;

// The slots must be read before the results are written, because MMXRES serves as both. MMX and
// 80-bit results are written on each call, so one routine serves all the ways of passing that take
// no integer.
void recordSlots(ThreadContext* c) {
  contextSeen = c;
  for (std::size_t i = 0; i < RECORDED_SLOTS; ++i) slotsSeen[i] = slotValue(c, RECORDED[i]);
  setSlot(c, MMXRES, MMX_RESULT);
  setSlot(c, OUT_TOP, SIGNIFICAND);
  setSlot(c, OUT_BOTTOM, SIGN_AND_EXPONENT);
}
// The integer comes as the second argument, in r4 by the calling convention, so the planted code
// must move the context out of r4 first.
void recordSlotsAndInteger(ThreadContext* c, std::uint64_t integer) {
  integerSeen = integer;
  recordSlots(c);
}

// A slot that isn't recorded gives RECORDED_SLOTS, which equals no index the caller loops over.
std::size_t recordedIndex(Slot slot) {
  for (std::size_t i = 0; i < RECORDED_SLOTS; ++i)
    if (RECORDED[i] == slot) return i;
  return RECORDED_SLOTS;
}

TEST_F(RoutineCallTest, EachWayOfPassingHandsTheRoutineItsSlotsAndTakesItsResults) {
  ScopedLink<std::uint32_t> order(glueSelector, BIG_ENDIAN_GLUE);
  const TargetAddress routine = descriptorOf(&recordSlots);
  const TargetAddress integerRoutine = descriptorOf(&recordSlotsAndInteger);
  constexpr std::uint64_t IMMEDIATE = 0x123456789ABCDEF0ull;
  struct Case {
    const char* name;
    // Planting is put off in a function because the code has to land after the register loads of
    // its own case.
    std::function<void()> plant;
    // Recorded slots not named here are expected to be zero.
    std::vector<std::pair<Slot, std::uint64_t>> slots;  // what the routine finds
    std::vector<std::pair<int, std::uint64_t>> results;  // registers afterwards
    int integerFrom;                                     // the integer's register, or -1
  };
  // Some rows reuse operand registers for results: with the first operand in r5 and r6 and the
  // results in r6 and r5, both stores must be done before either load. An operand register listed
  // again with its own value, such as r5 in the first row, checks that the call leaves it
  // unchanged.
  const Case cases[] = {
      {"two MMX operands", [&] { plantCallWithTwoMmxOperands(routine, 7, 5, 6); },
       {{MMXOP0, valueOf(5)}, {MMXOP1, valueOf(6)}}, {{7, MMX_RESULT}, {5, valueOf(5)}}, -1},
      {"two MMX operands, the result in the first's register", [&] { plantCallWithTwoMmxOperands(routine, 5, 5, 6); },
       {{MMXOP0, valueOf(5)}, {MMXOP1, valueOf(6)}}, {{5, MMX_RESULT}}, -1},
      {"MMX operand and immediate", [&] { plantCallWithMmxOperandAndImmediate(routine, 8, 12, IMMEDIATE); },
       {{MMXOP0, valueOf(12)}, {MMXOP1, IMMEDIATE}}, {{8, MMX_RESULT}}, -1},
      {"one MMX operand", [&] { plantCallWithOneMmxOperand(routine, 9, 9); }, {{MMXOP0, valueOf(9)}},
       {{9, MMX_RESULT}}, -1},
      {"insert a word", [&] { plantCallInsertingMmxWord(routine, 5, 5, 6, 3); },
       {{MMXRES, valueOf(5)}, {MMXOP0, valueOf(6)}, {MMXOP1, 3}}, {{5, MMX_RESULT}}, -1},
      {"two 80-bit operands", [&] { plantCallWithTwoExtendedOperands(routine, 9, 10, 5, 6, 7, 8); },
       {{A_TOP, valueOf(5)}, {A_BOTTOM, valueOf(6)}, {B_TOP, valueOf(7)}, {B_BOTTOM, valueOf(8)}},
       {{9, SIGNIFICAND}, {10, SIGN_AND_EXPONENT}}, -1},
      {"two 80-bit operands, the results in the first's registers",
       [&] { plantCallWithTwoExtendedOperands(routine, 6, 5, 5, 6, 7, 8); },
       {{A_TOP, valueOf(5)}, {A_BOTTOM, valueOf(6)}, {B_TOP, valueOf(7)}, {B_BOTTOM, valueOf(8)}},
       {{6, SIGNIFICAND}, {5, SIGN_AND_EXPONENT}}, -1},
      {"one 80-bit operand", [&] { plantCallWithExtendedOperand(routine, 7, 5, 6); },
       {{A_TOP, valueOf(5)}, {A_BOTTOM, valueOf(6)}}, {{7, SIGNIFICAND}}, -1},
      {"an integer in r3", [&] { plantCallWithIntegerForExtended(integerRoutine, 9, 10, 3); }, {},
       {{9, SIGNIFICAND}, {10, SIGN_AND_EXPONENT}}, 3},
      {"an integer in r7", [&] { plantCallWithIntegerForExtended(integerRoutine, 3, 12, 7); }, {},
       {{3, SIGNIFICAND}, {12, SIGN_AND_EXPONENT}, {7, valueOf(7)}}, 7},
  };
  // r4 isn't loaded, since it holds the context from which the slots are addressed.
  const int loaded[] = {3, 5, 6, 7, 8, 9, 10, 12};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restartBuffer();
    // Slots keep their contents from case to case, so without this a slot that a case should leave
    // alone would show old data.
    for (Slot slot : RECORDED) setSlot(context, slot, 0);
    std::memset(slotsSeen, 0, sizeof slotsSeen);
    contextSeen = nullptr;
    integerSeen = 0;
    for (int r : loaded) backEnd.loadImmediate64(static_cast<TRegID>(r), valueOf(r));
    c.plant();
    // Results are parked by their position in the list, not by register number: r9 and r10 go to
    // spill slots 0 and 1.
    for (std::size_t i = 0; i < c.results.size(); ++i)
      backEnd.emit(ppcStd(static_cast<std::uint32_t>(c.results[i].first), spillSlot(static_cast<std::uint32_t>(i)), R4));
    backEnd.emit(ppcBlr());
    run();
    EXPECT_EQ(contextSeen, context);
    for (std::size_t i = 0; i < RECORDED_SLOTS; ++i) {
      std::uint64_t expected = 0;
      for (const auto& [slot, value] : c.slots)
        if (recordedIndex(slot) == i) expected = value;
      EXPECT_EQ(slotsSeen[i], expected) << "slot " << RECORDED[i];
    }
    if (c.integerFrom != -1) {
      EXPECT_EQ(integerSeen, valueOf(c.integerFrom));
    }
    for (std::size_t i = 0; i < c.results.size(); ++i)
      EXPECT_EQ(parked(context, static_cast<std::uint32_t>(i)), c.results[i].second) << "r" << c.results[i].first;
  }
}

// The stores come before the save and the loads after the restore, at the displacements of
// the slots from r4; the call itself is the context into r3 and the descriptor's entry.
TEST_F(RoutineCallTest, TheSlotsAreAddressedFromTheContextAroundTheSavedCall) {
  ScopedLink<std::uint32_t> order(glueSelector, BIG_ENDIAN_GLUE);
  const TargetAddress routine = descriptorOf(&recordSlots);
  // The expected call is put together from the golden save and restore and the words that
  // plantCallToAddress emits by itself. Those words are taken from a buffer holding nothing else,
  // so the buffer is restarted before the real planting.
  std::vector<std::uint32_t> call = GOLDEN(saveForCall);
  call.push_back(ppcMr(R3, R4));
  backEnd.plantCallToAddress(routine, R11, true);
  call = joined(call, emitted());
  call = joined(call, GOLDEN(restoreAfterCall));

  restartBuffer();
  plantCallWithTwoMmxOperands(routine, 7, 5, 6);
  // Displacements are four times the slot's id: 576 = 4 * 144 for MMXOP0, 592 = 4 * 148 for MMXOP1
  // and 560 = 4 * 140 for MMXRES.
  EXPECT_EQ(emitted(), joined(joined({ppcStd(5, 576, R4), ppcStd(6, 592, R4)}, call), {ppcLd(7, 560, R4)}));

  restartBuffer();
  plantCallWithTwoExtendedOperands(routine, 9, 10, 5, 6, 7, 8);
  // Here 1168 to 1192 are A_TOP to B_BOTTOM, 8 bytes apart, and the results come from 4 * 300 =
  // 1200 and 4 * 302 = 1208.
  EXPECT_EQ(emitted(), joined(joined({ppcStd(5, 1168, R4), ppcStd(6, 1176, R4), ppcStd(7, 1184, R4),
                                      ppcStd(8, 1192, R4)},
                                     call),
                              {ppcLd(9, 1200, R4), ppcLd(10, 1208, R4)}));

  // The integer's call: after the save, r3 through r0 when it holds the integer.
  restartBuffer();
  // The context must go to r3 and the integer to r4. With the integer already in r3 the two have
  // to change places, and r0, whose value the save has kept by now, holds the integer meanwhile.
  plantCallWithIntegerForExtended(routine, 9, 10, 3);
  std::vector<std::uint32_t> words = emitted();
  const std::size_t save = GOLDEN(saveForCall).size();
  // Keeps the iterators below within the vector.
  ASSERT_GT(words.size(), save + 3);
  EXPECT_EQ(std::vector<std::uint32_t>(words.begin() + save, words.begin() + save + 3),
            (std::vector<std::uint32_t>{ppcMr(R0, R3), ppcMr(R3, R4), ppcMr(R4, R0)}));
  restartBuffer();
  // From r7 nothing collides: two moves suffice, as long as r4 is copied to r3 before the integer
  // overwrites it.
  plantCallWithIntegerForExtended(routine, 9, 10, 7);
  words = emitted();
  EXPECT_EQ(std::vector<std::uint32_t>(words.begin() + save, words.begin() + save + 2),
            (std::vector<std::uint32_t>{ppcMr(R3, R4), ppcMr(R4, 7)}));
}

}  // namespace
