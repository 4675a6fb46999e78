// The flag manager's evaluation side: each kind's flags read from a recorded entry and from
// the state it saves at a block exit (rectified at run time) against the interpreter's flag
// routines; the flush and its exceptions; conditions against the interpreter's condition
// table and their fused compares; EFLAGS; the block exit; the x87 compare fast path.
#include <cmath>
#include <limits>
#include <random>

#include "DataManagementFixture.h"
#include "FlagOracle.h"
#include "InterpBench.h"
#include "RecycledNodePages.h"
#include "irConstructor/Sx86/X86ValueRoutines.h"
#include "irConstructor/Sx86/flags/LazyFlagReaders.h"
#include "irConstructor/Sx86/flags/X86LazyFlags.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

namespace {

using namespace flagoracle;
// Drives the lazy flag manager by recording flag-setting operations as entries and checking what
// it gives back: flags and conditions as expressions, the state left in the tag and registers, and
// EFLAGS. A test usually starts a bench with a block tag, wraps operands in descriptors, records
// them, then evaluates an expression or runs the block over a register file. Expected values come
// from the interpreter's flag routines on the same operands or from small sums worked by hand. The
// tag has to be taken after the flush or save that changes it.
typedef DataManagementTest FlagManagement;

// The flags read inside a block go to these registers and not to the flag words, which still hold
// the entry state that later reads and the rectification may need. EAX, ECX and EDX are left out
// because they carry the operands.
constexpr RegisterID FLAG_OUT[ARITHMETIC_FLAG_COUNT] = {REG_TEMP1, REG_TEMP2, REG_TEMP3,
                                                        REG_TEMP4, REG_TEMP5, REG_EBP};
// Bits 18 to 23 and 34 to 40 of the tag: the two operand source fields at 18 and 21, the kind's
// code from bit 36, and the two bits beneath it for a pending increment or decrement.
constexpr std::uint64_t LAZY_STATE_BITS = 0x1fc00fc0000ull;

// The descriptor says REGISTER for constants and null expressions too. reg matters where the
// register number does, as with 4 at size 8, which is AH.
OperandDescriptor operand(Expression* x, std::uint8_t size, std::uint8_t reg = 0) {
  OperandDescriptor d;
  d.expression = x;
  d.kind = OperandDescriptor::REGISTER;
  d.reg = reg;
  d.size = size;
  return d;
}

// Whether x reads one of the six flag words.
bool readsFlagWords(const Expression* x) {
  // A null operand reads nothing, so callers need not check before descending.
  if (x == nullptr) return false;
  Expression* node = const_cast<Expression*>(x);
  // The range test relies on the six flag words having consecutive register numbers from REG_OF to
  // REG_CF, as the REG_OF + flag indexing in these tests does. The const_cast is only for calling
  // the accessors; the node is not changed.
  if (node->hasFlag(NodeFlag::REGISTER_READ) && node->getRegID() >= REG_OF && node->getRegID() <= REG_CF) return true;
  for (std::uint32_t i = 0; i < x->operandCount; ++i)
    if (readsFlagWords(x->operands[i])) return true;
  return false;
}

// One case of the flag oracle: a fresh block records the entry (A in EAX, B in ECX or a
// constant count, C in EDX), reads each flag, saves its state and ends.
struct OracleCase {
  // start holds one bit per flag index, with bit 0 for OF, and is not in EFLAGS layout. Its CF bit
  // has no effect, because carry is written over it.
  std::uint32_t kind, size, a, b, c, carry, start;
};

// check is the way in. It gets the expected flags and the mask of defined ones from interpreted,
// the two translated answers from translate, and compares them flag by flag.
class FlagOracleTest : public FlagManagement {
 protected:
  // Starts from the fixture's register file, so registers the case does not name hold the same
  // values in each run.
  std::vector<std::uint32_t> registersFor(const OracleCase& c) {
    std::vector<std::uint32_t> r = file();
    r[REG_EAX] = c.a;
    r[REG_ECX] = c.b;
    r[REG_EDX] = c.c;
    for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag) r[REG_OF + flag] = (c.start >> flag) & 1;
    // This has to follow the loop, which has just written start's own CF bit.
    r[REG_CF] = c.carry;
    return r;
  }

