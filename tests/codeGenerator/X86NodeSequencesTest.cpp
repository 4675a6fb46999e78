// The x86-specific node generators on single nodes: the frame and fault points of the locked
// sequences, their errors, the descriptor lookup and the time base.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "NodeGenerateHarness.h"
#include "codeGenerator/Sx86-Tppc/AtomicGenerates.h"
#include "codeGenerator/Tppc/GenerationLinks.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irManager/common/GenerationOptions.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/X86FlagHelpers.h"
#include "utilities/common/ScopedLink.h"

using namespace codegentest;

namespace {

using X86NodeSequences = NodeGenerateTest;
using GEI = GenericExpressionInterface;

constexpr std::uint32_t SYNC = 0x7C0004AC, BLRL = 0x4E800021;
constexpr TRegID R5 = 5, R6 = 6, R7 = 7, R8 = 8, R9 = 9, R10 = 10, R14 = 14, R15 = 15, R16 = 16, R17 = 17,
                 R18 = 18, R19 = 19, R20 = 20;

bool isReservationWord(std::uint32_t word) {
  const std::uint32_t xo = (word >> 1) & 0x3FF;
  return (word >> 26) == 31 && (xo == 20 || xo == 150);
}
// lbzx and stbx: the byte read and write-back of an operand the routine refused.
bool isByteProbeWord(std::uint32_t word) {
  const std::uint32_t xo = (word >> 1) & 0x3FF;
  return (word >> 26) == 31 && (xo == 87 || xo == 215);
}
struct LockedClass {
  const char* name;
  std::function<AbstractOperation*(X86NodeSequences*)> make;
  bool bitTest;
};

template <class T>
AbstractOperation* locked(X86NodeSequences* test) {
  return test->node<T>({R5, R6, R7, R8, 104, R14, R15, R16, R17, R18, R19});
}

const LockedClass LOCKED[] = {
    {"not", locked<AtomicNotExpr>, false},   {"neg", locked<AtomicNegExpr>, false},
    {"add", locked<AtomicAddExpr>, false},   {"sub", locked<AtomicSubExpr>, false},
    {"and", locked<AtomicAndExpr>, false},   {"or", locked<AtomicOrExpr>, false},
    {"xor", locked<AtomicXorExpr>, false},   {"xchg", locked<AtomicXchgExpr>, false},
    {"cmpxchg", locked<AtomicCmpxchgExpr>, false}, {"bts", locked<AtomicBTSExpr>, true},
    {"btr", locked<AtomicBTRExpr>, true},    {"btc", locked<AtomicBTCExpr>, true},
};

// Every sequence is bracketed by sync, and the observer hears of every lwarx and stwcx. at
// its own word. A halfword or word no reservation covers is handed to the run-time routine:
// one call, its descriptor's address loaded before it, and the call that goes on with a
// request refused for an access the code makes itself, a byte read and written back, whose
// two words are fault points too (and nothing else is).
TEST_F(X86NodeSequences, LockedSequencesAreSyncedAndNoteEveryReservationWord) {
  const auto routine = reinterpret_cast<TargetAddress>(&threadInterpreter::lockedOperationOf);
  ScopedLink<TargetAddress> link(GenerationLinks::lockedOperation, routine);
  ScopedLink<TargetAddress> resumed(GenerationLinks::resumedLockedOperation,
                                    reinterpret_cast<TargetAddress>(&threadInterpreter::resumedLockedOperationOf));
  for (const LockedClass& c : LOCKED) {
    for (std::uint32_t size = c.bitTest ? 1 : 0; size <= 2; ++size) {
      SCOPED_TRACE(::testing::Message() << c.name << " size " << size);
      restart();
      AbstractOperation* n = c.make(this);
      n->sizeType = size;
      generate(n);
      const std::vector<std::uint32_t> words = emitted();
      ASSERT_GE(words.size(), 4u);
      EXPECT_EQ(words.front(), SYNC);
      EXPECT_EQ(words.back(), SYNC);
      std::vector<std::size_t> reservations, faults;
      std::size_t calls = 0, probes = 0;
      for (std::size_t i = 0; i < words.size(); ++i) {
        if (isReservationWord(words[i])) reservations.push_back(i);
        if (isByteProbeWord(words[i])) ++probes;
        if (isReservationWord(words[i]) || isByteProbeWord(words[i])) faults.push_back(i);
        if (words[i] == BLRL) ++calls;
      }
      EXPECT_EQ(reservations.size(), 2u);
      EXPECT_EQ(faultWords(), faults);
      EXPECT_EQ(calls, size == 0 ? 0u : 2u);
      EXPECT_EQ(probes, size == 0 ? 0u : 2u);
    }
  }
}

TEST_F(X86NodeSequences, SizesAndOperationsOutsideTheirRangesAreInternalErrors) {
  AbstractOperation* add = node<AtomicAddExpr>({R5, R6, R7});
  add->sizeType = 3;
  EXPECT_DEATH(generate(add), "Size type 3 not supported\\.");
  AbstractOperation* cmpxchg = node<AtomicCmpxchgExpr>({R5, R6, R7, R8});
  cmpxchg->sizeType = 3;
  EXPECT_DEATH(generate(cmpxchg), "Size type 3 not supported\\.");
  AbstractOperation* bts = node<AtomicBTSExpr>({R5, R6, R7});
  bts->sizeType = 0;
  EXPECT_DEATH(generate(bts), "Size type 0 not supported\\.");
  EXPECT_DEATH(plantArithOperation(R5, R6, R7, 7), "Reached an unimplemented generate\\.");
  AbstractOperation* divide = node<X86DivideExpr>({R5, R6, R7, R8});
  EXPECT_DEATH(generate(divide), "Reached an unimplemented generate\\.");
  EXPECT_DEATH(generate(node<X86FldenvExpr>({R5, R6})), "Reached an unimplemented generate\\.");
  EXPECT_DEATH(generate(node<X86FclexExpr>({R5, R6})), "Reached an unimplemented generate\\.");
  AbstractOperation* move = node<StringMoveExpr>({R5, R6, R7, R8, 104, R14, R15, R16, R17, R18});
  move->sizeType = 3;
  EXPECT_DEATH(generate(move), "Reached a case for a generate which has not yet been implemented\\.");
}

// A multi-result node with its operands in R5-R7, its results in R8-R10 and its scratch
// registers from R14.
AbstractOperation* withRegisters(AbstractOperation* n, std::uint32_t results) {
  const TRegID operands[] = {R5, R6, R7}, outputs[] = {R8, R9, R10};
  for (std::uint32_t i = 0; i < n->operandCount; ++i) n->registerSlots[1 + i] = operands[i];
  for (std::uint32_t k = 0; k < results; ++k) n->getResult(k)->registerSlots[0] = outputs[k];
  for (std::uint32_t i = 0; i < 7; ++i) n->registerSlots[5 + i] = static_cast<TRegID>(R14 + i);
  return n;
}

// The descriptor lookup's check calls the machine state's answer with the thread context
// (r4) and the selector; here it answers from the registers of the test's tables.
const std::uint32_t* faultTables = nullptr;
std::uint64_t checkedContext = 0;

std::uint32_t answerFromTables(ThreadContext* context, std::uint32_t selector) {
  checkedContext = reinterpret_cast<std::uintptr_t>(context);
  return segmentLoadFaults(faultTables, selector);
}

struct AnsweredChecks {
  explicit AnsweredChecks(const std::uint32_t* registers) { faultTables = registers; }
  ScopedLink<TargetAddress> link{GenerationLinks::segmentLoadFaults, reinterpret_cast<TargetAddress>(&answerFromTables)};
};

constexpr std::uint64_t CONTEXT_MARK = 0x5A5A0000;

// The descriptor lookup: selector 0x000F reads the record at offset 16 of the local table,
// 0x0010 the one at offset 32 of the global table; a page-granular limit counts pages.
TEST_F(X86NodeSequences, TheDescriptorLookupReadsTheRecordTheSelectorNames) {
  LowPages pages;
  std::memset(pages.bytes(), 0, LowPages::SIZE);
  const auto put = [&](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) pages.bytes()[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  const std::size_t global = 0, local = 4096;
  put(global + 32 + 4, 0x11223344u);  // base
  put(global + 32 + 8, 0x000FFFFFu);  // limit in pages
  put(global + 32 + 12, 0x11u);       // page-granular, 32-bit
  put(local + 16 + 4, 0x00400000u);
  put(local + 16 + 8, 0x1234u);
  put(local + 16 + 12, 0x0u);
  struct Case {
    std::uint32_t selector, base, limit, flag;
  };
  std::vector<std::uint32_t> registers(306, 0);
  writeRegister64(registers.data(), REG_GDTR, pages.address() + global);
  writeRegister64(registers.data(), REG_LDTR, pages.address() + local);
  AnsweredChecks checks(registers.data());
  // The checks: 0x10 (RPL 0) loads into a data segment register but not SS (13); 0x0F loads
  // anywhere; an index beyond the GDT names nothing (13 everywhere).
  for (const Case& c : {Case{0x10, 0x11223344u, 0xFFFFFFFFu, 0x0D0001}, Case{0x0F, 0x00400000u, 0x1234u, 0},
                        Case{0x1234 << 3, 0, 0, 0x0D0D00}}) {
    SCOPED_TRACE(c.selector);
    restart();
    Expression* n = GEI::createX86ThreeOperandExpr(test.ir(), makeLeaf(ir()), makeLeaf(ir()), makeLeaf(ir()));
    withRegisters(n, 3);
    for (std::uint32_t k = 0; k < 3; ++k) n->getResult(k)->useCount = 1;
    setGpr(4, CONTEXT_MARK);
    setGpr(R5, pages.address() + global);
    setGpr(R6, pages.address() + local);
    setGpr(R7, c.selector);
    generate(n);
    const std::uint64_t* base = keep(R8);
    const std::uint64_t* limit = keep(R9);
    const std::uint64_t* flag = keep(R10);
    finishAndRun();
    EXPECT_EQ(*base, c.base);
    EXPECT_EQ(*limit, c.limit);
    EXPECT_EQ(*flag, c.flag);
    EXPECT_EQ(checkedContext, CONTEXT_MARK);
  }
}

// The lookup against the interpreter's segment load: base and limit as loadSegmentDescriptor
// leaves them, the flag as bit 0 of the record's flags and the trap of the row's load as the
// interpreter's check answers it (data segments in bits 8-15, SS in 16-23), over null
// selectors with each RPL
// (CS and SS read GDT entry 0, which the platform never fills), the flat selectors, the
// last GDT and LDT entries, indexes beyond the GDT, byte- and page-granular limits, and an
// LDT without entries (no table).
TEST_F(X86NodeSequences, TheDescriptorLookupAgreesWithTheInterpretersSegmentLoad) {
  std::vector<std::uint8_t> global(32 * 16), local(8192 * 16);
  const auto put = [](std::vector<std::uint8_t>& table, std::uint32_t entry, std::uint32_t base,
                      std::uint32_t limit, std::uint32_t flags) {
    const std::uint32_t fields[4] = {entry, base, limit, flags};
    for (std::uint32_t f = 0; f < 4; ++f)
      for (std::uint32_t i = 0; i < 4; ++i) table[16 * entry + 4 * f + i] = static_cast<std::uint8_t>(fields[f] >> (8 * i));
  };
  put(global, 2, 0x11223344u, 0x000FFFFFu, 0x11);  // selector 0x10: page-granular, 32-bit
  put(global, 4, 0, 0xFFFFF, 0x51);                 // 0x23, the flat code segment
  put(global, 5, 0, 0xFFFFF, 0x51);                 // 0x2B, the flat data segment
  put(global, 6, 0x0804A000u, 0xFFF, 0x1);          // 0x33, a thread-area entry
  put(global, 31, 0xABCD0000u, 0x2345, 0x0);
  put(local, 1, 0x00400000u, 0x1234u, 0x0);         // 0x0F
  put(local, 582, 0x00501000u, 0x7u, 0x10);         // 0x1234
  put(local, 8191, 0xFEDC0000u, 0x10, 0x1);         // 0xFFFF
  struct Row {
    std::uint32_t selector;
    unsigned segment;
  };
  const std::vector<Row> rows = {{0, X86_DS},      {1, X86_ES},      {2, X86_FS},     {3, X86_GS},
                                 {0, X86_SS},      {3, X86_CS},      {0x0F, X86_DS},  {0x10, X86_DS},
                                 {0x23, X86_CS},   {0x2B, X86_SS},   {0x33, X86_GS},  {0xFB, X86_DS},
                                 {0x100, X86_DS},  {0x1230, X86_DS}, {0x1234, X86_ES}, {0xFFFF, X86_FS},
                                 {0xFFF8, X86_DS}};
  for (const bool withLocal : {true, false}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(::testing::Message() << std::hex << "selector 0x" << row.selector << " segment " << row.segment
                                        << " local table " << withLocal);
      std::vector<std::uint32_t> registers(306, 0);
      writeRegister64(registers.data(), REG_GDTR, reinterpret_cast<std::uintptr_t>(global.data()));
      writeRegister64(registers.data(), REG_LDTR, withLocal ? reinterpret_cast<std::uintptr_t>(local.data()) : 0);
      std::uint64_t tag = 0;
      loadSegmentDescriptor(registers.data(), row.segment, row.selector, &tag);
      std::uint32_t flags = 0;
      if (!readSegmentFlags(registers.data(), row.selector, &flags)) flags = 0;
      AnsweredChecks checks(registers.data());

      restart();
      Expression* n = GEI::createX86ThreeOperandExpr(test.ir(), makeLeaf(ir()), makeLeaf(ir()), makeLeaf(ir()));
      withRegisters(n, 3);
      for (std::uint32_t k = 0; k < 3; ++k) n->getResult(k)->useCount = 1;
      // The base takes the selector's register, as the allocator may give it.
      n->getResult(0)->registerSlots[0] = R7;
      setGpr(R5, readRegister64(registers.data(), REG_GDTR));
      setGpr(R6, readRegister64(registers.data(), REG_LDTR));
      setGpr(R7, row.selector);
      generate(n);
      const std::uint64_t* base = keep(R7);
      const std::uint64_t* limit = keep(R9);
      const std::uint64_t* flag = keep(R10);
      finishAndRun();
      EXPECT_EQ(*base, readRegisterWord(registers.data(), REG_ES_BASE + row.segment));
      EXPECT_EQ(*limit, readRegisterWord(registers.data(), REG_ES_LIMIT + row.segment));
      EXPECT_EQ(*flag & 1, flags & 1);
      if (row.segment != X86_CS) {
        const std::uint32_t shift = row.segment == X86_SS ? 16 : 8;
        EXPECT_EQ((*flag >> shift) & 0xFF, checkSegmentLoad(registers.data(), row.segment, row.selector));
      }
    }
  }
}

// RDTSC: both halves zero-extended, and a second read not before the first.
TEST_F(X86NodeSequences, TheTimeBaseIsReadZeroExtendedAndNeverGoesBack) {
  Expression* first = GEI::createTimeBaseReadExpr(test.ir());
  Expression* second = GEI::createTimeBaseReadExpr(test.ir());
  for (Expression* n : {first, second})
    for (std::uint32_t k = 0; k < 2; ++k) n->getResult(k)->useCount = 1;
  first->getResult(0)->registerSlots[0] = R8;
  first->getResult(1)->registerSlots[0] = R9;
  second->getResult(0)->registerSlots[0] = R10;
  second->getResult(1)->registerSlots[0] = R14;
  setGpr(R8, ~0ull);
  setGpr(R9, ~0ull);
  generate(first);
  generate(second);
  const std::uint64_t* h1 = keep(R8);
  const std::uint64_t* l1 = keep(R9);
  const std::uint64_t* h2 = keep(R10);
  const std::uint64_t* l2 = keep(R14);
  finishAndRun();
  EXPECT_EQ(*h1 >> 32, 0u);
  EXPECT_EQ(*l1 >> 32, 0u);
  EXPECT_EQ(*h2 >> 32, 0u);
  EXPECT_EQ(*l2 >> 32, 0u);
  EXPECT_GE((*h2 << 32) | *l2, (*h1 << 32) | *l1);
}

}  // namespace

