/*
 * Runs the back end's emitters in a harness buffer and checks them in two ways: the emitted words
 * against golden sequences, and the effect of executing them. Executed code returns values through
 * spill words stored off r4, or through r24 upwards, which the glue exchanges with the subject's
 * general registers in the context. One buffer serves a whole test, so restartBuffer comes before
 * a new sequence, and a block with labels must go through S_link before run. The switches that
 * shape the emitted code are globals, set before emission and put back when the fixture is
 * destroyed.
 */
#include <algorithm>
#include <cstring>
#include <random>
#include <utility>

#include <gtest/gtest.h>

#include "CodeGeneratorHarness.h"
#include "GoldenSequences.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/X86FlagHelpers.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tppc/PowerPCEncoders.h"
#include "utilities/Tppc/PowerPCInstructions.h"

using namespace codegentest;

DECLARE_GOLDEN(load_0);
DECLARE_GOLDEN(load_minus_1);
DECLARE_GOLDEN(load_0x8000);
DECLARE_GOLDEN(load_0x7fff0000);
DECLARE_GOLDEN(load_0x80000000);
DECLARE_GOLDEN(load_0x80008000);
DECLARE_GOLDEN(load_0x100000000);
DECLARE_GOLDEN(load_0xffffffff00000000);
DECLARE_GOLDEN(load_0x12345678);
DECLARE_GOLDEN(full_load_0);
DECLARE_GOLDEN(full_load_0x12345678);
DECLARE_GOLDEN(read_time_base);
DECLARE_GOLDEN(save_subject_registers);
DECLARE_GOLDEN(save_subject_registers_sse);
DECLARE_GOLDEN(restore_subject_registers);
DECLARE_GOLDEN(restore_subject_registers_sse);
DECLARE_GOLDEN(compare_word_0x12345678);
DECLARE_GOLDEN(compare_word_minus_5);
DECLARE_GOLDEN(compare_doubleword_0x12345678);
DECLARE_GOLDEN(compare_doubleword_not_equal_7);
DECLARE_GOLDEN(call_descriptor);
DECLARE_GOLDEN(jump_to_register);