  // The flags as the reads in the block give them, and as the saved state rectified gives
  // them.
  void translate(const OracleCase& c, std::vector<std::uint32_t>* read, std::vector<std::uint32_t>* rectified) {
    // Both answers come from one recorded entry in one block: the reads are expressions evaluated
    // within it, while the rectified flags are worked out afterwards from the registers and tag it
    // leaves.
    DataManagementBench bench;
    bench.start(0x80);
    IR* const x = bench.ir();
    Expression* a = bench.data.loadRegister(REG_EAX, 0);
    // For these kinds B is a constant node, so the manager can see the count or step while it
    // builds the block. ECX is still loaded with B but is not read for it.
    Expression* b = isCounted(c.kind) || c.kind == lazykind::INC || c.kind == lazykind::DEC || c.kind == lazykind::SHL1
                        ? bench.constant(c.b)
                        : bench.data.loadRegister(REG_ECX, 0);
    Expression* third = bench.data.loadRegister(REG_EDX, 0);
    const OperandDescriptor operands[] = {operand(a, std::uint8_t(c.size)), operand(b, std::uint8_t(c.size)),
                                          operand(third, std::uint8_t(c.size))};
    bench.flags.recordLazyEntry(operands, c.kind);
    // The reads come before the save, so they are answered from the entry while it is still
    // recorded.
    for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag)
      MkI::writeRegister(x, FLAG_OUT[flag], bench.flags.readFlag(flag));
    // Saving changes the block's current tag, so the copy for rectify is taken only after it. An
    // earlier copy would not describe the state the block leaves in its registers.
    bench.flags.saveLazyState(0);
    std::uint64_t tag = bench.data.currentTag;
    BlockOutcome out = bench.run(registersFor(c));
    // The block's own answers are collected before rectify gets the same register array to write
    // in.
    for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag) read->push_back(out.registers[FLAG_OUT[flag]]);
    X86LazyFlags::rectify(out.registers.data(), &tag);
    // Once the flag words are concrete the tag must no longer claim a lazy state, or a later
    // reader would derive the flags again from stale operands.
    EXPECT_EQ(lazytag::lazyField(tag), 0u);
    for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag)
      rectified->push_back(out.registers[REG_OF + flag]);
  }

  // Gives the interpreter the same starting flags as registersFor gives the block, so flags that
  // an operation leaves alone agree as well. defined receives one bit per flag index.
  std::vector<std::uint32_t> interpreted(const OracleCase& c, std::uint32_t* defined) {
    interpbench::Bench bench;
    for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag)
      bench.setWord(REG_OF + flag, (c.start >> flag) & 1);
    bench.setWord(REG_CF, c.carry);
    *defined = interpret(bench.state(), OracleRow{c.kind, c.size}, c.carry, c.a, c.b, c.c);
    std::vector<std::uint32_t> flags;
    for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag) flags.push_back(bench.word(REG_OF + flag));
    return flags;
  }

  // Each case builds its block in a bench of its own.
  RecycledNodePages nodePages;

  void check(const OracleCase& c) {
    std::uint32_t defined = 0;
    const std::vector<std::uint32_t> expected = interpreted(c, &defined);
    std::vector<std::uint32_t> read, rectified;
    translate(c, &read, &rectified);
    for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag) {
      // Flags the interpreter reports as undefined for this case are skipped, since the two sides
      // may rightly differ there.
      if ((defined >> flag & 1) == 0) continue;
      EXPECT_EQ(read[flag], expected[flag]) << "read: kind " << c.kind << "/" << c.size << std::hex << " A " << c.a
                                            << " B " << c.b << " C " << c.c << " CF " << c.carry << std::dec
                                            << " flag " << flag;
      EXPECT_EQ(rectified[flag], expected[flag]) << "rectified: kind " << c.kind << "/" << c.size << std::hex
                                                 << " A " << c.a << " B " << c.b << " C " << c.c << " CF "
                                                 << c.carry << std::dec << " flag " << flag;
    }
  }
};

// The kinds with an operand size are run over 8, 16 and 32 bits, then those without one over
// values suited to decimal adjustment and selectors.
TEST_F(FlagOracleTest, EveryKindAgreesWithTheInterpreterReadAndRectified) {
  const std::uint32_t sizedKinds[] = {lazykind::SUB, lazykind::ADD, lazykind::AND,  lazykind::OR,   lazykind::XOR,
                                      lazykind::ADC, lazykind::SBB, lazykind::INC,  lazykind::DEC,  lazykind::SHL,
                                      lazykind::SHR, lazykind::SAR, lazykind::SHLD, lazykind::SHRD, lazykind::MUL,
                                      lazykind::IMUL, lazykind::SHL1, lazykind::BSC, lazykind::NEG,
                                      lazykind::ROL, lazykind::ROR, lazykind::RCL, lazykind::RCR, lazykind::BTS};
  // A fixed seed gives the same cases on each run, so a failure can be repeated.
  std::mt19937 random(62);
  for (std::uint32_t kind : sizedKinds) {
    for (std::uint32_t size : {8u, 16u, 32u}) {
      // The boundary values are zero, one, the sign bit alone and all ones of the operand size.
      // For 8 bits the last two are 0x80 and 0xFF.
      std::vector<std::uint32_t> values = {0, 1, 1u << (size - 1), maskTo(0xFFFFFFFF, size), 0x7F, 0x8000};
      for (int i = 0; i < 4; ++i) values.push_back(random());
      std::vector<std::uint32_t> seconds = values;
      // The counts lie around the operand width and around 32, where x86 masks a count to five
      // bits: 32 acts as 0 and 33 as 1. For a byte, size + 1 is 9, a full turn of RCL through the
      // carry.
      if (isCounted(kind)) seconds = {0, 1, size - 1, size, size + 1, 31, 32, 33, 5};
      for (std::uint32_t x : values) {
        for (std::uint32_t y : seconds) {
          // Initialisers in braces are evaluated from left to right, so the draw for C comes
          // before the draw for start and the sequence stays the same everywhere.
          OracleCase c{kind, size, 0, 0, maskTo(random(), size), (x ^ y ^ kind) & 1, random() & ALL};
          // Derives the operands as this kind records them from the raw pair, filling in the a and
          // b left at 0 above.
          recordedOperands(OracleRow{kind, size}, x, y, &c.a, &c.b);
          SCOPED_TRACE(kind);
          check(c);
          // Stops at the first failing case, since one broken rule would otherwise be reported for
          // a great many operands.
          if (HasFailure()) return;
        }
      }
    }
  }
  // The kinds without a size; B is a base of AAD and AAM and the source selector of ARPL,
  // C the AH of AAD.
  for (std::uint32_t kind : {lazykind::CLR, lazykind::CLC, lazykind::STC, lazykind::CMC, lazykind::SAHF,
                             lazykind::FCOMI, lazykind::AAD, lazykind::AAM, lazykind::DAA, lazykind::DAS,
                             lazykind::ARPL}) {
    // 0x99 and 0x9A lie on either side of the limit above which DAA adds 0x60, and 0x0A has a low
    // digit above nine.
    for (std::uint32_t a : {0u, 1u, 2u, 4u, 6u, 7u, 0x0Au, 0x5Fu, 0x99u, 0x9Au, 0xA0u, 0xD5u, 0x2Au, 0xFFu}) {
      for (std::uint32_t b : {10u, 1u, 3u, 0x10u, 0xFEu}) {
        for (std::uint32_t carry : {0u, 1u}) {
          SCOPED_TRACE(kind);
          check(OracleCase{kind, 32, a, b, random() & 0xFF, carry, random() & ALL});
          if (HasFailure()) return;
        }
      }
    }
  }
}

// ---- Recording and flush ----