namespace {

template <class T>
AbstractOperation* stringNode(X86NodeSequences* test) {
  return test->node<T>({R5, R6, R7, R8});
}

// The scratch registers each node asks of the allocator are those its sequence uses; word
// MOVS and STOS ask one for their unrolled form only.
TEST_F(X86NodeSequences, TheNodesAskForTheScratchRegistersOfTheirSequences) {
  struct Case {
    const char* name;
    std::function<AbstractOperation*(X86NodeSequences*)> make;
    std::uint32_t size, scratch;
    bool simpleLoops;
  };
  const auto stos = stringNode<StringStoreExpr>, movs = stringNode<StringMoveExpr>, lods = stringNode<StringLodsExpr>,
             cmps = stringNode<StringCompareExpr>;
  const Case cases[] = {
      {"byte add", locked<AtomicAddExpr>, 0, 6, false},       {"word add", locked<AtomicAddExpr>, 2, 1, false},
      {"halfword xchg", locked<AtomicXchgExpr>, 1, 6, false}, {"word xchg", locked<AtomicXchgExpr>, 2, 1, false},
      {"word cmpxchg", locked<AtomicCmpxchgExpr>, 2, 1, false}, {"halfword bts", locked<AtomicBTSExpr>, 1, 3, false},
      {"word bts", locked<AtomicBTSExpr>, 2, 2, false},
      {"word stos", stos, 2, 1, false},                       {"word stos, simple loops", stos, 2, 0, true},
      {"byte stos", stos, 0, 0, false},                       {"word movs", movs, 2, 1, false},
      {"word movs, simple loops", movs, 2, 0, true},          {"halfword movs", movs, 1, 0, false},
      {"word lods", lods, 2, 0, false},                       {"word cmps", cmps, 2, 0, false},
      {"descriptor lookup", [](X86NodeSequences* t) { return t->node<X86ThreeOperandExpr>({R5, R6, R7, R8}); }, 2, 7,
       false},
  };
  const std::uint8_t simpleBefore = generationOptions.simpleStringLoop;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    generationOptions.simpleStringLoop = c.simpleLoops ? 1 : 0;
    AbstractOperation* n = c.make(this);
    n->sizeType = c.size;
    RegisterConstraints record{};
    n->fillRegisterConstraints(&record);
    EXPECT_EQ(record.counts[0], c.scratch);
    EXPECT_EQ(record.counts[1] + record.counts[2], 0u);
  }
  generationOptions.simpleStringLoop = simpleBefore;
}