namespace {

// Emitter tests: golden words, and the words run.
class Emitters : public BackEndTest {
 protected:
  // A global switch left changed would alter what later tests emit. Resetting in the destructor
  // also covers a test body that an ASSERT leaves early.
  ~Emitters() override {
    GENERATE_FULL_IMMEDIATES = false;
    SSE_ENABLED = true;
  }
  // The byte displacement from r4 of spill word n, where the tests' code leaves values.
  std::int32_t spillOffset(unsigned n) const {
    // std takes a signed 16-bit displacement that must be a multiple of 4. Offsets of 32-bit words
    // meet that as long as the area starts on a word boundary and lies within 32 KiB of r4.
    return static_cast<std::int32_t>(reinterpret_cast<char*>(&context->spillArea[n]) -
                                     reinterpret_cast<char*>(context));
  }
  // A doubleword stored on the big-endian host puts its high half in word n and its low half in
  // word n + 1. Each 64-bit result therefore takes two spill words, and the tests step n by 2.
  std::uint64_t spilled64(unsigned n) const {
    return std::uint64_t{context->spillArea[n]} << 32 | context->spillArea[n + 1];
  }
};

TEST_F(Emitters, LoadImmediate64TakesTheShortestFixedForm) {
  struct Case {
    std::uint64_t value;
    std::vector<std::uint32_t> words;
    bool full;
  };
  // The values sit where sign extension changes the answer. 0x8000 is too large for the signed
  // immediate of li, which would give -0x8000, and lis with 0x8000 gives 0xFFFFFFFF80000000 and
  // not 0x80000000. The last two cases repeat earlier values with the full form forced.
  const Case cases[] = {
      {0, GOLDEN(load_0), false},
      {~std::uint64_t{0}, GOLDEN(load_minus_1), false},
      {0x8000, GOLDEN(load_0x8000), false},
      {0x7FFF0000, GOLDEN(load_0x7fff0000), false},
      {0x80000000, GOLDEN(load_0x80000000), false},
      {0x80008000, GOLDEN(load_0x80008000), false},
      {0x100000000, GOLDEN(load_0x100000000), false},
      {0xFFFFFFFF00000000, GOLDEN(load_0xffffffff00000000), false},
      {0x12345678, GOLDEN(load_0x12345678), false},
      {0, GOLDEN(full_load_0), true},
      {0x12345678, GOLDEN(full_load_0x12345678), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.value << (c.full ? " full" : ""));
    GENERATE_FULL_IMMEDIATES = c.full;
    restartBuffer();
    backEnd.loadImmediate64(5, c.value);
    EXPECT_EQ(emitted(), c.words);
    // And run: the value lands in r14 exactly.
    restartBuffer();
    backEnd.loadImmediate64(14, c.value);
    backEnd.emit(ppcStd(14, spillOffset(0), 4));
    backEnd.emit(ppcBlr());
    run();
    EXPECT_EQ(spilled64(0), c.value);
  }
}

TEST_F(Emitters, LoadImmediate64LeavesExactlyTheValueInAtMostFiveWords) {
  // The fixed seed makes a failing value come back on the next run.
  std::mt19937_64 random(65);
  for (bool full : {false, true}) {
    GENERATE_FULL_IMMEDIATES = full;
    for (int round = 0; round < 8; ++round) {
      restartBuffer();
      std::vector<std::uint64_t> values;
      for (unsigned i = 0; i < 64; ++i) {
        // Values of every width: 16, 32, 48 and 64 significant bits, either sign.
        std::uint64_t value = random() >> (16 * (i % 4));
        // With i = 3 the shift of 48 leaves 0 to 0xFFFF; with i = 7 the same shift followed by the
        // inversion gives -0x10000 to -1. The negative values check that high ones are produced as
        // well as high zeros.
        if (i % 8 >= 4) value = ~value;
        values.push_back(value);
        TargetAddress before = backEnd.getCurrentPosition();
        backEnd.loadImmediate64(14, value);
        // Positions are byte addresses, and an instruction has 4 bytes.
        const std::uint64_t words = (backEnd.getCurrentPosition() - before) / 4;
        EXPECT_LE(words, 5u) << std::hex << value;
        // The full form has the same length whatever the value, so here five is exact and not just
        // an upper bound.
        if (full) EXPECT_EQ(words, 5u) << std::hex << value;
        // The 64 values fill spill words 0 to 127, so one run checks a whole round and r14 can be
        // reused at once.
        backEnd.emit(ppcStd(14, spillOffset(2 * i), 4));
      }
      backEnd.emit(ppcBlr());
      run();
      for (unsigned i = 0; i < values.size(); ++i) EXPECT_EQ(spilled64(2 * i), values[i]) << i;
    }
  }
}

TEST_F(Emitters, AlignmentNopsPadToSixteenBytes) {
  for (unsigned before = 0; before < 4; ++before) {
    restartBuffer();
    for (unsigned i = 0; i < before; ++i) backEnd.emit(ppcAddi(3, 3, 1));
    backEnd.plantAlignmentNops();
    // An aligned position needs no padding. Otherwise the nops complete one group of four words:
    // one addi is followed by three nops, three by one.
    EXPECT_EQ(emitted().size(), before == 0 ? 0u : 4u) << before;
    EXPECT_EQ(backEnd.getCurrentPosition() % 16, 0u);
    // Starts after the addi words, so what is compared is the padding alone.
    for (unsigned i = before; i < emitted().size(); ++i) EXPECT_EQ(emitted()[i], ppcNop());
  }
}

TEST_F(Emitters, TheTimeBaseIsReadAsTwoZeroExtendedHalvesThatDoNotGoBackwards) {
  backEnd.plantReadTimeBase(6, 7);
  EXPECT_EQ(emitted(), GOLDEN(read_time_base));
  restartBuffer();
  backEnd.plantReadTimeBase(14, 15);
  backEnd.plantReadTimeBase(16, 17);
  // r14 to r17 go to spill words 0, 2, 4 and 6: upper and lower half of the first reading, then of
  // the second.
  for (unsigned n = 0; n < 4; ++n) backEnd.emit(ppcStd(14 + n, spillOffset(2 * n), 4));
  backEnd.emit(ppcBlr());
  run();
  std::uint64_t halves[4];
  for (unsigned n = 0; n < 4; ++n) {
    halves[n] = spilled64(2 * n);
    // The halves are joined by shift and or below, so stray upper bits in a lower half would
    // corrupt the upper one.
    EXPECT_EQ(halves[n] >> 32, 0u) << n;
  }
  // Equality is allowed because both readings may fall within one tick.
  EXPECT_GE(halves[2] << 32 | halves[3], halves[0] << 32 | halves[1]);
  EXPECT_NE(halves[0] << 32 | halves[1], 0u);
}

TEST_F(Emitters, SubjectRegistersAreSavedAndRestoredThroughTheContext) {
  for (bool sse : {false, true}) {
    SCOPED_TRACE(sse ? "SSE" : "no SSE");
    SSE_ENABLED = sse;
    restartBuffer();
    backEnd.plantSaveSubjectRegisters();
    EXPECT_EQ(emitted(), sse ? GOLDEN(save_subject_registers_sse) : GOLDEN(save_subject_registers));
    restartBuffer();
    backEnd.plantRestoreSubjectRegisters();
    EXPECT_EQ(emitted(), sse ? GOLDEN(restore_subject_registers_sse) : GOLDEN(restore_subject_registers));
    // SSE adds 24 words. For the save, the split below shows that 8 of them are vector
    // instructions and 16 go to the ordinary stream.
    EXPECT_EQ(emitted().size(), sse ? 40u : 16u);

    // The vector words go through the vector reference.
    ExecutableMapping other(4096);
    TargetCodeBuffer vectors(other.words(), 4096);
    restartBuffer();
    // Only the vector words change stream: 40 words become 32 here and 8 there. The run further
    // down needs them in the main stream again, so it relies on restartBuffer to end this
    // redirection before the local buffer goes away.
    backEnd.vectorCodeBuffer = &vectors;
    backEnd.plantSaveSubjectRegisters();
    EXPECT_EQ(emitted().size(), sse ? 32u : 16u);
    EXPECT_EQ(vectors.current - vectors.start, sse ? 8 : 0);
    if (sse) EXPECT_EQ(vectors.start[7], ppcStvx(31, 4, 0));

    // Run: save into a second context, clobber every pinned register, restore from it.
    // What the glue stores back afterwards went through both.
    std::unique_ptr<ThreadContext> scratch(new ThreadContext());
    // With a cleared target, a zero XMM field after a save without SSE shows that the save did not
    // write it.
    std::memset(scratch->registers, 0, sizeof scratch->registers);
    // The glue goes by this context register while the emitters go by SSE_ENABLED, so the two have
    // to agree for the run.
    context->registers[REG_SSE_ENABLED] = sse ? 1 : 0;
    for (unsigned n = 0; n < 8; ++n) {
      context->registers[REG_EAX + n] = 0x1000 + n;
      // Each register gets its own pattern, so a swapped pair or a wrong stride shows as a wrong
      // value. A floating-point register takes two context words and an XMM register four, hence
      // the factors 2 and 4.
      writeRegister64(context->registers, REG_FP0 + 2 * n, 0x4000000000000000ull + n);
      writeRegister64(context->registers, REG_XMM0_FP_L + 4 * n, 0x4010000000000000ull + n);
      for (unsigned w = 0; w < 4; ++w) context->registers[REG_XMM0 + 4 * n + w] = 0xA0000000u + 16 * n + w;
    }
    std::uint32_t before[LAST_VALUE_RegisterID];
    // Keeps the whole register file, so the last comparison also catches writes to registers the
    // loop did not set.
    std::memcpy(before, context->registers, sizeof before);
    restartBuffer();
    // The saves and restores address the context through r4, as does the glue. The real pointer
    // waits in r14 while r4 points at the scratch context, and must be back in r4 before the blr.
    backEnd.emit(ppcMr(14, 4));
    backEnd.loadImmediate64(4, scratch.get());
    backEnd.plantSaveSubjectRegisters();
    for (unsigned n = 0; n < 8; ++n) {
      // Overwrites the host registers between save and restore: -1 in r24-r31, x - x in the
      // floating-point registers, all ones in v24-v31. Without this a restore that did nothing
      // would still pass.
      backEnd.emit(ppcLi(24 + n, -1));
      backEnd.emit(ppcFsub(24 + n, 24 + n, 24 + n));
      backEnd.emit(ppcFsub(16 + n, 16 + n, 16 + n));
      backEnd.emitVector(ppcVspltisw(24 + n, -1));
    }
    backEnd.plantRestoreSubjectRegisters();
    backEnd.emit(ppcMr(4, 14));
    backEnd.emit(ppcBlr());
    run();
    for (unsigned n = 0; n < 8; ++n) {
      EXPECT_EQ(scratch->registers[REG_EAX + n], 0x1000 + n);
      EXPECT_EQ(readRegister64(scratch->registers, REG_FP0 + 2 * n), 0x4000000000000000ull + n);
      // Checks the last of the four words: register 2 with SSE holds 0xA0000003 + 32 = 0xA0000023.
      EXPECT_EQ(scratch->registers[REG_XMM0 + 4 * n + 3], sse ? 0xA0000003u + 16 * n : 0u);
      EXPECT_EQ(readRegister64(scratch->registers, REG_XMM0_FP_L + 4 * n), sse ? 0x4010000000000000ull + n : 0u);
    }
    // Without SSE the glue keeps the XMM registers out of host registers: the clobbered v24-v31
    // and f16-f23 never reach the context.
    EXPECT_EQ(std::memcmp(before, context->registers, sizeof before), 0);
  }
}

TEST_F(Emitters, TheGluesVectorAreaIsWhereTheSaveStoresVectors) {
  // The glue moves v24-v31 through xmmArea, the saves through r4 + 608: one place while
  // xmmArea is the context's own register file, as production sets it.
  EXPECT_EQ(context->xmmArea, context->registers);
  // stvx ignores the low four bits of its address. 608 is 38 * 16, so a context aligned to 16
  // bytes keeps its vector area aligned too.
  EXPECT_EQ(getSubjectRegisterOffset(REG_XMM0), 608);
  EXPECT_EQ(reinterpret_cast<char*>(&context->registers[REG_XMM0]) - reinterpret_cast<char*>(context), 608);
}

// First pins the words for typical immediates, then runs both branch senses over values that
// differ in one chosen place, with r25 reporting which path was taken.
TEST_F(Emitters, CompareImmediateAndBranchBranchesExactlyOnEquality) {
  struct Golden {
    bool isWord, notEqual;
    std::uint64_t value;
    std::vector<std::uint32_t> words;
  };
  const Golden goldens[] = {
      {true, false, 0x12345678, GOLDEN(compare_word_0x12345678)},
      {true, false, static_cast<std::uint64_t>(-5), GOLDEN(compare_word_minus_5)},
      {false, false, 0x12345678, GOLDEN(compare_doubleword_0x12345678)},
      {false, true, 7, GOLDEN(compare_doubleword_not_equal_7)},
  };
  for (const Golden& g : goldens) {
    restartBuffer();
    const std::uint16_t label = backEnd.newLabel();
    if (g.notEqual) {
      backEnd.plantCompareImmediateAndBranchNotEqual(5, g.value, label, g.isWord);
    } else {
      backEnd.plantCompareImmediateAndBranch(5, g.value, label, g.isWord);
    }
    EXPECT_EQ(emitted(), g.words) << std::hex << g.value;
    // This label is never bound and the block is not run, so its label and branch records are
    // dropped here and not linked.
    backEnd.resetLabelState();
  }

  struct Case {
    bool isWord;
    std::uint64_t value;
    std::uint32_t eax;  // zero-extended into r24 by the glue
    bool equal;
  };
  // The unequal pairs differ in one part of the value each: 0x12355678 in the upper halfword,
  // 0x12345679 in the lower. 5 against 0x10005 catches a compare that looks at 16 bits only, and
  // 0x112345678 against 0x12345678 one that drops the bits above 31.
  const Case cases[] = {
      {true, 0x12345678, 0x12345678, true},  {true, 0x12345678, 0x12345679, false},
      {true, 0x12345678, 0x12355678, false}, {true, 0x12345678, 0x92345678, false},
      {true, 0x80000000, 0x80000000, true},  {true, 0xFFFF8000, 0xFFFF8000, true},
      {true, 0xFFFF8000, 0x7FFF8000, false}, {true, 5, 5, true},
      {true, 5, 0x10005, false},             {false, 0xFFFFFFFD, 0xFFFFFFFD, true},
      {false, ~std::uint64_t{2}, 0xFFFFFFFD, false},  // 64 bits: -3 is not 0xFFFFFFFD
      {false, 0x12345678, 0x12345678, true}, {false, 0x112345678, 0x12345678, false},
  };
  for (bool notEqual : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << std::hex << c.value << " against " << c.eax << (notEqual ? " ne" : ""));
      restartBuffer();
      const std::uint16_t taken = backEnd.newLabel(), done = backEnd.newLabel();
      if (notEqual) {
        backEnd.plantCompareImmediateAndBranchNotEqual(24, c.value, taken, c.isWord);
      } else {
        backEnd.plantCompareImmediateAndBranch(24, c.value, taken, c.isWord);
      }
      // Falling through sets r25 to 0 and must then jump over the taken path, which would
      // otherwise overwrite it with 1.
      backEnd.emit(ppcLi(25, 0));
      backEnd.plantBranchToLabel(done);
      backEnd.bindLabel(taken);
      backEnd.emit(ppcLi(25, 1));
      backEnd.bindLabel(done);
      backEnd.emit(ppcBlr());
      // The branches get their displacements here, so linking has to come after both labels are
      // bound and before the run.
      backEnd.S_link(nullptr);
      context->registers[REG_EAX] = c.eax;
      run();
      // Inequality with notEqual flips the expectation: an equal pair gives 1 for the equal branch
      // and 0 for the not-equal one. r25 comes back as ECX.
      EXPECT_EQ(context->registers[REG_ECX], c.equal != notEqual ? 1u : 0u);
    }
  }
}