TEST_F(FlagManagement, TheListFlushesWhenFullAndFullWritersDropWhatIsPending) {
  start(0x80);
  Expression* a = data.loadRegister(REG_EAX, 0);
  const OperandDescriptor none;
  // INC leaves CF alone, so it is not a full writer: a new one cannot discard those already
  // pending, and the list grows.
  const OperandDescriptor inc8[] = {operand(a, 8), operand(constant(1), 8), none};
  for (std::uint32_t i = 0; i < QuarnFlagManagement::ENTRY_CAPACITY; ++i) flags.recordLazyEntry(inc8, lazykind::INC);
  EXPECT_EQ(flags.entryCount, 16u);
  // The list is full at 16, so this entry first forces a flush and is then recorded alone, which
  // leaves a count of 1.
  flags.recordLazyEntry(inc8, lazykind::INC);
  EXPECT_EQ(flags.entryCount, 1u);
  EXPECT_EQ(flags.historyStarted, 1);
  EXPECT_EQ(data.tagMask & LAZY_STATE_BITS, 0u) << "a flush is not a full write";

  // AND writes all the arithmetic flags, so nothing recorded earlier can be seen through it.
  const OperandDescriptor and32[] = {operand(a, 32), operand(a, 32), none};
  flags.recordLazyEntry(inc8, lazykind::INC);
  flags.recordLazyEntry(inc8, lazykind::INC);
  // Three INC entries are pending here, the one left after the flush and the two just added. The
  // AND replaces them all, so the count falls to 1 and not to 0 or 4.
  flags.recordLazyEntry(and32, lazykind::AND);
  EXPECT_EQ(flags.entryCount, 1u);
  EXPECT_EQ(data.tagMask & LAZY_STATE_BITS, 0u) << "the history started with the flush";

  // With batching off each entry is flushed as soon as it is recorded, so the list is empty after
  // every call.
  flags.lazyEntryBatching = 0;
  for (int i = 0; i < 3; ++i) {
    flags.recordLazyEntry(inc8, lazykind::INC);
    EXPECT_EQ(flags.entryCount, 0u);
  }
}

TEST_F(FlagManagement, TheFirstFullWriterFreesTheBlockFromItsEntryStateOnce) {
  start(0x80);
  Expression* a = data.loadRegister(REG_EAX, 0);
  const OperandDescriptor none;
  const OperandDescriptor sub[] = {operand(a, 32), operand(constant(7), 32), none};
  const std::uint64_t before = data.tagMask;
  flags.recordLazyEntry(sub, lazykind::SUB);
  // A block whose first flag event writes every flag does not depend on the lazy state it was
  // entered with, so those tag bits are released for matching.
  EXPECT_EQ(data.tagMask, before | LAZY_STATE_BITS);
  // The mask is put back by hand so that a second release would show. Without this the next check
  // would pass whatever the second SUB did.
  data.tagMask = before;
  flags.recordLazyEntry(sub, lazykind::SUB);
  EXPECT_EQ(data.tagMask, before) << "once a block";

  DataManagementBench readsFirst;
  readsFirst.start(0x80);
  // Reading CF first makes the block depend on the flags it was entered with. The SUB that follows
  // must then leave the lazy bits of the tag mask unset.
  readsFirst.flags.readFlag(FLAG_CF);
  const OperandDescriptor sub2[] = {operand(readsFirst.constant(3), 32), operand(readsFirst.constant(7), 32), none};
  readsFirst.flags.recordLazyEntry(sub2, lazykind::SUB);
  EXPECT_EQ(readsFirst.data.tagMask & LAZY_STATE_BITS, 0u);
}

// TEST AH,imm and TEST AL,imm right after FNSTSW AX: AH is the status word's high byte, a
// marker without an operand; AL is recorded as it is.
TEST_F(FlagManagement, UnderAPendingStatusWordOnlyAhIsRecordedAsItsHighByte) {
  X87_LAZY_FSTSW_AX = true;
  start(X86CompatibilityTag::FSTSW_PENDING);
  const OperandDescriptor none;
  Expression* al = data.loadRegister(REG_AL, 0);
  const OperandDescriptor testAl[] = {operand(al, 8, 0), operand(constant(0x45), 8), none};
  flags.recordLazyEntry(testAl, lazykind::AND);
  EXPECT_EQ(flags.entries[0].statusHigh[0], 0u);
  EXPECT_EQ(flags.entries[0].operands[0], al);
  // Register 4 at size 8 is AH. It has no expression here because its value is still the pending
  // status word, and statusHigh says so in its place.
  const OperandDescriptor testAh[] = {operand(nullptr, 8, 4), operand(constant(0x45), 8), none};
  flags.recordLazyEntry(testAh, lazykind::AND);
  // Index 0 holds the newest entry each time, because TEST writes all the flags and so replaces
  // the entry before it.
  EXPECT_EQ(flags.entries[0].statusHigh[0], 1u);
  EXPECT_EQ(flags.entries[0].operands[0], nullptr);
  X87_LAZY_FSTSW_AX = false;
  flags.recordLazyEntry(testAh, lazykind::AND);
  EXPECT_EQ(flags.entries[0].statusHigh[0], 0u) << "without the switch AH is an ordinary operand";
}

