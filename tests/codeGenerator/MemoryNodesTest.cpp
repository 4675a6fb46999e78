// Load and store node generators, executed where a page ends and at the displacement
// limits, their values against the reference evaluator; the byte-reversed, vector and
// stack-mediated forms; the fault points of their memory words; the split
// floating-point loads.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "GoldenSequences.h"
#include "IREvaluator.h"
#include "NodeGenerateHarness.h"
#include "translationDataManager/glueLayout/GlueOffsets.h"
#include "utilities/Tppc/PowerPCEncoders.h"
#include "utilities/Tppc/PowerPCInstructions.h"

namespace memoryNodesTest {

using namespace codegentest;
using irsemantics::dbl;
using irsemantics::f64;

// The golden sequences are compared with emitted() whole and in order, so an extra, missing or
// moved word fails a test even where the generated code would compute the same value.
DECLARE_GOLDEN(indexed_load);
DECLARE_GOLDEN(displacement_limits);
DECLARE_GOLDEN(doubleword_at_base_plus_2);
DECLARE_GOLDEN(conditional_store);
DECLARE_GOLDEN(vector_via_stack_wrap);
DECLARE_GOLDEN(park_double_without_slot);

namespace {

// General, floating-point and vector registers share one numbering, so a comparison with FIRST_FPR
// tells a general data register from a floating-point one. NONE fills the result position of
// stores, which produce no value.
constexpr TRegID R5 = 5, R6 = 6, R7 = 7, R8 = 8, R9 = 9, F1 = FIRST_FPR + 1, F3 = FIRST_FPR + 3,
                 V2 = FIRST_VR + 2, NONE = NO_HOST_REGISTER;

using MemoryNodes = NodeGenerateTest;
using Make = std::function<AbstractOperation*(MemoryNodes*, std::int32_t)>;

// A displacement form: the data register, base r6, displacement d.
template <class T>
Make displaced(TRegID data, bool store) {
  // Operand order differs by direction: a load lists its result first and then the base, while a
  // store puts NONE in the result position and its data last. The signed displacement travels as
  // its 32-bit two's complement, so -32768 becomes 0xFFFF8000.
  return [=](MemoryNodes* test, std::int32_t d) -> AbstractOperation* {
    const auto k = static_cast<std::uint32_t>(d);
    return store ? test->node<T>({NONE, R6, data}, {k}) : test->node<T>({data, R6}, {k});
  };
}
// An indexed form: base r6, index r5 (which holds the displacement).
template <class T>
Make indexed(TRegID data, bool store) {
  // The displacement argument is ignored here. The caller must put the same value in r5 before the
  // generated code runs, or the access lands at another address than the displaced form's.
  return [=](MemoryNodes* test, std::int32_t) -> AbstractOperation* {
    return store ? test->node<T>({NONE, R6, R5, data}) : test->node<T>({data, R6, R5});
  };
}
// A form that addresses exactly A (the byte-reversed ones).
template <class T>
Make exact(TRegID data, bool store) {
  // The displacement is dropped, so a class built this way must have hasDisplacement false.
  // Otherwise the page-end tests would move the base by d with nothing in the node to move it
  // back.
  return [=](MemoryNodes* test, std::int32_t) -> AbstractOperation* {
    return store ? test->node<T>({NONE, R6, data}) : test->node<T>({data, R6});
  };
}

// The evaluator's twin of a class it has no memory row for: the plain load of the same
// bytes, at base + displacement.
template <class T>
Make twin() {
  // This node is only handed to the evaluator and never generated, so it needs no real registers.
  // The caller binds its first operand to the base.
  return [](MemoryNodes* test, std::int32_t d) -> AbstractOperation* {
    return test->node<T>({NONE}, {static_cast<std::uint32_t>(d)});
  };
}

// One row for each load node: how to build it, where its result lands and what the evaluator
// should run to obtain the expected value.
struct LoadClass {
  const char* name;
  Make make;
  // The register to keep after the run; it must be the one given to `make`, since the maker has
  // already captured it.
  TRegID data;
  // When false, the tests run the class only with d = 0, because its node addresses the base
  // register alone.
  bool hasDisplacement;
  Make evaluated;  // null: the node itself
};

// Load16IndexedExpr is the one indexed class without a twin: the evaluator runs the node itself,
// and its second operand has to be bound to the index.
std::vector<LoadClass> loadClasses() {
  return {
      {"Load8Expr", displaced<Load8Expr>(R7, false), R7, true, nullptr},
      {"Load8SignedExpr", displaced<Load8SignedExpr>(R7, false), R7, true, nullptr},
      {"Load16Expr", displaced<Load16Expr>(R7, false), R7, true, nullptr},
      {"Load16SignedExpr", displaced<Load16SignedExpr>(R7, false), R7, true, nullptr},
      {"Load32Expr", displaced<Load32Expr>(R7, false), R7, true, nullptr},
      {"Load32SignedExpr", displaced<Load32SignedExpr>(R7, false), R7, true, nullptr},
      {"Load64Expr", displaced<Load64Expr>(R7, false), R7, true, nullptr},
      {"LoadSingleExpr", displaced<LoadSingleExpr>(F3, false), F3, true, nullptr},
      {"LoadDoubleExpr", displaced<LoadDoubleExpr>(F3, false), F3, true, nullptr},
      {"Load8IndexedExpr", indexed<Load8IndexedExpr>(R7, false), R7, true, twin<Load8Expr>()},
      {"Load8SignedIndexedExpr", indexed<Load8SignedIndexedExpr>(R7, false), R7, true, twin<Load8SignedExpr>()},
      {"Load16IndexedExpr", indexed<Load16IndexedExpr>(R7, false), R7, true, nullptr},
      {"Load16SignedIndexedExpr", indexed<Load16SignedIndexedExpr>(R7, false), R7, true, twin<Load16SignedExpr>()},
      {"Load32IndexedExpr", indexed<Load32IndexedExpr>(R7, false), R7, true, twin<Load32Expr>()},
      {"Load64IndexedExpr", indexed<Load64IndexedExpr>(R7, false), R7, true, twin<Load64Expr>()},
      {"LoadSingleIndexedExpr", indexed<LoadSingleIndexedExpr>(F3, false), F3, true, twin<LoadSingleExpr>()},
      {"LoadDoubleIndexedExpr", indexed<LoadDoubleIndexedExpr>(F3, false), F3, true, twin<LoadDoubleExpr>()},
      {"Load16ByteReversedExpr", exact<Load16ByteReversedExpr>(R7, false), R7, false, nullptr},
      {"Load16SignedByteReversedExpr", exact<Load16SignedByteReversedExpr>(R7, false), R7, false, nullptr},
      {"Load32ByteReversedExpr", exact<Load32ByteReversedExpr>(R7, false), R7, false, nullptr},
      {"Load32SignedByteReversedExpr", exact<Load32SignedByteReversedExpr>(R7, false), R7, false, nullptr},
      {"Load64ByteReversedExpr", exact<Load64ByteReversedExpr>(R7, false), R7, false, nullptr},
      {"LoadSingleByteReversedExpr", exact<LoadSingleByteReversedExpr>(F3, false), F3, false, nullptr},
      {"LoadDoubleByteReversedExpr", exact<LoadDoubleByteReversedExpr>(F3, false), F3, false, nullptr},
  };
}

struct StoreClass {
  const char* name;
  Make make;
  TRegID data;
  bool hasDisplacement;
  // Number of bytes in memory, not in the register: a single occupies 4 although its register
  // holds a 64-bit double.
  std::size_t bytes;
  bool reversed;
  // Marks the stores that narrow the double in the register to a single, so that the expected
  // bytes are converted first too.
  bool single;
};

std::vector<StoreClass> storeClasses() {
  return {
      {"Store8Dest", displaced<Store8Dest>(R7, true), R7, true, 1, false, false},
      {"Store16Dest", displaced<Store16Dest>(R7, true), R7, true, 2, false, false},
      {"Store32Dest", displaced<Store32Dest>(R7, true), R7, true, 4, false, false},
      {"Store64Dest", displaced<Store64Dest>(R7, true), R7, true, 8, false, false},
      {"StoreSingleDest", displaced<StoreSingleDest>(F1, true), F1, true, 4, false, true},
      {"StoreDoubleDest", displaced<StoreDoubleDest>(F1, true), F1, true, 8, false, false},
      {"Store8IndexedDest", indexed<Store8IndexedDest>(R7, true), R7, true, 1, false, false},
      {"Store16IndexedDest", indexed<Store16IndexedDest>(R7, true), R7, true, 2, false, false},
      {"Store32IndexedDest", indexed<Store32IndexedDest>(R7, true), R7, true, 4, false, false},
      {"Store64IndexedDest", indexed<Store64IndexedDest>(R7, true), R7, true, 8, false, false},
      {"StoreSingleIndexedDest", indexed<StoreSingleIndexedDest>(F1, true), F1, true, 4, false, true},
      {"StoreDoubleIndexedDest", indexed<StoreDoubleIndexedDest>(F1, true), F1, true, 8, false, false},
      {"Store16ByteReversedDest", exact<Store16ByteReversedDest>(R7, true), R7, false, 2, true, false},
      {"Store32ByteReversedDest", exact<Store32ByteReversedDest>(R7, true), R7, false, 4, true, false},
      {"Store64ByteReversedDest", exact<Store64ByteReversedDest>(R7, true), R7, false, 8, true, false},
      {"StoreSingleByteReversedDest", exact<StoreSingleByteReversedDest>(F1, true), F1, false, 4, true, true},
      {"StoreDoubleByteReversedDest", exact<StoreDoubleByteReversedDest>(F1, true), F1, false, 8, true, false},
  };
}

// All eight bytes differ, so a store of the wrong width or in the wrong order changes the result.
// A halfword store must leave 22 11, and its byte-reversed form 11 22.
constexpr std::uint64_t STORED_INTEGER = 0x8877665544332211u;
constexpr double STORED_DOUBLE = -1.0009765625;  // a single too: 0xBF801000

// Neighbouring bytes differ by 7 modulo 256, so an access that is off by one byte reads another
// value. Offsets 4093 to 4096 hold 6C, 73, 7A and 81, and a big-endian word load at 4093 gives
// 0x6C737A81.
void fillPattern(std::uint8_t* bytes, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(0x81 + 7 * i);
}

// The bytes a store leaves: the value's low bytes most significant first, reversed by the
// byte-reversed forms; a single store converts first.
std::vector<std::uint8_t> storedBytes(const StoreClass& c, std::uint64_t bits) {
  // The register image is a double, so its low four bytes are not the single's bits. The value is
  // narrowed first and its 32-bit pattern replaces `bits`, after which the byte loop treats it
  // like an integer.
  if (c.single) {
    float single = static_cast<float>(f64(bits));
    std::uint32_t pattern;
    std::memcpy(&pattern, &single, sizeof pattern);
    bits = pattern;
  }
  std::vector<std::uint8_t> bytes(c.bytes);
  // Byte 0 gets the highest of the c.bytes low bytes. For a word store of 0x8877665544332211 the
  // shifts are 24, 16, 8 and 0, giving 44 33 22 11; the upper half of the register is left out.
  for (std::size_t i = 0; i < c.bytes; ++i) bytes[i] = static_cast<std::uint8_t>(bits >> (8 * (c.bytes - 1 - i)));
  if (c.reversed) std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

// Each class at page offsets 4093 to 4095 (so that most accesses run into the next page)
// and with displacements 0, -32768 and 32767 (the index register's value for the indexed
// forms; the byte-reversed forms address exactly A).
TEST_F(MemoryNodes, LoadsAtPageEndsAndDisplacementLimitsReadWhatTheEvaluatorReads) {
  LowPages pages;
  // Filling once is enough for all cases, as the loads leave the pages unchanged.
  fillPattern(pages.bytes(), LowPages::SIZE);
  for (const LoadClass& c : loadClasses())
    for (std::uint64_t offset : {4093u, 4094u, 4095u})
      for (std::int32_t d : {0, -32768, 32767}) {
        if (!c.hasDisplacement && d != 0) continue;
        SCOPED_TRACE(testing::Message() << c.name << " at " << offset << " with " << d);
        // Subtracting d from the base makes base + d the same address for every d, so only the way
        // it is reached varies. With d = -32768 the base lies 32768 above the address, with 32767
        // it lies that far below.
        const std::uint64_t address = pages.address() + offset, base = address - static_cast<std::int64_t>(d);
        restart();
        setGpr(R6, base);
        // The index is sign-extended to 64 bits because an indexed access adds the whole register:
        // -32768 must be 0xFFFFFFFFFFFF8000, not 0x00000000FFFF8000.
        setGpr(R5, static_cast<std::uint64_t>(static_cast<std::int64_t>(d)));
        AbstractOperation* load = c.make(this, d);
        generate(load);
        // The register is captured after the load in the generated sequence, and the pointer is
        // read only once finishAndRun has executed it.
        const std::uint64_t* result = keep(c.data);
        finishAndRun();
        // A twin reads the same bytes through base + displacement; without one the evaluator gets
        // the very node that was generated.
        AbstractOperation* evaluated = c.evaluated ? c.evaluated(this, d) : load;
        // Set after generation and the run, so for a node that serves both purposes the flag
        // affects the evaluation alone.
        evaluated->flags |= NodeFlag::LOAD;
        IREvaluator evaluator;
        evaluator.bind(evaluated->operands[0], base);
        // A second operand is the index of an indexed node, which must equal what r5 held. The
        // conversion from a signed 32-bit d sign-extends it as above.
        if (evaluated->operandCount > 1) evaluator.bind(evaluated->operands[1], static_cast<std::uint64_t>(d));
        EvaluationFault fault;
        const IRValue expected = evaluator.evaluateExpression(static_cast<Expression*>(evaluated), &fault);
        // If the evaluator faulted, its value would be no reference for the comparison that
        // follows.
        ASSERT_EQ(fault.node, nullptr);
        // All 64 bits are compared, so the zero or sign extension of narrow loads and the widening
        // of singles to doubles are tested along with the bytes read.
        EXPECT_EQ(*result, expected.low);
      }
}

TEST_F(MemoryNodes, StoresAtPageEndsAndDisplacementLimitsWriteExactlyTheirBytes) {
  LowPages pages;
  std::vector<std::uint8_t> before(LowPages::SIZE);
  fillPattern(before.data(), before.size());
  for (const StoreClass& c : storeClasses())
    for (std::uint64_t offset : {4093u, 4094u, 4095u})
      for (std::int32_t d : {0, -32768, 32767}) {
        if (!c.hasDisplacement && d != 0) continue;
        SCOPED_TRACE(testing::Message() << c.name << " at " << offset << " with " << d);
        // Each store changes the pages, so the pattern is put back for every case; otherwise bytes
        // left by an earlier store could hide or imitate a wrong one.
        std::memcpy(pages.bytes(), before.data(), before.size());
        // The floating-point register receives the double's bit pattern, also for the single
        // stores, which do the narrowing themselves.
        const std::uint64_t bits = c.data < FIRST_FPR ? STORED_INTEGER : dbl(STORED_DOUBLE);
        restart();
        setGpr(R6, pages.address() + offset - static_cast<std::int64_t>(d));
        setGpr(R5, static_cast<std::uint64_t>(static_cast<std::int64_t>(d)));
        if (c.data < FIRST_FPR) setGpr(c.data, bits); else setFpr(c.data, bits);
        generate(c.make(this, d));
        finishAndRun();
        std::vector<std::uint8_t> expected = before;
        const std::vector<std::uint8_t> stored = storedBytes(c, bits);
        std::copy(stored.begin(), stored.end(), expected.begin() + static_cast<std::ptrdiff_t>(offset));
        // The whole area is compared, not just the stored bytes, so a store that is too wide or
        // also touches another place fails.
        EXPECT_EQ(std::vector<std::uint8_t>(pages.bytes(), pages.bytes() + LowPages::SIZE), expected);
      }
}

TEST_F(MemoryNodes, DisplacementLimitsAndTheIndexInRA) {
  // 0xFFFF8000 is -32768, the lowest value of a signed 16-bit displacement field, and 32767 is the
  // highest.
  generate(node<Load32Expr>({R7, R6}, {0xFFFF8000u}));
  generate(node<Load32Expr>({R7, R6}, {32767}));
  generate(node<Store32Dest>({NONE, R6, R7}, {0xFFFF8000u}));
  generate(node<Store32Dest>({NONE, R6, R7}, {32767}));
  EXPECT_EQ(emitted(), GOLDEN(displacement_limits));
  restart();
  generate(node<Load32IndexedExpr>({R7, R6, R5}));
  EXPECT_EQ(emitted(), GOLDEN(indexed_load));
}

// A doubleword access at base + 2: the DS field could not hold the 2.
TEST_F(MemoryNodes, DoublewordAccessesAtBasePlusTwoGoThroughR0) {
  generate(node<Load64Expr>({R7, R6}, {2}));
  generate(node<Store64Dest>({NONE, R6, R7}, {2}));
  // The sign-extending word load belongs here because lwa, like ld and std, has a displacement
  // field that leaves out the low two bits.
  generate(node<Load32SignedExpr>({R7, R6}, {2}));
  EXPECT_EQ(emitted(), GOLDEN(doubleword_at_base_plus_2));
  // Each access takes two words, and only the second of each pair touches subject memory, hence
  // the odd positions.
  EXPECT_EQ(faultWords(), (std::vector<std::size_t>{1, 3, 5}));

  alignas(8) std::uint8_t memory[24];
  for (std::uint8_t i = 0; i < 24; ++i) memory[i] = i;
  restart();
  setGpr(R6, reinterpret_cast<std::uintptr_t>(memory));
  generate(node<Load64Expr>({R7, R6}, {2}));
  const std::uint64_t* loaded = keep(R7);
  setGpr(R8, 0xA1A2A3A4A5A6A7A8u);
  // Displacement 10 is again 2 above a multiple of 4. The store covers bytes 10 to 17, just past
  // the bytes 2 to 9 that the load reads, so neither disturbs the other's check.
  generate(node<Store64Dest>({NONE, R6, R8}, {10}));
  finishAndRun();
  EXPECT_EQ(*loaded, 0x0203040506070809u);
  const std::uint8_t after[24] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8,
                                  18, 19, 20, 21, 22, 23};
  EXPECT_EQ(std::memcmp(memory, after, sizeof after), 0);
}

TEST_F(MemoryNodes, TheConditionalStoreTestsTheGuardsLowWord) {
  generate(node<ConditionalStore64Dest>({NONE, R6, R7, R8}, {8}));
  backEnd.S_link(nullptr);
  EXPECT_EQ(emitted(), GOLDEN(conditional_store));
  // Two words precede the store, and they are no fault points.
  EXPECT_EQ(faultWords(), std::vector<std::size_t>{2});
  // The guards separate a low-word test from its near misses: 1 << 32 is nonzero only in the high
  // word and must not store, while 1 and 0x80000000 must, the latter although its low word is
  // negative as a signed value.
  for (std::uint64_t guard : {std::uint64_t{1} << 32, std::uint64_t{1}, std::uint64_t{0x80000000}}) {
    SCOPED_TRACE(guard);
    std::uint64_t memory[2] = {0, 0};
    restart();
    setGpr(R6, reinterpret_cast<std::uintptr_t>(memory));
    setGpr(R7, STORED_INTEGER);
    setGpr(R8, guard);
    generate(node<ConditionalStore64Dest>({NONE, R6, R7, R8}, {8}));
    finishAndRun();
    // Displacement 8 selects memory[1]; memory[0] has to stay zero whatever the guard.
    EXPECT_EQ(memory[1], static_cast<std::uint32_t>(guard) != 0 ? STORED_INTEGER : 0);
    EXPECT_EQ(memory[0], 0u);
  }
}

TEST_F(MemoryNodes, ByteReversedFormsReadAndWriteX86Order) {
  const std::uint8_t counting[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  std::uint8_t stored[8] = {};
  std::uint8_t indexedStore[16] = {};
  setGpr(R6, reinterpret_cast<std::uintptr_t>(counting));
  generate(node<Load64ByteReversedExpr>({R7, R6}));
  const std::uint64_t* loaded = keep(R7);
  // r6 is loaded anew between nodes that run in a single finishAndRun, so setGpr takes effect at
  // its place in the generated sequence. Moving it would send the access to another buffer.
  setGpr(R6, reinterpret_cast<std::uintptr_t>(stored));
  setFpr(F1, 0x1122334455667788u);
  generate(node<StoreDoubleByteReversedDest>({NONE, R6, F1}));
  // The store counterpart of the split loads, at base + index.
  setGpr(R6, reinterpret_cast<std::uintptr_t>(indexedStore));
  setGpr(R5, 8);
  // These calls take their registers as arguments, so the nodes carry none. With r5 = 8 the double
  // goes to bytes 8 to 15; with R0 as the index the address is the base alone.
  backEnd.plantStoreFloatReversed(&observer, node<StoreDoubleByteReversedDest>({}), R6, R5, F1);
  backEnd.plantStoreFloatReversed(&observer, node<StoreSingleByteReversedDest>({}), R6, R0, F1);
  finishAndRun();
  // The bytes 1 to 8 read least significant first, so the first byte in memory ends up lowest in
  // the register.
  EXPECT_EQ(*loaded, 0x0807060504030201u);
  const std::uint8_t reversed[8] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(std::memcmp(stored, reversed, 8), 0);
  EXPECT_EQ(std::memcmp(indexedStore + 8, reversed, 8), 0);
  float single = static_cast<float>(f64(0x1122334455667788u));
  std::uint32_t pattern;
  std::memcpy(&pattern, &single, 4);
  const std::uint8_t singleBytes[4] = {static_cast<std::uint8_t>(pattern), static_cast<std::uint8_t>(pattern >> 8),
                                       static_cast<std::uint8_t>(pattern >> 16),
                                       static_cast<std::uint8_t>(pattern >> 24)};
  EXPECT_EQ(std::memcmp(indexedStore, singleBytes, 4), 0);
}

// Whether a word of the buffer reaches subject memory: an access whose address does not
// come from the stack pointer.
bool isSubjectAccess(std::uint32_t word) {
  // The first matching row decides. RB is looked at only in the X form: in a displacement form
  // those bits are the top of the displacement, and 0x0800 would pass for r1.
  for (const PowerPCInstructionRow& row : powerPCInstructionRows)
    if (row.matches(word))
      return powerPCFieldRA(word) != R1 && (row.form != PowerPCForm::X || powerPCFieldRB(word) != R1);
  // A word that matches no row counts as no access, so a memory instruction that nodes may emit
  // needs a row for the check to see it.
  return false;
}

TEST_F(MemoryNodes, EveryMemoryWordIsOneFaultPointAtItsAddress) {
  struct Case {
    const char* name;
    std::function<AbstractOperation*(MemoryNodes*)> make;
    // The exact number of subject accesses, or 0 when the number comes from `counted` or, failing
    // that, is one.
    std::size_t points;
  };
  std::vector<Case> cases;
  // The row is captured by value because the lambda is called in a later loop, when the vector
  // returned by loadClasses() no longer exists.
  for (const LoadClass& c : loadClasses()) cases.push_back({c.name, [c](MemoryNodes* t) { return c.make(t, 8); }, 0});
  for (const StoreClass& c : storeClasses())
    cases.push_back({c.name, [c](MemoryNodes* t) { return c.make(t, 8); }, 0});
  cases.push_back({"LoadVectorExpr", [](MemoryNodes* t) { return t->node<LoadVectorExpr>({V2, R6}, {16}); }, 1});
  cases.push_back({"StoreVectorAlignedDest",
                   [](MemoryNodes* t) { return t->node<StoreVectorAlignedDest>({NONE, R6, V2}, {16}); }, 1});
  // Two accesses reach subject memory; the words that go through the stack are addressed from r1
  // and are not counted.
  cases.push_back(
      {"LoadVectorViaStackExpr", [](MemoryNodes* t) { return t->node<LoadVectorViaStackExpr>({V2, R6}, {3}); }, 2});
  cases.push_back(
      {"StoreVectorDest", [](MemoryNodes* t) { return t->node<StoreVectorDest>({NONE, R6, V2}, {3}); }, 2});
  cases.push_back({"ConditionalStore64Dest",
                   [](MemoryNodes* t) { return t->node<ConditionalStore64Dest>({NONE, R6, R7, R8}, {8}); }, 1});
  // Exceptions to the rule of one access: the byte-reversed doubles go through memory in two
  // accesses. The entry of 1 only states the ordinary count explicitly.
  const std::map<std::string, std::size_t> counted = {
      {"LoadDoubleByteReversedExpr", 2}, {"StoreDoubleByteReversedDest", 2}, {"Store64ByteReversedDest", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    restart();
    // The sequence is inspected and never run, so no register needs a valid address.
    generate(c.make(this));
    const std::vector<std::uint32_t> words = emitted();
    std::vector<std::size_t> accesses;
    for (std::size_t i = 0; i < words.size(); ++i)
      if (isSubjectAccess(words[i])) accesses.push_back(i);
    // Comparing the lists of positions catches both an access without a fault point and a fault
    // point on a word that is no subject access.
    EXPECT_EQ(faultWords(), accesses);
    if (c.points != 0) EXPECT_EQ(accesses.size(), c.points);
    if (counted.count(c.name) != 0) EXPECT_EQ(accesses.size(), counted.at(c.name));
    if (c.points == 0 && counted.count(c.name) == 0) EXPECT_EQ(accesses.size(), 1u);
  }
}

TEST_F(MemoryNodes, VectorsAtAnyAlignmentAndAtTheDisplacementLimits) {
  LowPages pages;
  std::vector<std::uint8_t> before(LowPages::SIZE);
  fillPattern(before.data(), before.size());
  const std::uint8_t value[16] = {0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7,
                                  0xC8, 0xC9, 0xCA, 0xCB, 0xCC, 0xCD, 0xCE, 0xCF};
  struct Case {
    bool viaStack;
    std::uint64_t offset;
  };
  // Offset 4093 leaves 3 bytes in the first page and 13 in the next, 4095 leaves 1 and 15, and
  // 4088 splits the vector evenly. The aligned case at 4080 ends exactly at the page boundary.
  for (const Case& c : {Case{true, 4093}, Case{true, 4095}, Case{true, 4088}, Case{false, 4080}})
    for (std::int32_t d : {-32768, 32767, 0}) {
      if (!c.viaStack && d == 32767) continue;  // aligned forms take aligned addresses
      SCOPED_TRACE(testing::Message() << (c.viaStack ? "via the stack" : "aligned") << " at " << c.offset << " with "
                                      << d);
      std::memcpy(pages.bytes(), before.data(), before.size());
      const auto k = static_cast<std::uint32_t>(d);
      restart();
      setGpr(R6, pages.address() + c.offset - static_cast<std::int64_t>(d));
      setVr(V2, value);
      if (c.viaStack) {
        // The load comes before the store to the same address, so it must still see the pattern.
        // It goes to V2 + 1 to keep the value to be stored in V2.
        generate(node<LoadVectorViaStackExpr>({V2 + 1, R6}, {k}));
        generate(node<StoreVectorDest>({NONE, R6, V2}, {k}));
      } else {
        generate(node<LoadVectorExpr>({V2 + 1, R6}, {k}));
        generate(node<StoreVectorAlignedDest>({NONE, R6, V2}, {k}));
      }
      const std::uint64_t* loaded = keep(V2 + 1);
      finishAndRun();
      // For a vector register the kept pointer leads to 16 bytes, all of which are compared.
      EXPECT_EQ(std::memcmp(loaded, before.data() + c.offset, 16), 0);
      std::vector<std::uint8_t> expected = before;
      std::copy(value, value + 16, expected.begin() + static_cast<std::ptrdiff_t>(c.offset));
      EXPECT_EQ(std::vector<std::uint8_t>(pages.bytes(), pages.bytes() + LowPages::SIZE), expected);
    }
}

TEST_F(MemoryNodes, TheVectorLoadThroughTheStackWrapsItsSecondDisplacement) {
  // The constant is 8 below 2^31, so the second doubleword's displacement becomes 0x80000000,
  // which is negative as a signed 32-bit number. The words are only compared, not run.
  generate(node<LoadVectorViaStackExpr>({V2, R6}, {0x7FFFFFF8u}));
  EXPECT_EQ(emitted(), GOLDEN(vector_via_stack_wrap));
}

TEST_F(MemoryNodes, MovesBetweenRegisterFilesKeepAll64Bits) {
  // As a double this pattern is a signalling NaN, so a move that converted or computed with the
  // value could change it, while a plain copy of the bits keeps it.
  setGpr(R5, 0xFFF0123456789ABCu);
  generate(node<MoveGprToFprExpr>({F3, R5}));
  generate(node<MoveFprToGprExpr>({R7, F3}));
  // Whatever way the moves take, none of their words may be recorded as an access to subject
  // memory.
  EXPECT_TRUE(faultWords().empty());
  const std::uint64_t* inFloat = keep(F3);
  const std::uint64_t* back = keep(R7);
  finishAndRun();
  EXPECT_EQ(*inFloat, 0xFFF0123456789ABCu);
  EXPECT_EQ(*back, 0xFFF0123456789ABCu);
}

// ------------------------------------------------------------------ split floating-point loads

using SplitLoads = NodeGenerateTest;

// Builds the first half of a split load, which reads the value at the address in r9 and parks it;
// the caller must set r9 before running it. Slots run from 0 to 31, and 32 means no slot, in which
// case the value stays in `into`.
SpillStoreExpr* park(NodeGenerateTest* test, std::uint32_t kind, std::uint32_t slot, TRegID into) {
  auto* made = test->node<SpillStoreExpr>({into, R9});
  made->dataKind = kind;
  // Kind 4 is the double, with size 3 for 1 << 3 = 8 bytes; the other kind used here, 3, is the
  // single, with size 2 for 4 bytes.
  made->sizeType = kind == 4 ? 3 : 2;
  made->flags |= NodeFlag::LOAD;
  made->stackSlotWord = slot;
  return made;
}

// Builds the second half, which delivers the parked value in `into`. Kind and size are copied from
// the parked node so that both halves agree, and `from` matters only when there is no slot.
FloatCopyFmaExpr* finish(NodeGenerateTest* test, SpillStoreExpr* parked, TRegID into, TRegID from) {
  auto* made = test->node<FloatCopyFmaExpr>({into, from}, {}, {parked});
  made->dataKind = parked->dataKind;
  made->sizeType = parked->sizeType;
  made->flags |= NodeFlag::LOAD;
  return made;
}

TEST_F(SplitLoads, ADoubleParkedWithoutASlotIsSevenWordsAndTwoFaultPoints) {
  generate(park(this, 4, 32, F3));
  backEnd.S_link(nullptr);
  EXPECT_EQ(emitted(), GOLDEN(park_double_without_slot));
  // The double is read in two accesses, at words 0 and 3; the other five words touch no subject
  // memory.
  EXPECT_EQ(faultWords(), (std::vector<std::size_t>{0, 3}));
  restart();
  // The inner park() only creates the node that finish() refers to and is not generated, so the
  // buffer holds the second half alone.
  generate(finish(this, park(this, 4, 32, F3), F3, F3));
  EXPECT_TRUE(emitted().empty()) << "the value is in its register already";
  // From a slot: always a branch to the next word before the load.
  restart();
  generate(finish(this, park(this, 4, 5, F3), F1, F3));
  backEnd.S_link(nullptr);
  // Slots are 8 bytes wide, so slot 5 lies 40 bytes into the slot area, addressed from r4. The
  // load goes straight to f1, and f3 is not used.
  EXPECT_EQ(emitted(), (std::vector<std::uint32_t>{ppcB(4), ppcLfd(1, CONTEXT_SPLIT_LOAD_SLOTS + 40, R4)}));
}

// Every slot and no slot, both sizes: parked and finished, the value is the plain
// byte-reversed load's, and the evaluator's.
TEST_F(SplitLoads, ParkedLoadsAgreeWithPlainLoadsAtEverySlot) {
  // -1.1 as a little-endian double; its low word a single.
  LowPages pages;
  std::uint8_t* bytes = pages.bytes();
  // Read least significant byte first, the eight bytes are 0xBFF199999999999A, and the single
  // takes just the first four, 0x9999999A.
  const std::uint8_t value[8] = {0x9A, 0x99, 0x99, 0x99, 0x99, 0x99, 0xF1, 0xBF};
  std::memcpy(bytes, value, sizeof value);
  for (std::uint32_t kind : {4u, 3u})
    for (std::uint32_t slot = 0; slot <= 32; ++slot) {
      SCOPED_TRACE(testing::Message() << "kind " << kind << ", slot " << slot);
      restart();
      // The parked load takes its address from r9 and the plain one from r6, so both registers
      // must point to the same bytes.
      setGpr(R9, reinterpret_cast<std::uintptr_t>(bytes));
      setGpr(R6, reinterpret_cast<std::uintptr_t>(bytes));
      SpillStoreExpr* parked = park(this, kind, slot, F3);
      generate(parked);
      // The parked, finished and plain values use three different registers, f3, f4 and f5, so the
      // plain load cannot overwrite the split result before both are kept.
      FloatCopyFmaExpr* finished = finish(this, parked, FIRST_FPR + 4, F3);
      generate(finished);
      if (kind == 4)
        generate(node<LoadDoubleByteReversedExpr>({FIRST_FPR + 5, R6}));
      else
        generate(node<LoadSingleByteReversedExpr>({FIRST_FPR + 5, R6}));
      const std::uint64_t* split = keep(FIRST_FPR + 4);
      const std::uint64_t* plain = keep(FIRST_FPR + 5);
      finishAndRun();
      EXPECT_EQ(*split, *plain);
      IREvaluator evaluator(ByteOrder::BIG);
      // Only the parked node's address needs binding: the finished node takes its value from the
      // parked one, so evaluating it follows both halves.
      evaluator.bind(parked->operands[0], reinterpret_cast<std::uintptr_t>(bytes));
      EXPECT_EQ(*split, evaluator.evaluateExpression(finished).low);
    }
}

}  // namespace

}  // namespace memoryNodesTest