TEST_F(Emitters, CallsAndJumpsThroughRegisters) {
  // These sequences are compared and not run, since the target is just a number that shows up in
  // the words.
  backEnd.plantCallToAddress(0x12345678, 11, true);
  EXPECT_EQ(emitted(), GOLDEN(call_descriptor));
  restartBuffer();
  backEnd.plantJumpToRegister(9);
  EXPECT_EQ(emitted(), GOLDEN(jump_to_register));
}

// The thread's descriptor tables, in the subject's (little-endian) byte order.
struct DescriptorTables {
  // An entry has four words: base in word 1, limit in word 2, flags in word 3, and word 0 stays
  // zero. A selector's index is its value shifted right by 3, so 0xFFFF reaches entry 8191, the
  // last local one.
  std::uint32_t global[32][4];
  std::uint32_t local[8192][4];

  DescriptorTables() {
    // Entries not set below stay zero, so selectors 0x08 and 0xFFFF look up empty descriptors.
    std::memset(this, 0, sizeof *this);
    set(global[2], 0x00010000, 0x1234, 0x01);       // selector 0x10: 32-bit, bytes
    set(global[5], 0xB7000000, 0xFFFFF, 0x11);      // 0x2B: 32-bit, pages
    set(global[31], 0x12345678, 0x00000FFF, 0x10);  // 0xF8: 16-bit, pages
    set(local[1], 0x00400000, 0x000003FF, 0x11);    // 0x0F
  }
  // The swap turns host words into the subject's byte order: limit 0xFFFFF is stored as the bytes
  // FF FF 0F 00.
  static void set(std::uint32_t* entry, std::uint32_t base, std::uint32_t limit, std::uint32_t flags) {
    entry[1] = __builtin_bswap32(base);
    entry[2] = __builtin_bswap32(limit);
    entry[3] = __builtin_bswap32(flags);
  }
};