// STC; INC ECX and CMP 1,2; DEC ECX: CF comes from the kind beneath. Over a kind with a
// code the increment stands pending in the tag; over STC the flush rectifies.
TEST_F(FlagManagement, AThirtyTwoBitIncrementStandsPendingOverTheKindBeneath) {
  // The loop variable picks a whole sequence and not just the second instruction: INC runs over
  // STC, DEC over CMP 1,2.
  for (std::uint32_t kind : {lazykind::INC, lazykind::DEC}) {
    DataManagementBench bench;
    bench.start(0x80);
    const OperandDescriptor none;
    Expression* ecx = bench.data.loadRegister(REG_ECX, 0);
    if (kind == lazykind::INC) {
      bench.flags.recordOperandlessEntry(lazykind::STC);
    } else {
      const OperandDescriptor cmp[] = {operand(bench.constant(1), 32), operand(bench.constant(2), 32), none};
      bench.flags.recordLazyEntry(cmp, lazykind::SUB);
    }
    const OperandDescriptor inc[] = {operand(ecx, 32, 1), operand(bench.constant(1), 32), none};
    bench.flags.recordLazyEntry(inc, kind);
    bench.flags.flushLazyEntries();
    // For DEC the field reads 1 (the code of sub/32) above the two low bits, whose value 3 marks
    // the pending decrement. For INC it is 0, because STC has no code to stand over.
    EXPECT_EQ(lazytag::lazyField(bench.data.currentTag), kind == lazykind::INC ? 0u : 1u << 2 | 3u);
    std::vector<std::uint32_t> r = file();
    // Both steps end at zero, 0xFFFFFFFF + 1 and 1 - 1, so ZF is 1. CF is 1 from beneath, set by
    // STC or by the borrow of 1 - 2.
    r[REG_ECX] = kind == lazykind::INC ? 0xFFFFFFFF : 1;
    EXPECT_EQ(bench.value(bench.flags.readFlag(FLAG_CF), r), 1u);
    EXPECT_EQ(bench.value(bench.flags.readFlag(FLAG_ZF), r), 1u);
  }
}

// Which flag words a flush writes: all six before a shift by a constant count of 0 (it
// leaves them all) or 32 (a masked count of 0), none before a shift by 5, all six after a
// kind without a code.
TEST_F(FlagManagement, AFlushWritesOnlyTheFlagsTheNextKindMayLeave) {
  struct Case {
    std::uint32_t kind, size, count;
    bool written;
  } cases[] = {{lazykind::SHL, 32, 0, true},   {lazykind::SHL, 32, 5, false}, {lazykind::SHL, 32, 32, true},
               {lazykind::SHR, 32, 64, true},  {lazykind::SAR, 32, 1, false}, {lazykind::ADC, 8, 3, true}};
  // Each case enters with a subtraction still lazy in the tag, records one more operation and
  // flushes. Whether the flag words change shows whether the older state was made concrete first.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind * 1000 + c.count);
    DataManagementBench bench;
    bench.start(0x80 | 1ull << 36 | 4ull << 21 | 7ull << 18);  // sub/32 of lazy0 and lazy1
    Expression* a = bench.data.loadRegister(REG_EAX, 0);
    const OperandDescriptor none;
    const OperandDescriptor entry[] = {operand(a, std::uint8_t(c.size)), operand(bench.constant(c.count), 8), none};
    bench.flags.recordLazyEntry(entry, c.kind);
    bench.flags.flushLazyEntries();
    std::vector<std::uint32_t> r = file();
    r[REG_LAZY0] = 5;
    r[REG_LAZY1] = 7;
    // 9 is a value no flag can have, so a word that still holds it was not written.
    for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag) r[REG_OF + flag] = 9;
    const BlockOutcome out = bench.run(r);
    // 5 - 7 is 0xFFFFFFFE. In the order OF, SF, ZF, AF, PF, CF that gives a negative result, a
    // borrow out of the low digit, an odd number of ones in 0xFE, and a carry.
    const std::vector<std::uint32_t> sub57 = {0, 1, 0, 1, 0, 1};
    // adc/8 has no code: its own flags are written once it stands.
    for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag) {
      // For ADC only the range is checked: its own results replace the subtraction's, and a word
      // left at 9 would fail.
      if (c.kind == lazykind::ADC) {
        EXPECT_LE(out.registers[REG_OF + flag], 1u) << flag;
      } else {
        EXPECT_EQ(out.registers[REG_OF + flag], c.written ? sub57[flag] : 9u) << flag;
      }
    }
  }
}

// CMP EAX,EBX; SHL ECX,32; JB: the shift leaves CF, so the jump sees CMP's.
TEST_F(FlagManagement, AShiftByThirtyTwoLeavesTheCompareCarry) {
  start(0x80);
  const OperandDescriptor none;
  const OperandDescriptor cmp[] = {operand(data.loadRegister(REG_EAX, 0), 32), operand(data.loadRegister(REG_EBX, 0), 32),
                                   none};
  const OperandDescriptor shl[] = {operand(data.loadRegister(REG_ECX, 0), 32, 1), operand(constant(32), 8), none};
  flags.recordLazyEntry(cmp, lazykind::SUB);
  flags.recordLazyEntry(shl, lazykind::SHL);
  // Condition 2 is the x86 code for below, which is CF alone.
  Expression* below = flags.getCondition(2);
  std::vector<std::uint32_t> r = file();
  r[REG_EAX] = 1;
  r[REG_EBX] = 2;
  // Bit 0 of ECX is clear, so a shift that failed to mask its count of 32 to 0 would give CF 0 as
  // the last bit out. The compare of 1 with 2 gives 1.
  r[REG_ECX] = 0x80000000;
  EXPECT_EQ(value(below, r), 1u);
}

// ---- Conditions ----

