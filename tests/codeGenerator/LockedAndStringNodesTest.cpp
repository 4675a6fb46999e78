// The locked read-modify-write nodes and the repeated string operations, generated and run
// against the IR reference evaluator: registers, memory window and exit.
#include <gtest/gtest.h>

#include <cstring>

#include "ExecutedOracle.h"
#include "codeGenerator/Sx86-Tppc/StringGenerates.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irManager/common/GenerationOptions.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace codegentest {
namespace {

using GEI = GenericExpressionInterface;

// The numbers are the x86 register encodings; 4 and 5, ESP and EBP, are not needed here.
constexpr std::uint32_t EAX = 0, ECX = 1, EDX = 2, EBX = 3, ESI = 6, EDI = 7;
constexpr std::uint32_t NEXT = 0x08049000;
// The locked operands start 0 to 3 bytes past this address. It lies 0x100 bytes inside the window,
// so there are bytes on both sides in which a stray write can be seen.
constexpr std::uint32_t WORD_AT = ORACLE_WINDOW + 0x100;

// The parameter selects the driver that generates the code, so each test body runs once for each
// driver named in the instantiation.
class LockedNodesTest : public ExecutedOracleTest, public ::testing::WithParamInterface<Driver> {};

OracleState patterned() {
  OracleState state;
  // 37 is odd, so any 256 consecutive bytes are all different: byte 0 is 11, byte 1 is 48, and
  // byte 7 is 14 after wrapping. Operands read at neighbouring offsets therefore have different
  // values.
  for (std::uint32_t i = 0; i < ORACLE_WINDOW_BYTES; ++i) state.window[i] = static_cast<std::uint8_t>(i * 37 + 11);
  return state;
}

using Locked = Expression* (*)(IR*, Expression* address, Expression* value, Expression* comparand, std::uint32_t size);

// A name and a function that builds the node. The name is more than a label, since the test
// compares it to recognise the compare-exchange and the bit operations.
struct LockedCase {
  const char* name;
  Locked build;
};

// All builders share one signature so that they fit one table, and each ignores what its operation
// lacks: not and neg use the address alone, and only cmpxchg uses the comparand.
const LockedCase LOCKED[] = {
    {"not", [](IR* ir, Expression* a, Expression*, Expression*, std::uint32_t s) { return GEI::createAtomicNotExpr(ir, a, s); }},
    {"neg", [](IR* ir, Expression* a, Expression*, Expression*, std::uint32_t s) { return GEI::createAtomicNegExpr(ir, a, s); }},
    {"add", [](IR* ir, Expression* a, Expression* v, Expression*, std::uint32_t s) { return GEI::createAtomicAddExpr(ir, a, v, s); }},
    {"sub", [](IR* ir, Expression* a, Expression* v, Expression*, std::uint32_t s) { return GEI::createAtomicSubExpr(ir, a, v, s); }},
    {"and", [](IR* ir, Expression* a, Expression* v, Expression*, std::uint32_t s) { return GEI::createAtomicAndExpr(ir, a, v, s); }},
    {"or", [](IR* ir, Expression* a, Expression* v, Expression*, std::uint32_t s) { return GEI::createAtomicOrExpr(ir, a, v, s); }},
    {"xor", [](IR* ir, Expression* a, Expression* v, Expression*, std::uint32_t s) { return GEI::createAtomicXorExpr(ir, a, v, s); }},
    {"xchg", [](IR* ir, Expression* a, Expression* v, Expression*, std::uint32_t s) { return GEI::createAtomicXchgExpr(ir, a, v, s); }},
    {"cmpxchg", [](IR* ir, Expression* a, Expression* v, Expression* c, std::uint32_t s) {
       // The new value comes before the comparand in this call.
       return GEI::createAtomicCmpxchgExpr(ir, a, v, c, s);
     }},
    {"bts", [](IR* ir, Expression* a, Expression* v, Expression*, std::uint32_t s) { return GEI::createAtomicBTSExpr(ir, a, v, s); }},
    {"btr", [](IR* ir, Expression* a, Expression* v, Expression*, std::uint32_t s) { return GEI::createAtomicBTRExpr(ir, a, v, s); }},
    {"btc", [](IR* ir, Expression* a, Expression* v, Expression*, std::uint32_t s) { return GEI::createAtomicBTCExpr(ir, a, v, s); }},
};

// The first letter decides, so a new entry whose name begins with b would be given a small bit
// number as its source and skipped at byte size.
bool isBitTest(const LockedCase& c) { return c.name[0] == 'b'; }

// Every operation at every size and every offset in a word (the lanes of the word, and
// operands across two words), with sources whose upper bits are set; the compare-exchange both matching and
// failing. Only the operand's bytes change and the result is the old value zero-extended.
TEST_P(LockedNodesTest, EveryOperationAtEverySizeAndLaneAgreesWithTheEvaluator) {
  for (const LockedCase& c : LOCKED) {
    for (std::uint32_t size = 0; size <= 2; ++size) {
      // x86 has no byte form of the bit operations, so they start at size 1. size is the base-2
      // logarithm of the operand's bytes: 0, 1 and 2 mean 1, 2 and 4.
      if (isBitTest(c) && size == 0) continue;
      const std::uint32_t bytes = 1u << size;
      for (std::uint32_t offset = 0; offset < 4; ++offset) {
        for (bool match : {false, true}) {
          // Only the compare-exchange reads the comparand, so the matching run would merely repeat
          // the other one for the rest.
          if (match && std::strcmp(c.name, "cmpxchg") != 0) continue;
          SCOPED_TRACE(::testing::Message() << c.name << " size " << size << " offset " << offset << " match " << match);
          OracleState state = patterned();
          const std::uint32_t address = WORD_AT + offset;
          state.registers[EBX] = address;
          // For the bit operations the source is a bit number inside the operand, 29 of 32 or 13
          // of 16. The others get a full word, whose upper bits a byte or word operation must
          // ignore.
          state.registers[ECX] = isBitTest(c) ? (size == 2 ? 29u : 13u) : 0x9ABCDEF5u;
          std::uint32_t old = 0;
          // The old value is put together in little-endian order from the window as it stands
          // before the run. At offset 0 the bytes are 0x0B, 0x30, 0x55 and 0x7A, so a 4-byte
          // operand reads 0x7A55300B and a 2-byte one 0x300B.
          for (std::uint32_t i = 0; i < bytes; ++i) old |= std::uint32_t{state.window[0x100 + offset + i]} << (8 * i);
          // A matching comparand has all bits above the operand set, so a comparison of the full
          // register would wrongly fail. The shift is split in two because shifting a 32-bit value
          // by 32 is undefined: for 4 bytes, 31 and then 1 leave nothing to add, and for 1 byte
          // the result is 0xFFFFFF00. A failing comparand differs in bit 0 alone.
          state.registers[EDX] = match ? old | (0xFFFFFFFFu << (8 * bytes - 1) << 1) : old ^ 1;
          Expression* value = c.build(ir(), readRegister(EBX), readRegister(ECX), readRegister(EDX), size);
          writeRegister(EAX, value);
          exitTo(NEXT);
          const OracleRun result = run(GetParam(), state);
          EXPECT_TRUE(agree(result));
          // agree() compares with the evaluator; this check against the value computed from the
          // window does not depend on it.
          EXPECT_EQ(result.registers[EAX], old);
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, LockedNodesTest, ::testing::Values(Driver::ALTERNATIVE, Driver::MAIN));

class StringNodesTest : public ExecutedOracleTest, public ::testing::WithParamInterface<Driver> {};

// The trace prints a kind as its number, so MOVS shows up as 0 and SCAS as 4.
enum StringKind { MOVS, STOS, LODS, CMPS, SCAS };

// In the unrolled and the simple form (MOVS and word STOS go four at a time in the first).
TEST_P(StringNodesTest, MovesStoresAndLoadsAgreeWithTheEvaluator) {
  // size is a logarithm as above, count is in elements, and destinationFromSource is a signed
  // distance in bytes.
  struct Case {
    StringKind kind;
    std::uint32_t size;
    bool down;
    std::uint32_t count;
    std::int32_t destinationFromSource;
    bool simpleLoops;
  };
  std::vector<Case> cases;
  for (bool simpleLoops : {false, true}) {
    // The counts are chosen around groups of four: 0 and 1 never fill one, 8 is exactly two, 5 and
    // 13 leave one element over, and 67 is sixteen groups and three more.
    for (StringKind kind : {MOVS, STOS, LODS})
      for (std::uint32_t size = 0; size <= 2; ++size)
        for (bool down : {false, true})
          for (std::uint32_t count : {0u, 1u, 5u, 8u, 13u, 67u})
            cases.push_back({kind, size, down, count, 0x300, simpleLoops});
    // Overlapping copies one element up and down, which go element by element.
    for (bool down : {false, true}) {
      // With the destination one element above the source, an upward copy reads back what it has
      // just written, so the first element spreads over the whole run. Moving four at a time would
      // load elements before they were overwritten and give another result.
      cases.push_back({MOVS, 2, down, 8, 4, simpleLoops});
      cases.push_back({MOVS, 2, down, 13, -4, simpleLoops});
      cases.push_back({MOVS, 1, down, 21, 2, simpleLoops});
      cases.push_back({MOVS, 0, down, 13, 1, simpleLoops});
      cases.push_back({MOVS, 0, down, 13, -1, simpleLoops});
    }
  }
  // The option is a global that outlives this test, so its value is kept here and put back after
  // the last case.
  const std::uint8_t simpleBefore = generationOptions.simpleStringLoop;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "kind " << c.kind << " size " << c.size << " down " << c.down << " count "
                                      << c.count << " apart " << c.destinationFromSource << " simple "
                                      << c.simpleLoops);
    generationOptions.simpleStringLoop = c.simpleLoops ? 1 : 0;
    OracleState state = patterned();
    state.registers[ECX] = c.count;
    // The runs start well inside the window so that they can go either way. The longest, 67
    // elements of 4 bytes, covers 268 bytes, which is less than the 0x300 between source and
    // destination.
    state.registers[ESI] = ORACLE_WINDOW + 0x400;
    // A negative distance becomes a large unsigned number and the sum wraps back: -4 gives
    // ORACLE_WINDOW + 0x3FC.
    state.registers[EDI] = ORACLE_WINDOW + 0x400 + static_cast<std::uint32_t>(c.destinationFromSource);
    state.registers[EAX] = 0x87654321u;
    Expression* node = nullptr;
    if (c.kind == MOVS) {
      // Result 0 is the remaining count for all three kinds, and the advanced pointers follow.
      // Each result is written back to its x86 register, which puts it among the state that is
      // compared.
      node = GEI::createStringMoveExpr(ir(), readRegister(ECX), readRegister(ESI), readRegister(EDI), c.down, c.size);
      writeRegister(ESI, node->getResult(1));
      writeRegister(EDI, node->getResult(2));
    } else if (c.kind == STOS) {
      node = GEI::createStringStoreExpr(ir(), readRegister(ECX), readRegister(EDI), readRegister(EAX), c.down, c.size);
      writeRegister(EDI, node->getResult(1));
    } else {
      node = GEI::createStringLodsExpr(ir(), readRegister(ECX), readRegister(ESI), readRegister(EAX), c.down, c.size);
      writeRegister(ESI, node->getResult(1));
      // The loaded element goes back through EAX, so the run with a count of 0 also shows what
      // becomes of the accumulator when nothing is loaded.
      writeRegister(EAX, node->getResult(2));
    }
    writeRegister(ECX, node->getResult(0));
    exitTo(NEXT);
    EXPECT_TRUE(agree(run(GetParam(), state)));
  }
  generationOptions.simpleStringLoop = simpleBefore;
}

// What the allocator gave a string node, seen when its code is generated.
struct StringSlots : GenerationObserver {
  // The registers are copied while the node is being generated, so the test sees the allocator's
  // choice as the generator does. Other nodes of the block are passed over.
  void processNode(AbstractOperation* node) override {
    if (node->expressionType != StringMoveExpr::TYPE && node->expressionType != StringStoreExpr::TYPE) return;
    // For these two node types, slots 5 and 6 are the ones examined for scratch registers; the
    // operands begin at slot 1.
    scratch = {node->registerSlots[5], node->registerSlots[6]};
    operands.assign(node->registerSlots + 1, node->registerSlots + 1 + node->operandCount);
    results.clear();
    // Each result is a node of its own, with its register in its own slot 0.
    for (std::uint32_t k = 0; k < node->resultCount; ++k) results.push_back(node->getResult(k)->registerSlots[0]);
  }
  std::vector<std::int16_t> scratch, operands, results;
};

// Through the allocator: word MOVS and STOS get their one scratch register in the unrolled
// form only, and no result shares an operand's register.
TEST_P(StringNodesTest, TheAllocatorGivesWordMovesAndStoresAScratchRegisterOnlyWhenUnrolled) {
  const std::uint8_t simpleBefore = generationOptions.simpleStringLoop;
  GenerationObserver* const plain = generation.observer;
  for (StringKind kind : {MOVS, STOS})
    for (std::uint32_t size : {0u, 2u})
      for (bool simpleLoops : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "kind " << kind << " size " << size << " simple " << simpleLoops);
        generationOptions.simpleStringLoop = simpleLoops ? 1 : 0;
        OracleState state = patterned();
        // Nine elements are two groups of four and one left over, so the unrolled form has both
        // parts to run.
        state.registers[ECX] = 9;
        state.registers[ESI] = ORACLE_WINDOW + 0x400;
        state.registers[EDI] = ORACLE_WINDOW + 0x700;
        Expression* node;
        if (kind == MOVS) {
          node = GEI::createStringMoveExpr(ir(), readRegister(ECX), readRegister(ESI), readRegister(EDI), 0, size);
          writeRegister(ESI, node->getResult(1));
          writeRegister(EDI, node->getResult(2));
        } else {
          node = GEI::createStringStoreExpr(ir(), readRegister(ECX), readRegister(EDI), readRegister(EAX), 0, size);
          writeRegister(EDI, node->getResult(1));
        }
        writeRegister(ECX, node->getResult(0));
        exitTo(NEXT);
        StringSlots seen;
        // The observer is installed for this run alone, and the former one is back in place before
        // anything is asserted.
        generation.observer = &seen;
        EXPECT_TRUE(agree(run(GetParam(), state)));
        generation.observer = plain;
        // If no string node was seen, the vectors would be empty, and the indexing below would
        // read past their end. The test therefore has to stop here.
        ASSERT_EQ(seen.scratch.size(), 2u);
        // Only 4-byte elements outside the simple form count as unrolled; the byte cases expect no
        // scratch register under either setting.
        const bool unrolled = size == 2 && !simpleLoops;
        EXPECT_EQ(seen.scratch[0] != AbstractOperation::NO_REGISTER_SLOT, unrolled);
        // A slot below 32 is one of the general registers, which the scratch register and the
        // results must be.
        if (unrolled) EXPECT_LT(seen.scratch[0], 32);
        EXPECT_EQ(seen.scratch[1], AbstractOperation::NO_REGISTER_SLOT);
        for (std::int16_t result : seen.results) {
          EXPECT_LT(result, 32);
          for (std::int16_t operand : seen.operands) EXPECT_NE(result, operand);
        }
      }
  generationOptions.simpleStringLoop = simpleBefore;
}

// REPE and REPNE over equal and differing runs, stopping at the first, a middle and the
// last element or running out.
TEST_P(StringNodesTest, ComparesAndScansStopWhereTheEvaluatorStops) {
  // An index of -1 leaves the runs equal. With a count of 1, indexes 2 and 4 lie past the end, so
  // those cases behave like equal runs too.
  for (StringKind kind : {CMPS, SCAS})
    for (std::uint32_t size = 0; size <= 2; ++size)
      for (bool whileNotEqual : {false, true})
        for (std::uint32_t count : {1u, 5u})
          for (std::int32_t differAt : {-1, 0, 2, 4}) {
            SCOPED_TRACE(::testing::Message() << "kind " << kind << " size " << size << " repne " << whileNotEqual
                                              << " count " << count << " differ at " << differAt);
            const std::uint32_t bytes = 1u << size;
            OracleState state;
            // Equal runs at 0x400 and 0x600 (a repeated element, the accumulator's value),
            // one element changed in the second.
            for (std::uint32_t i = 0; i < 0x100; ++i) {
              // The bytes of an element count up from 0x5A, and each element is the same: 0x5A,
              // 0x5B5A or 0x5D5C5B5A, depending on the size.
              state.window[0x400 + i] = static_cast<std::uint8_t>(0x5A + i % bytes);
              state.window[0x600 + i] = state.window[0x400 + i];
            }
            // This flips one bit in the lowest byte of the chosen element, turning 0x5A into 0x4A.
            // REPE stops there. REPNE stops at the first equal element instead, so a difference at
            // index 0 takes it on to the second, or to the end if the count is 1.
            if (differAt >= 0) state.window[0x600 + differAt * bytes] ^= 0x10;
            state.registers[ECX] = count;
            state.registers[ESI] = ORACLE_WINDOW + 0x600;
            state.registers[EDI] = ORACLE_WINDOW + 0x400;
            state.registers[EAX] = 0xFFFF0000u | 0x5B5A5B5Au;
            std::uint32_t accumulator = 0;
            for (std::uint32_t i = 0; i < bytes; ++i) accumulator |= std::uint32_t{0x5Au + i} << (8 * i);
            // Only the low part of the accumulator takes part in a scan, so the rest holds other
            // bits: 0x1234565A for bytes, 0x12345B5A for words and 0x5D5C5B5A for the full size.
            // The shift is at most 24, since bytes is at least 1.
            state.registers[EAX] = (0x12345678u & ~(0xFFFFFFFFu >> (32 - 8 * bytes))) | accumulator;
            // A scan has no second run, so EDI is pointed at the one holding the changed element.
            if (kind == SCAS) state.registers[EDI] = ORACLE_WINDOW + 0x600;
            Expression* node;
            if (kind == CMPS) {
              node = GEI::createStringCompareExpr(ir(), readRegister(ECX), readRegister(ESI), readRegister(EDI), 0,
                                                  whileNotEqual, size);
              // The compare has five results. Those without a string register of their own go to
              // EDX and EBX so that they are compared as well.
              writeRegister(ESI, node->getResult(1));
              writeRegister(EDX, node->getResult(2));
              writeRegister(EDI, node->getResult(3));
              writeRegister(EBX, node->getResult(4));
            } else {
              node = GEI::createStringScanExpr(ir(), readRegister(ECX), readRegister(EDI), readRegister(EAX), 0,
                                               whileNotEqual, size);
              writeRegister(EDI, node->getResult(1));
              writeRegister(EDX, node->getResult(2));
            }
            writeRegister(ECX, node->getResult(0));
            exitTo(NEXT);
            EXPECT_TRUE(agree(run(GetParam(), state)));
          }
}

INSTANTIATE_TEST_SUITE_P(Drivers, StringNodesTest, ::testing::Values(Driver::ALTERNATIVE, Driver::MAIN));

// The check that sends a run that may pass a 32-bit boundary of subject addresses to the
// careful loop, and every other run to the loop counting in CTR. Run alone: p in r5, the
// run's bytes in r6; it leaves for one block when it branches and another when not.
class StringRunCheckTest : public BackEndTest {};

TEST_F(StringRunCheckTest, ARunIsCountedInCtrExactlyWhenItDoesNotWrap) {
  // The two blocks are never entered. Their addresses serve as distinct return values that tell
  // which way the check went.
  BasicBlock counted(0x1000), careful(0x2000);
  struct Case {
    bool down;
    std::uint32_t size;
    std::uint32_t p;
    std::uint32_t bytes;
    bool wraps;
  };
  // Going up, the last byte is p + bytes - 1: from 0xFFFFFFFC, 4 bytes end at 0xFFFFFFFF and fit,
  // while 8 wrap. Going down, p is the first and highest element, so the lowest address is p -
  // (bytes - size): from 0x10 with single bytes, 0x11 of them end at 0 and fit, while 0x12 would
  // reach -1. The pairs sit one element apart to catch an error of one.
  const Case cases[] = {{false, 4, 0x5B000400, 4 * 1000, false},  {false, 1, 0xFFFFFFFF, 1, false},
                        {false, 4, 0xFFFFFFFC, 4, false},         {false, 4, 0xFFFFFFFC, 8, true},
                        {false, 2, 0, 0x20000, false},            {false, 1, 0x80000000, 0x80000001, true},
                        {true, 4, 0x5B000400, 4 * 100, false},    {true, 4, 0, 4, false},
                        {true, 4, 0, 8, true},                    {true, 1, 0x10, 0x11, false},
                        {true, 1, 0x10, 0x12, true},              {true, 2, 0xFFFFFFFE, 0x80000000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << (c.down ? "down" : "up") << " size " << c.size << " p " << std::hex << c.p
                                      << " bytes " << c.bytes);
    restartBuffer();
    // Both values are loaded as 64-bit numbers with a zero upper half, so the registers hold the
    // 32-bit address and length unsigned.
    backEnd.loadImmediate64(5, std::uint64_t{c.p});
    backEnd.loadImmediate64(6, std::uint64_t{c.bytes});
    const std::uint16_t wraps = backEnd.newLabel();
    // The check branches to wraps or falls through, so the code planted next belongs to the run
    // that does not wrap.
    plantBranchIfRunMayWrap(c.down, c.size, 5, 6, wraps);
    // r3 carries the return value in the PowerPC calling convention, which is how the chosen
    // block's address comes back from run().
    backEnd.loadImmediate64(3, &counted);
    backEnd.emit(ppcBlr());
    backEnd.bindLabel(wraps);
    backEnd.loadImmediate64(3, &careful);
    backEnd.emit(ppcBlr());
    backEnd.S_link(nullptr);
    EXPECT_EQ(run(), c.wraps ? &careful : &counted);
  }
}

}  // namespace
}  // namespace codegentest
