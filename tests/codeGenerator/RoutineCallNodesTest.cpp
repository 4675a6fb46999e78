// The 80-bit call nodes on single nodes: each calls the routine bound for its class with
// its operands in their slots and takes its results, and each declares the volatile
// floating-point and vector registers clobbered.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "NodeGenerateHarness.h"
#include "X87Routines.h"
#include "codeGenerator/Sx86-Tppc/RoutineCalls.h"
#include "irManager/common/NodeConstruction.h"
#include "translationController/common/CodeGenerationWiring.h"
#include "utilities/common/ScopedLink.h"

namespace routineCallNodesTest {

using namespace codegentest;

namespace {

using RoutineCallNodes = NodeGenerateTest;

// The RegisterIDs of the 80-bit slots.
constexpr std::uint32_t A_TOP = 292, A_BOTTOM = 294, B_TOP = 296, B_BOTTOM = 298, OUT_TOP = 300, OUT_BOTTOM = 302;
// The halves that the test's routines leave in the output slots; they differ, so a node that
// exchanged its two results would fail.
constexpr std::uint64_t SIGNIFICAND = 0xC000000000000000ull, SIGN_AND_EXPONENT = 0x4000000000000000ull;

// A slot is a RegisterID, and ids count 4-byte words from the start of the context: A_TOP, 292,
// lies at byte 1168. One 64-bit value covers two ids.
std::uint64_t slotValue(const ThreadContext* c, std::uint32_t slot) {
  std::uint64_t value;
  std::memcpy(&value, reinterpret_cast<const char*>(c) + 4 * slot, sizeof value);
  return value;
}

// Which routine ran, on what.
int routineCalled;
std::uint64_t operandsSeen[4];
std::uint64_t integerSeen;

// Each N gives a function of its own, so routineCalled tells which entry of the table a node
// called. All four operand slots are recorded and both output halves written, however many of them
// the node uses.
template <int N>
void routine(ThreadContext* c) {
  routineCalled = N;
  const std::uint32_t slots[] = {A_TOP, A_BOTTOM, B_TOP, B_BOTTOM};
  for (int i = 0; i < 4; ++i) operandsSeen[i] = slotValue(c, slots[i]);
  std::memcpy(reinterpret_cast<char*>(c) + 4 * OUT_TOP, &SIGNIFICAND, 8);
  std::memcpy(reinterpret_cast<char*>(c) + 4 * OUT_BOTTOM, &SIGN_AND_EXPONENT, 8);
}
// The integer arrives as the second argument instead of in a slot; the rest, under the number 1,
// is left to routine.
void integerRoutine(ThreadContext* c, std::uint64_t integer) {
  integerSeen = integer;
  routine<1>(c);
}

TargetAddress descriptorOf(void (*function)(ThreadContext*)) { return reinterpret_cast<TargetAddress>(function); }

// Binds a different routine number to each of these nine entries; the numbers are the ones the
// routine column of CALL_NODES expects.
ExtendedCallRoutines distinctRoutines() {
  ExtendedCallRoutines bound;
  bound.fromInt64 = reinterpret_cast<TargetAddress>(&integerRoutine);
  bound.toInt32 = descriptorOf(&routine<2>);
  bound.toInt64 = descriptorOf(&routine<3>);
  bound.add = descriptorOf(&routine<4>);
  bound.subtract = descriptorOf(&routine<5>);
  bound.multiply = descriptorOf(&routine<6>);
  bound.divide = descriptorOf(&routine<7>);
  bound.toSingle = descriptorOf(&routine<8>);
  bound.toDouble = descriptorOf(&routine<9>);
  return bound;
}

constexpr TRegID R3 = 3, R5 = 5, R6 = 6, R7 = 7, R8 = 8, R9 = 9, R10 = 10;

struct CallNode {
  const char* name;
  std::function<AbstractOperation*(RoutineCallNodes*)> make;
  int routine;
  // Slots beyond this count must still hold the zero they were cleared to.
  int operands;  // 80-bit operand words; 0 for the integer's
  int results;   // 1: the node's own register; 2: its two results
};

// Operands in r5.. (the integer in r3), the result in r7 or the halves in r9 and r10.
template <class T>
AbstractOperation* make(RoutineCallNodes* test) {
  // Four operand words mean a class with two results. These go to result nodes with registers of
  // their own, so the node's own register is -1, and each result is given one use. A class with
  // two operand words has its single result in its own register.
  if constexpr (T::OPERANDS == 4) {
    T* n = test->node<T>({-1, R5, R6, R7, R8});
    attachResults(n);
    n->getResult(0)->registerSlots[0] = R9;
    n->getResult(1)->registerSlots[0] = R10;
    n->getResult(0)->useCount = n->getResult(1)->useCount = 1;
    return n;
  } else {
    return test->node<T>({R7, R5, R6});
  }
}
// Built apart from the template because its operand is one integer register while its results are
// still the two halves.
AbstractOperation* makeIntegerConversion(RoutineCallNodes* test) {
  auto* n = test->node<ConvertInt64ToExtendedCallExpr>({-1, R3});
  attachResults(n);
  n->getResult(0)->registerSlots[0] = R9;
  n->getResult(1)->registerSlots[0] = R10;
  n->getResult(0)->useCount = n->getResult(1)->useCount = 1;
  return n;
}

// The third column is the N of the routine that distinctRoutines binds for the class, so a node
// calling its neighbour's entry shows up as a wrong number.
const CallNode CALL_NODES[] = {
    {"int64 to 80-bit", makeIntegerConversion, 1, 0, 2},
    {"80-bit to int32", make<ConvertExtendedToInt32CallExpr>, 2, 2, 1},
    {"80-bit to int64", make<ConvertExtendedToInt64CallExpr>, 3, 2, 1},
    {"add", make<AddExtendedCallExpr>, 4, 4, 2},
    {"subtract", make<SubExtendedCallExpr>, 5, 4, 2},
    {"multiply", make<MulExtendedCallExpr>, 6, 4, 2},
    {"divide", make<DivExtendedCallExpr>, 7, 4, 2},
    {"80-bit to single", make<ConvertExtendedToSingleCallExpr>, 8, 2, 1},
    {"80-bit to double", make<ConvertExtendedToDoubleCallExpr>, 9, 2, 1},
};

// Differs between registers in both the high and the low digits: r5 holds 0x5555000000000105.
std::uint64_t valueOf(int r) { return 0x1111000000000000ull * static_cast<std::uint64_t>(r) + 0x100u + r; }

// Each class calls the routine that computes what it computes (the sum's node the sum's
// routine, the difference's the difference's), with its operands in the A and B slots.
TEST_F(RoutineCallNodes, EachClassCallsItsRoutineWithItsOperandsAndTakesItsResults) {
  ScopedLink<ExtendedCallRoutines> bound(extendedCallRoutines, distinctRoutines());
  for (const CallNode& c : CALL_NODES) {
    SCOPED_TRACE(c.name);
    restart();
    routineCalled = 0;
    std::memset(operandsSeen, 0, sizeof operandsSeen);
    // Cleared so that a slot the node leaves alone reads as zero and not as an operand from the
    // previous row.
    for (std::uint32_t slot : {A_TOP, A_BOTTOM, B_TOP, B_BOTTOM}) std::memset(reinterpret_cast<char*>(context) + 4 * slot, 0, 8);
    AbstractOperation* n = c.make(this);
    for (TRegID r : {R3, R5, R6, R7, R8}) setGpr(r, valueOf(r));
    generate(n);
    // The pointers are taken before the block has run, so they may be read only after
    // finishAndRun. For a row with a single result the value from r10 means nothing and is not
    // checked.
    const std::uint64_t* first = keep(c.results == 2 ? R9 : R7);
    const std::uint64_t* second = keep(R10);
    finishAndRun();
    EXPECT_EQ(routineCalled, c.routine);
    // Operand word i was loaded into r(5 + i). A conversion with two words must fill the A slots
    // and leave both B slots zero; the integer's node must leave all four zero.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(operandsSeen[i], i < c.operands ? valueOf(5 + i) : 0) << "operand " << i;
    if (c.operands == 0) {
      EXPECT_EQ(integerSeen, valueOf(3));
    }
    EXPECT_EQ(*first, SIGNIFICAND);
    if (c.results == 2) {
      EXPECT_EQ(*second, SIGN_AND_EXPONENT);
    }
  }
}

// The translator's wiring binds each class to the helper computing what the class computes,
// and the nodes run on it: 1 + 2, 1 - 2, 3 * 2 and 1 / 2 as 80-bit values.
TEST_F(RoutineCallNodes, TheWiringBindsEachClassToTheHelperOfItsOperation) {
  // Linked to its own current value: this changes nothing now, but puts the table back after
  // wireCodeGeneration has overwritten it.
  ScopedLink<ExtendedCallRoutines> kept(extendedCallRoutines, extendedCallRoutines);
  wireCodeGeneration();
  const struct {
    const char* name;
    TargetAddress bound;
    void (*helper)(ThreadContext*);
  } bindings[] = {
      {"toInt32", extendedCallRoutines.toInt32, &subst80_toInt32},
      {"toInt64", extendedCallRoutines.toInt64, &subst80_toInt64},
      {"add", extendedCallRoutines.add, &subst80_add},
      {"subtract", extendedCallRoutines.subtract, &subst80_sub},
      {"multiply", extendedCallRoutines.multiply, &subst80_mul},
      {"divide", extendedCallRoutines.divide, &subst80_div},
      {"toSingle", extendedCallRoutines.toSingle, &subst80_toFloat32},
      {"toDouble", extendedCallRoutines.toDouble, &subst80_toFloat64},
      {"scaleSlowPath", extendedCallRoutines.scaleSlowPath, &fscaleSlowPath},
  };
  for (const auto& b : bindings) EXPECT_EQ(b.bound, descriptorOf(b.helper)) << b.name;
  // Compared apart from the rows above, whose helper pointers take just the context.
  EXPECT_EQ(extendedCallRoutines.fromInt64, reinterpret_cast<TargetAddress>(&subst80_fromInt64));

  // Significand and sign-and-exponent word (in the top 16 bits) of small values.
  struct Value {
    std::uint64_t significand, signAndExponent;
  };
  // An 80-bit value is significand / 2^63 times 2^(exponent - 0x3FFF), with the sign in the top
  // bit. THREE is 1.5 * 2^1, SIX is 1.5 * 2^2 and HALF is 1 * 2^-1; MINUS_ONE is ONE with the sign
  // set, which turns 0x3FFF into 0xBFFF.
  const Value ONE{0x8000000000000000ull, 0x3FFFull << 48}, TWO{0x8000000000000000ull, 0x4000ull << 48},
      THREE{0xC000000000000000ull, 0x4000ull << 48}, MINUS_ONE{0x8000000000000000ull, 0xBFFFull << 48},
      SIX{0xC000000000000000ull, 0x4001ull << 48}, HALF{0x8000000000000000ull, 0x3FFEull << 48};
  // Subtraction and division also fix the operand order: with a and b exchanged they would give 1
  // and 2 instead of -1 and 1/2.
  const struct {
    const char* name;
    AbstractOperation* (*make)(RoutineCallNodes*);
    Value a, b, result;
  } runs[] = {
      {"add", make<AddExtendedCallExpr>, ONE, TWO, THREE},
      {"subtract", make<SubExtendedCallExpr>, ONE, TWO, MINUS_ONE},
      {"multiply", make<MulExtendedCallExpr>, THREE, TWO, SIX},
      {"divide", make<DivExtendedCallExpr>, ONE, TWO, HALF},
  };
  for (const auto& r : runs) {
    SCOPED_TRACE(r.name);
    restart();
    AbstractOperation* n = r.make(this);
    setGpr(R5, r.a.significand);
    setGpr(R6, r.a.signAndExponent);
    setGpr(R7, r.b.significand);
    setGpr(R8, r.b.signAndExponent);
    generate(n);
    const std::uint64_t* significandOut = keep(R9);
    const std::uint64_t* signAndExponentOut = keep(R10);
    finishAndRun();
    EXPECT_EQ(*significandOut, r.result.significand);
    EXPECT_EQ(*signAndExponentOut, r.result.signAndExponent);
  }
}

TEST_F(RoutineCallNodes, EveryCallNodeClobbersTheVolatileFloatingPointAndVectorRegistersOnly) {
  for (const CallNode& c : CALL_NODES) {
    SCOPED_TRACE(c.name);
    RegisterConstraints record{};
    c.make(this)->fillRegisterConstraints(&record);
    // Numbers 32 to 45 are f0 to f13 and 64 to 83 are v0 to v19. The loop covers the other numbers
    // too, so a general register declared clobbered would fail as well.
    for (unsigned r = 0; r < 128; ++r) {
      const bool volatileFloat = r >= 32 && r <= 45, volatileVector = r >= 64 && r <= 83;
      EXPECT_EQ(record.clobbered.has(r), volatileFloat || volatileVector) << "register " << r;
    }
    // The nodes ask for no scratch registers of any of the three counted kinds.
    EXPECT_EQ(record.counts[0] + record.counts[1] + record.counts[2], 0u);
  }
}

TEST_F(RoutineCallNodes, ACallOfARoutineNotBoundIsAnInternalError) {
  ScopedLink<ExtendedCallRoutines> unbound(extendedCallRoutines, ExtendedCallRoutines{});
  AbstractOperation* n = make<AddExtendedCallExpr>(this);
  // The death test runs generate in a child process, so the failure must come while code is being
  // generated, not when it runs. The message is matched as a regular expression, hence the escaped
  // full stop.
  EXPECT_DEATH(generate(n), "A run-time routine that translated code calls is not bound\\.");
}

}  // namespace

}  // namespace routineCallNodesTest