TEST_F(FlagOracleTest, EveryConditionAgreesWithTheInterpretersTable) {
  // Each round sends one pair of operands through the interpreter's flag routine and through a
  // recorded entry, then compares all 16 conditions, save those on an undefined flag.
  std::mt19937 random(6201);
  struct Kind {
    std::uint32_t kind;
    bool sameOperand;
  } kinds[] = {{lazykind::SUB, false}, {lazykind::DEC, false}, {lazykind::AND, true}, {lazykind::ADD, false},
               {lazykind::SAR, false}, {lazykind::XOR, false}};
  for (const Kind& k : kinds) {
    for (std::uint32_t size : {8u, 16u, 32u}) {
      for (int i = 0; i < 24; ++i) {
        const std::uint32_t pick[] = {0, 1, 0x80, 0x7FFFFFFF, 0xFFFFFFFF, std::uint32_t(random())};
        const std::uint32_t x = i < 6 ? pick[i] : random();
        // Every third round uses equal operands, because random 32-bit values would hardly ever
        // reach the equal outcomes of a compare.
        const std::uint32_t y = k.sameOperand ? x : (i % 3 == 0 ? x : random());
        std::uint32_t a, b;
        recordedOperands(OracleRow{k.kind, size}, x, k.kind == lazykind::SAR ? y & 7 : y, &a, &b);
        // AND is tested as TEST of a register with itself, so the oracle needs identical values
        // and the block below uses the same node for both sides.
        if (k.sameOperand) b = a;
        interpbench::Bench oracle;
        for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag) oracle.setWord(REG_OF + flag, 0);
        interpret(oracle.state(), OracleRow{k.kind, size}, 0, a, b, 0);
        DataManagementBench bench;
        bench.start(0x80);
        Expression* first = bench.data.loadRegister(REG_EAX, 0);
        Expression* second = k.sameOperand ? first : bench.data.loadRegister(REG_ECX, 0);
        if (k.kind == lazykind::DEC || k.kind == lazykind::SAR) second = bench.constant(b);
        const OperandDescriptor none;
        const OperandDescriptor entry[] = {operand(first, std::uint8_t(size)), operand(second, std::uint8_t(size)), none};
        bench.flags.recordLazyEntry(entry, k.kind);
        // The conditions are all built from the one recorded entry before any is evaluated, so
        // asking for one must not spoil the entry for the next.
        std::vector<Expression*> conditions;
        for (std::uint32_t condition = 0; condition < 16; ++condition)
          conditions.push_back(bench.flags.getCondition(condition));
        std::vector<std::uint32_t> r = file();
        r[REG_EAX] = a;
        r[REG_ECX] = b;
        for (std::uint32_t condition = 0; condition < 16; ++condition) {
          // x86 leaves OF undefined after a shift by more than 1, so conditions 0 and 1, which
          // test OF alone, are left out. The signed conditions also use OF but are still compared.
          const bool undefinedFlag = (k.kind == lazykind::SAR && (b & 31) > 1 && (condition & ~1u) == 0);
          if (undefinedFlag) continue;
          // The interpreter answers with a truth value, so the block's expression is only tested
          // for being nonzero.
          EXPECT_EQ(bench.value(conditions[condition], r) != 0,
                    Interp::conditionHolds(oracle.state(), condition))
              << "kind " << k.kind << "/" << size << std::hex << " A " << a << " B " << b << std::dec << " cond "
              << condition;
        }
        if (HasFailure()) return;
      }
    }
  }
}

// Conditions come in pairs whose odd member is the opposite of the even one, so the even ones are
// enough. DEC lists neither 2 nor 6: both need CF, which DEC does not write, so no compare of its
// operands could give them.
TEST_F(FlagManagement, AfterCompareDecrementOrTestTheConditionIsOneCompareOfTheOperands) {
  struct Case {
    std::uint32_t kind;
    bool same;
    std::vector<std::uint32_t> fused;  // the even conditions
  } cases[] = {{lazykind::SUB, false, {2, 4, 6, 12, 14}},
               {lazykind::DEC, false, {4, 12, 14}},
               {lazykind::AND, true, {4, 6, 12, 14}}};
  for (const Case& c : cases) {
    for (std::uint32_t condition : c.fused) {
      DataManagementBench bench;
      bench.start(0);
      Expression* a = bench.data.loadRegister(REG_EAX, 0);
      // For AND both descriptors must hold the very same node, the shape of TEST of a register
      // with itself.
      Expression* b = c.same ? a : c.kind == lazykind::DEC ? bench.constant(1) : bench.data.loadRegister(REG_ECX, 0);
      const OperandDescriptor none;
      const OperandDescriptor entry[] = {operand(a, 32), operand(b, 32), none};
      bench.flags.recordLazyEntry(entry, c.kind);
      // One compare whose operands are the recorded values (or constants).
      Expression* x = bench.flags.getCondition(condition);
      // Reading a flag word would mean the entry had been made concrete instead of being turned
      // into a compare.
      EXPECT_FALSE(readsFlagWords(x)) << c.kind << " " << condition;
      // A compare with an immediate has a single operand, so one or two are accepted.
      ASSERT_GE(x->operandCount, 1u) << c.kind << " " << condition;
      ASSERT_LE(x->operandCount, 2u) << c.kind << " " << condition;
      for (std::uint32_t i = 0; i < x->operandCount; ++i) {
        Expression* side = x->operands[i];
        EXPECT_TRUE(side == a || side == b || side->expressionType == Const32Expr::TYPE)
            << c.kind << " " << condition << " " << i;
      }
    }
  }
}

TEST_F(FlagManagement, TheStatusWordTestOfAPendingCompareComparesTheOperands) {
  X87_LAZY_FSTSW_AX = true;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // equal is the expected ZF of the status word test and not whether the operands are equal. ZF is
  // 1 when every tested bit is clear: 3 against 2 sets none of C0, C2 and C3 and gives true, while
  // 2 against 2 sets C3 and gives false under the full mask.
  struct Case {
    std::uint32_t mask;  // as a B source constant: 1 C0, 3 C0 (0x02 is no C bit), -1 both
    double first, second;
    bool equal;
  } cases[] = {{0xFFFFFFFF, 3, 2, true}, {0xFFFFFFFF, 2, 2, false}, {1, 2, 2, true},   {1, 1, 2, false},
               {3, 3, 2, true},          {0xFFFFFFFF, nan, 2, false}, {1, 2, nan, false}};
  for (const Case& c : cases) {
    DataManagementBench bench;
    // A pending compare, FSTSW AX pending, and TEST AH, mask recorded: and/8 of the status
    // high byte (A source 5) with the constant mask (B source mask + 1).
    const std::uint64_t tag = lazytag::X87_COMPARE_PENDING | lazytag::FSTSW_PENDING | 4ull << 36 |
                              5ull << 21 | std::uint64_t((c.mask + 1) & 7) << 18;
    // Nothing is recorded in this block. The compare, the status word and the test all come from
    // the entry tag, so the condition has to be worked out from the entry state alone.
    bench.start(tag);
    std::vector<std::uint32_t> r = file();
    std::uint64_t bits;
    std::memcpy(&bits, &c.first, 8);
    // A lazy double takes two consecutive registers with its high word first.
    r[REG_FP0_LAZY] = std::uint32_t(bits >> 32);
    r[REG_FP0_LAZY + 1] = std::uint32_t(bits);
    std::memcpy(&bits, &c.second, 8);
    r[REG_FP1_LAZY] = std::uint32_t(bits >> 32);
    r[REG_FP1_LAZY + 1] = std::uint32_t(bits);
    Expression* e = bench.flags.getCondition(4);
    Expression* ne = bench.flags.getCondition(5);
    // A NaN operand compares unordered, which sets C0, C2 and C3, so the fused compare has to
    // answer not equal for it.
    EXPECT_FALSE(readsFlagWords(e));
    EXPECT_EQ(bench.value(e, r), c.equal ? 1u : 0u) << c.first << " " << c.second << " " << c.mask;
    EXPECT_EQ(bench.value(ne, r), c.equal ? 0u : 1u);
  }
}