// The expected base, limit and flag are not written down but taken from the interpreter's own
// segment load on the same tables, so the two paths are held to the same answer.
TEST_F(Emitters, TheDescriptorLookupGivesWhatTheSegmentLoadGives) {
  std::unique_ptr<DescriptorTables> tables(new DescriptorTables());
  struct Case {
    std::uint32_t selector;
    bool withLocalTable;
  };
  // Bit 2 of a selector picks the local table: 0x0F is local entry 1, 0x2B global entry 5. 0xF8
  // names the last global entry and 0x100 the one past it. 0x1FFF7 has a bit set above the 16 of a
  // selector, and 0x0F without a local table has nowhere to look.
  const Case cases[] = {{0x0F, true}, {0x10, true}, {0x2B, true},  {0xF8, true}, {0x100, true},
                        {0x0F, false}, {0x08, true}, {0xFFFF, true}, {0x1FFF7, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.selector << (c.withLocalTable ? "" : " without a local table"));
    // A zero address stands for a missing local table, for the interpreter and the emitted code
    // alike.
    const std::uint64_t local = c.withLocalTable ? reinterpret_cast<std::uint64_t>(tables->local) : 0;
    const std::uint64_t global = reinterpret_cast<std::uint64_t>(tables->global);
    // What the interpreter's segment load takes from the same tables.
    std::uint32_t registers[LAST_VALUE_RegisterID] = {};
    writeRegister64(registers, REG_GDTR, global);
    writeRegister64(registers, REG_LDTR, local);
    std::uint64_t tag = 0;
    loadSegmentDescriptor(registers, X86_DS, c.selector, &tag);
    std::uint32_t flags = 0;
    readSegmentFlags(registers, c.selector, &flags);

    restartBuffer();
    // Both emitters get the same seven temporaries, because the second works on what the first
    // left in them. Nothing may overwrite r14-r20 between the two calls.
    const TRegID temporaries[7] = {14, 15, 16, 17, 18, 19, 20};
    backEnd.loadImmediate64(21, global);
    backEnd.loadImmediate64(22, local);
    backEnd.loadImmediate64(23, c.selector);
    backEnd.plantSegmentDescriptorFields(temporaries, 21, 22, 23);
    backEnd.plantSegmentDescriptorResults(temporaries, 24, 25, 26);
    backEnd.emit(ppcBlr());
    backEnd.S_link(nullptr);
    run();
    // The results in r24, r25 and r26 come back as EAX, ECX and EDX.
    EXPECT_EQ(context->registers[REG_EAX], registers[REG_ES_BASE + X86_DS]) << "base";
    EXPECT_EQ(context->registers[REG_ECX], registers[REG_ES_LIMIT + X86_DS]) << "limit";
    EXPECT_EQ(context->registers[REG_EDX], flags & 1) << "32-bit flag";
  }

  // In little-endian data order the fields are plain loads (not run here: the host cannot).
  const std::uint32_t savedOrder = runDataOrder;
  // The switch is global and affects emission, so it is put back before any check. The block is
  // not linked either, and its label state is dropped.
  runDataOrder = 1;
  restartBuffer();
  const TRegID temporaries[7] = {14, 15, 16, 17, 18, 19, 20};
  backEnd.plantSegmentDescriptorFields(temporaries, 21, 22, 23);
  backEnd.plantSegmentDescriptorResults(temporaries, 24, 25, 26);
  backEnd.resetLabelState();
  runDataOrder = savedOrder;
  const std::vector<std::uint32_t> words = emitted();
  // With the entry's address in r16, the offsets 12, 4 and 8 are the flags, base and limit words.
  for (std::uint32_t load : {ppcLwz(19, 12, 16), ppcLwz(17, 4, 16), ppcLwz(18, 8, 16)}) {
    EXPECT_NE(std::find(words.begin(), words.end(), load), words.end()) << std::hex << load;
  }
  EXPECT_EQ(std::count_if(words.begin(), words.end(), [](std::uint32_t w) { return PPC_LWBRX.matches(w); }), 0);
}