// The string loops work in their results, which therefore never share an operand's
// register, and tell the observer where each subject register is at their fault points: in
// the register of a result (0, -1, ...) or in CTR (104).
TEST_F(X86NodeSequences, TheStringNodesKeepTheirResultsApartAndNoteWhereTheSubjectsRegistersAre) {
  using Location = RecordingObserver::Location;
  constexpr std::uint32_t EAX = 0, ECX = 1, ESI = 6, EDI = 7;
  struct Case {
    const char* name;
    std::function<AbstractOperation*(X86NodeSequences*)> make;
    std::vector<Location> locations;
  };
  const Case cases[] = {
      {"movs", stringNode<StringMoveExpr>, {{ECX, 104}, {ESI, -1}, {EDI, -2}}},
      {"stos", stringNode<StringStoreExpr>, {{ECX, 104}, {EDI, -1}}},
      {"lods", stringNode<StringLodsExpr>, {{ECX, 104}, {ESI, -1}, {EAX, -2}}},
      {"cmps", stringNode<StringCompareExpr>, {{ECX, 0}, {EDI, -1}, {ESI, -3}}},
      {"scas", stringNode<StringScanExpr>, {{ECX, 0}, {EDI, -1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    observer.locations.clear();
    AbstractOperation* n = c.make(this);
    n->sizeType = 2;
    RegisterConstraints record{};
    n->fillRegisterConstraints(&record);
    EXPECT_EQ(observer.locations, c.locations);
    ASSERT_GE(n->resultCount, 2u);
    for (std::uint32_t j = 0; j < n->resultCount; ++j)
      for (std::uint32_t i = 0; i < n->operandCount; ++i) EXPECT_EQ(record.pairing[j][i], 1u) << j << " " << i;
  }
}

}  // namespace