// ---- Block exits and EFLAGS ----

TEST_F(FlagManagement, WithoutFlagOptimisationEveryExitRectifies) {
  for (bool optimised : {false, true}) {
    SCOPED_TRACE(optimised);
    // The switch is changed only while the bench is constructed and restored at once, so the
    // choice has to be taken over by the bench at construction.
    const bool saved = FE_OPT_FLAGS;
    FE_OPT_FLAGS = optimised;
    DataManagementBench bench;
    FE_OPT_FLAGS = saved;
    // The block is also entered with an x87 compare pending, so the exit has two lazy states to
    // deal with.
    bench.start(lazytag::X87_COMPARE_PENDING);
    const OperandDescriptor none;
    const OperandDescriptor sub[] = {operand(bench.data.loadRegister(REG_EAX, 0), 32), operand(bench.constant(7), 32),
                                     none};
    bench.flags.recordLazyEntry(sub, lazykind::SUB);
    bench.flags.saveLazyState(0);
    std::vector<std::uint32_t> r = file();
    r[REG_EAX] = 5;
    for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag) r[REG_OF + flag] = 9;
    r[REG_FPC0] = r[REG_FPC2] = r[REG_FPC3] = 9;
    // Only the high words of the two doubles are set. They decide the order by themselves, so the
    // low words can keep the file's contents.
    r[REG_FP0_LAZY] = 0x3FF00000;  // 1.0 below 2.0
    r[REG_FP1_LAZY] = 0x40000000;
    const BlockOutcome out = bench.run(r);
    if (optimised) {
      // The optimised exit leaves the subtraction in the tag as code 1, and the flag words keep
      // their marker 9.
      EXPECT_EQ(lazytag::lazyCode(bench.data.currentTag), 1u) << "sub/32 stays lazy";
      EXPECT_EQ(out.registers[REG_ZF], 9u);
    } else {
      EXPECT_EQ(lazytag::lazyField(bench.data.currentTag), 0u);
      // The flags of 5 - 7: SF, AF and CF set, the others clear.
      EXPECT_EQ(std::vector<std::uint32_t>(out.registers.begin() + REG_OF, out.registers.begin() + REG_CF + 1),
                (std::vector<std::uint32_t>{0, 1, 0, 1, 0, 1}));
      // 1.0 is below 2.0, which sets C0 and clears C2 and C3. With the compare made concrete, its
      // pending bit has to leave the tag as well.
      EXPECT_EQ(out.registers[REG_FPC0], 1u);
      EXPECT_EQ(out.registers[REG_FPC2], 0u);
      EXPECT_EQ(out.registers[REG_FPC3], 0u);
      EXPECT_EQ(bench.data.currentTag & lazytag::X87_COMPARE_PENDING, 0u);
    }
  }
}

TEST_F(FlagManagement, EflagsAreBuiltAndSetFromTheFlagWords) {
  for (std::uint64_t direction : {std::uint64_t{0}, std::uint64_t{X86CompatibilityTag::DIRECTION}}) {
    DataManagementBench bench;
    bench.start(0x80 | direction);
    std::vector<std::uint32_t> r = file();
    for (std::uint32_t flag = 0; flag < 9; ++flag) r[REG_OF + flag] = 1;
    // DF is written after the loop so that the register agrees with the direction bit of the tag
    // the block was started with.
    r[REG_DF] = direction != 0;
    Expression* sixteen = bench.flags.buildEflags(16);
    Expression* thirtyTwo = bench.flags.buildEflags(32);
    // 0x8D5 is OF, SF, ZF, AF, PF and CF at their EFLAGS places. 0x202 adds bit 1, which always
    // reads as one, and the interrupt flag, and 0x400 is DF.
    const std::uint32_t arithmetic = 0x8D5 | 0x202 | (direction != 0 ? 0x400 : 0);
    EXPECT_EQ(bench.value(sixteen, r), arithmetic);
    // Only the 32-bit form has room for ID at bit 21 and AC at bit 18.
    EXPECT_EQ(bench.value(thirtyTwo, r), arithmetic | 1u << 21 | 1u << 18);
  }
  DataManagementBench bench;
  // The block enters with a lazy subtraction and an increment pending over it, and gains a
  // recorded ADD below, so setEflags meets state in the tag and in the list.
  bench.start(0x80 | 1ull << 36 | 2ull << 34);
  const OperandDescriptor none;
  const OperandDescriptor add[] = {operand(bench.constant(1), 32), operand(bench.constant(2), 32), none};
  bench.flags.recordLazyEntry(add, lazykind::ADD);
  bench.flags.setEflags(bench.data.loadRegister(REG_EAX, 0), 16);
  // Writing EFLAGS replaces every arithmetic flag, so both the pending entry and the tag's lazy
  // state have to go. Left in place, either would later override the new flags.
  EXPECT_EQ(bench.flags.entryCount, 0u);
  EXPECT_EQ(lazytag::lazyField(bench.data.currentTag), 0u);
  std::vector<std::uint32_t> r = file();
  r[REG_EAX] = 0x00240CD5;  // every flag below bit 16 set, AC and ID set
  r[REG_ID] = r[REG_AC] = 7;
  const BlockOutcome out = bench.run(r);
  // The 16-bit form must not touch ID and AC, although their bits are set in the source, so those
  // two words keep the marker 7.
  for (std::uint32_t flag = 0; flag < 9; ++flag)
    EXPECT_EQ(out.registers[REG_OF + flag], flag == FLAG_ID || flag == FLAG_AC ? 7u : 1u) << flag;
}