TEST(PPCRegisterSets, ThePredefinedSets) {
  // The loop tests each register number for membership, so an extra member fails as surely as a
  // missing one.
  const PPCRegisterSet& preserved = callOutPreservedRegisters();
  for (TRegID r = 0; r < NO_HOST_REGISTER; ++r) {
    const bool expected = r == 0 || r == 1 || r == 2 || r == 4 || r == 11 || r == 13 || r == 96 || r == 97;
    EXPECT_EQ(preserved.has(r), expected) << r;
    EXPECT_EQ(volatileRegisters().has(r), (r >= 3 && r <= 13) || (r >= 33 && r <= 45)) << r;
    EXPECT_TRUE(PPCRegisterSet::predefined(PPCRegisterSet::ALL_REGISTERS).has(r));
    EXPECT_FALSE(noRegisters().has(r));
  }
  // NO_HOST_REGISTER is the exclusive end of the register numbers, so even the set of all
  // registers must not contain it.
  EXPECT_FALSE(PPCRegisterSet::predefined(PPCRegisterSet::ALL_REGISTERS).has(NO_HOST_REGISTER));
  // Equal addresses show that both calls return the same object and not a fresh copy.
  EXPECT_EQ(&callOutPreservedRegisters(), &callOutPreservedRegisters()) << "built once";
  EXPECT_TRUE(PPCRegisterSet::predefined(PPCRegisterSet::VECTOR_REGISTERS).has(95));
  EXPECT_FALSE(PPCRegisterSet::predefined(PPCRegisterSet::VECTOR_REGISTERS).has(96));
}

}  // namespace