TEST_F(FlagManagement, EightyBitComparesAreCommittedAtOnce) {
  start(0x80 | X86CompatibilityTag::F80);
  data.x87Extended = 1;
  Expression* one = MkI::readRegister(ir(), REG_FP0_80BIT, 4, 3);
  // A pending compare keeps each operand as a double in two 32-bit words, which cannot hold an
  // 80-bit value, so this one must not be left pending.
  flags.recordX87Compare(nullptr, 129, one, one);
  EXPECT_EQ(data.currentTag & lazytag::X87_COMPARE_PENDING, 0u);
}

// ---- Value routines ----

TEST_F(FlagManagement, ValueRoutinesGiveTheX86Results) {
  start(0);
  IR* const x = ir();
  Expression* eax = data.loadRegister(REG_EAX, 0);  // 0x5A5B, a selector of RPL 3
  auto k = [this](std::uint32_t v) { return constant(v); };
  // RCL of a byte turns through nine bits, so a count of 9 gives 0x5B back, and a count of 1 gives
  // 0x5B << 1 with the carry in bit 0, 0xB7. SHRD by 36 acts as 4: 0x5A5B >> 4 is 0x5A5, with 0xF
  // entering at the top. DAA of 0x9A adds 6 and then 0x60 to reach 0x100, so the carry shows in
  // bit 8.
  struct Case {
    const char* name;
    Expression* value;
    std::uint32_t expected;
    std::uint32_t mask;
  } cases[] = {
      {"arpl raises RPL 1 to 3", arplResult(x, k(0x1233), k(0x4561)), 0x4563, 0xFFFFFFFF},
      {"arpl keeps RPL 3", arplResult(x, k(0x1231), k(0x4563)), 0x4563, 0xFFFFFFFF},
      {"rcl byte by 9", rotateThroughCarry(x, k(9), eax, k(1), 8, lazykind::RCL), 0x5B, 0xFF},
      {"rcl byte by 1", rotateThroughCarry(x, k(1), eax, k(1), 8, lazykind::RCL), 0xB7, 0xFF},
      {"rcr word by 17", rotateThroughCarry(x, k(17), eax, k(1), 16, lazykind::RCR), 0x5A5B, 0xFFFF},
      {"rol word by 16", rotateValue(x, k(16), eax, 16, lazykind::ROL), 0x5A5B, 0xFFFF},
      {"rol word by 4", rotateValue(x, k(4), eax, 16, lazykind::ROL), 0xA5B5, 0xFFFF},
      {"ror dword by 8", rotateValue(x, k(8), eax, 32, lazykind::ROR), 0x5B00005A, 0xFFFFFFFF},
      {"shld by 0", shiftDoubleLeft(x, eax, k(0x1234), k(0), 32), 0x5A5B, 0xFFFFFFFF},
      {"shld word by 16", shiftDoubleLeft(x, eax, k(0x1234), k(16), 16), 0x1234, 0xFFFF},
      {"shrd word by 16", shiftDoubleRight(x, eax, k(0x1234), k(16), 16), 0x1234, 0xFFFF},
      {"shrd dword by 4", shiftDoubleRight(x, eax, k(0xF), k(36), 32), 0xF00005A5, 0xFFFFFFFF},
      {"shl by 33", shiftValue(x, k(33), eax, lazykind::SHL), 0xB4B6, 0xFFFFFFFF},
      {"daa of 0x9a", decimalAdjust(x, k(0x9A), k(0), k(0), lazykind::DAA), 0x100, 0xFFFFFFFF},
      {"das of 0 with CF", decimalAdjust(x, k(0), k(0), k(1), lazykind::DAS), std::uint32_t(-0x60), 0xFFFFFFFF},
  };
  std::vector<std::uint32_t> r = file();
  r[REG_EAX] = 0x5A5B;
  // Only the bits under the mask are compared. For byte and word forms the routine may leave
  // anything above the operand width, and its user has to cut that off.
  for (const Case& c : cases) EXPECT_EQ(value(c.value, r) & c.mask, c.expected) << c.name;
  // A kind the routine does not handle gives null and not a default shift, so a caller has to pass
  // a matching kind or check the result.
  EXPECT_EQ(shiftValue(x, k(1), eax, lazykind::ROL), nullptr);
  EXPECT_EQ(rotateValue(x, k(1), eax, 8, lazykind::SHL), nullptr);
}

TEST_F(FlagManagement, LockedArithmeticBuildsTheAtomicNodeOfItsKind) {
  start(0);
  Expression* address = data.loadRegister(REG_ESI, 0);
  Expression* value = data.loadRegister(REG_EDX, 0);
  // The table is indexed by kind. ADC and INC share the atomic add with ADD, and SBB and DEC share
  // the atomic subtract with SUB.
  const std::uint32_t types[] = {AtomicSubExpr::TYPE, AtomicAddExpr::TYPE, AtomicAndExpr::TYPE,
                                 AtomicOrExpr::TYPE,  AtomicXorExpr::TYPE, AtomicAddExpr::TYPE,
                                 AtomicSubExpr::TYPE, AtomicAddExpr::TYPE, AtomicSubExpr::TYPE};
  for (std::uint32_t kind = 0; kind < 9; ++kind) {
    Expression* node = buildLockedArith(&data, value, address, kind, 16);
    ASSERT_NE(node, nullptr) << kind;
    EXPECT_EQ(node->expressionType, types[kind]) << kind;
    // The value operand: the value, plus CF for ADC and SBB.
    Expression* operandValue = node->operands[1];
    // The carry is folded into the operand before the atomic operation, so memory is still changed
    // by a single atomic node.
    if (kind == lazykind::ADC || kind == lazykind::SBB) {
      ASSERT_EQ(operandValue->operandCount, 2u) << kind;
      EXPECT_EQ(operandValue->operands[0], value) << kind;
    } else {
      // INC and DEC take the value they are given like the others, so the caller has to supply the
      // 1.
      EXPECT_EQ(operandValue, value) << kind;
    }
  }
  // Kinds beyond DEC have no locked form here and give null.
  EXPECT_EQ(buildLockedArith(&data, value, address, 9, 32), nullptr);
  EXPECT_EQ(buildNegOrNot(ir(), address, 23, 8)->expressionType, AtomicNegExpr::TYPE);
  EXPECT_EQ(buildNegOrNot(ir(), address, 48, 32)->expressionType, AtomicNotExpr::TYPE);
  EXPECT_EQ(buildNegOrNot(ir(), address, 2, 32), nullptr);
}

// The first part checks branch targets around the 64 KB limit of 16-bit code, the second the steps
// of ESI and EDI in both directions and address sizes.
TEST_F(FlagManagement, RelativeTargetsAndStringStepsFollowTheBlocksTag) {
  struct Case {
    std::uint64_t tag;
    bool operandPrefix;
    std::uint32_t csBase, expected;
  } cases[] = {
      {X86CompatibilityTag::CODE16, false, 0, 2},                     // 16-bit code, base known zero
      {0, true, 0, 2},                                                  // 66 in 32-bit code
      {0, false, 0, 0x10002},                                           // 32-bit operands
      {X86CompatibilityTag::CODE16 | X86CompatibilityTag::CS_BASE, false, 0x20000, 0x20002},  // wraps in CS
  };
  for (const Case& c : cases) {
    DataManagementBench bench;
    bench.start(c.tag);
    bench.record.beginInstruction(0xFFFC, X86_ADDRESS_SIZE_32);
    if (c.operandPrefix) bench.record.prefixes |= x86prefix::OPERAND_SIZE;
    std::vector<std::uint32_t> r = file();
    r[REG_CS_BASE] = c.csBase;
    // next is a linear address with the CS base included. Adding 4 to offset 0xFFFE gives 0x10002,
    // which 16-bit operands cut to 2 before the base is added, so a base of 0x20000 gives 0x20002
    // and not 0x30002.
    const std::uint32_t next = c.csBase + 0xFFFE;
    EXPECT_EQ(bench.value(relativeBranchTarget(&bench.data, &bench.record, next, 4), r), c.expected) << c.tag;
  }
  for (std::uint64_t direction : {std::uint64_t{0}, std::uint64_t{X86CompatibilityTag::DIRECTION}}) {
    for (std::uint32_t addressSize : {1u, 2u}) {
      DataManagementBench bench;
      bench.start(direction);
      advanceStringIndices(&bench.data, addressSize, 4);
      // EDI is read (and stepped) before ESI.
      std::int32_t node = 0, ediAt = -1, esiAt = -1;
      // Walks the nodes in block order and notes the position of the first read of each index
      // register. -1 means that none was found.
      bench.ir()->forEachNode([&](AbstractOperation* op) {
        auto* x = dynamic_cast<Expression*>(op);
        if (x != nullptr && x->hasFlag(NodeFlag::REGISTER_READ)) {
          if (x->getRegID() == REG_EDI && ediAt < 0) ediAt = node;
          if (x->getRegID() == REG_ESI && esiAt < 0) esiAt = node;
        }
        ++node;
      });
      EXPECT_GE(ediAt, 0);
      EXPECT_GT(esiAt, ediAt);
      // A second step, of the source alone, so ESI moves by 4 + 2 = 6 in all and EDI by 4.
      advanceSourceIndex(&bench.data, addressSize, 2);
      // The stepped values are still held in the register cache, and without this flush the run
      // would leave the old ones in the register file.
      bench.data.flushRegisterCache();
      std::vector<std::uint32_t> r = file();
      r[REG_ESI] = 0x12340002;
      r[REG_EDI] = 0x5678FFFE;
      const BlockOutcome out = bench.run(r);
      const std::uint32_t down = direction != 0;
      const std::uint32_t mask = addressSize == 1 ? 0xFFFFFFFF : 0xFFFF;
      // Going down with 16-bit addresses, 0x0002 - 6 wraps to 0xFFFC. Going up, EDI's 0xFFFE + 4
      // wraps to 0x0002.
      EXPECT_EQ(out.registers[REG_ESI] & mask, (down ? 0x12340002u - 6 : 0x12340002u + 6) & mask);
      EXPECT_EQ(out.registers[REG_EDI] & mask, (down ? 0x5678FFFEu - 4 : 0x5678FFFEu + 4) & mask);
      // A 16-bit step must keep the upper half of ESI at 0x1234 although the low half wrapped.
      // With 32-bit addresses the mask leaves nothing to compare.
      EXPECT_EQ(out.registers[REG_ESI] & ~mask, 0x12340002u & ~mask);
    }
  }
}

TEST(FlagReaders, TheErrorReaderIsAnInternalError) {
  LazyFlagOperands operands{nullptr, nullptr, 3, 32, nullptr, nullptr, nullptr, nullptr};
  // The reader ends the process, so the check runs it in a child process and matches the exit code
  // and the error text. The 3 in the message is the flag index given in the operands above.
  EXPECT_EXIT(lazyFlagReaders[READ_FLAG_ERROR](operands), ::testing::ExitedWithCode(1),
              "QuarnFlagManagement  readFlagError:  Unset flag read 3");
}

}  // namespace
