/*
 * Runs the PowerPC glue for real, using small fake code blocks in place of translated ones, and
 * checks registers, control flow and byte order. A test seeds the context's register file, points
 * a BasicBlock at a fake's code and calls runGlue, which returns the block the loop should go on
 * with. The fakes take their input from shared globals such as pinnedToLoad, chainTarget and
 * lookupArguments, and leave what they saw in others such as pinnedAtEntry, inspectRecord and
 * stubRecord. Those globals outlive a test, so set or clear them before the run that uses them.
 * Tests that swap the glue to little-endian must swap it back before glue runs again.
 */
#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include <gtest/gtest.h>

#include "GlueFakes.h"
#include "RunLoopTestSupport.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "interpreter/common/TranslationThreshold.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationController/common/ExecStubs.h"
#include "translationController/common/RunGlue.h"
#include "translationController/common/TranslationControllerSwitches.h"
#include "translationDataManager/blockManagement/BranchTargetTable.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/glueLayout/GlueOffsets.h"
#include "utilities/Tlinux/TargetPlatform.h"
#include "utilities/Tppc/PowerPCEncoders.h"
#include "utilities/common/ScopedLink.h"

using namespace runlooptest;

namespace {

// Gives each test a new context in which every seeded register holds a different value, so that a
// register loaded from the wrong slot shows up. For example, general register 3 holds 0x103, and
// word 1 of XMM register 2 holds 0xA0000021.
class RunGlueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context = newContext();
    for (std::uint32_t i = 0; i < 8; ++i) context->registers[REG_EAX + i] = 0x100 + i;
    for (std::uint32_t n = 0; n < 8; ++n) {
      // The indices count 32-bit words: a floating-point register takes two, while the low doubles
      // of the XMM registers lie four words apart, hence the different strides.
      setFileWord64(context, REG_FP0 + 2 * n, bitsOf(1.25 + n));
      setFileWord64(context, REG_XMM0_FP_L + 4 * n, bitsOf(10.5 + n));
      for (std::uint32_t w = 0; w < 4; ++w) context->registers[REG_XMM0 + 4 * n + w] = 0xA0000000u + 16 * n + w;
    }
  }
  void TearDown() override { delete context; }

  ThreadContext* context = nullptr;
  ServicesGuard services;
};

// Fills the values a fake block loads into the pinned registers. They differ from those of SetUp
// in every bank, so a test can tell a register that was stored from one that was left alone.
void fillNewValues(PinnedImage* image) {
  for (std::uint32_t n = 0; n < 8; ++n) {
    image->gpr[n] = 5 + n;
    image->fpr[n] = bitsOf(2.5 + n);
    image->xmmLow[n] = bitsOf(-7.0 - n);
    for (std::uint32_t w = 0; w < 4; ++w) image->vr[n][w] = 0xB0000000u + 16 * n + w;
  }
}

TEST_F(RunGlueTest, PinnedRegistersMakeTheRoundTripThroughTheRegisterFile) {
  struct Case {
    std::uint32_t sseEnabled;
    bool separateXmmArea;
  };
  for (const Case& c : {Case{0, false}, Case{1, false}, Case{0, true}, Case{1, true}}) {
    SCOPED_TRACE(testing::Message() << "sse_enabled " << c.sseEnabled << ", separate area " << c.separateXmmArea);
    // Each case needs a freshly seeded context. TearDown has to come first because SetUp
    // overwrites the pointer; the context of the last case is freed by the fixture's own TearDown.
    TearDown();
    SetUp();
    // As large as the whole register file, so the same REG_XMM0 index works in either place. The
    // 16-byte alignment matters because AltiVec loads and stores ignore the low four bits of an
    // address.
    alignas(16) static std::uint32_t area[LAST_VALUE_RegisterID];
    std::uint32_t* xmm = context->registers;
    if (c.separateXmmArea) {
      // Copy first, then overwrite: the area keeps the seeded vectors while the context's own 32
      // words (8 registers of 4) become 0xEEEEEEEE. A load from the wrong place then yields 0xEE
      // bytes, and a store to the wrong place destroys them.
      std::memcpy(area, context->registers, sizeof area);
      std::memset(context->registers + REG_XMM0, 0xEE, 32 * sizeof(std::uint32_t));
      context->xmmArea = area;
      xmm = area;
    }
    context->registers[REG_SSE_ENABLED] = c.sseEnabled;
    fillNewValues(&pinnedToLoad);
    // Clears what the previous case recorded, so the checks at entry can't pass on old values.
    std::memset(&pinnedAtEntry, 0, sizeof pinnedAtEntry);
    BasicBlock block(codeAt(fakeRoundTripBlock));

    EXPECT_EQ(runGlue(&block, context), &block);

    for (std::uint32_t n = 0; n < 8; ++n) {
      EXPECT_EQ(pinnedAtEntry.gpr[n], 0x100u + n) << n;
      EXPECT_EQ(pinnedAtEntry.fpr[n], bitsOf(1.25 + n)) << n;
      EXPECT_EQ(context->registers[REG_EAX + n], 5u + n) << n;
      EXPECT_EQ(fileWord64(context, REG_FP0 + 2 * n), bitsOf(2.5 + n)) << n;
      // With sse_enabled 0 the block still loads new vector values, but the register file must
      // keep the seeded ones: the low double of register 0 stays 10.5 and doesn't become -7.0.
      if (c.sseEnabled != 0) {
        EXPECT_EQ(pinnedAtEntry.xmmLow[n], bitsOf(10.5 + n)) << n;
        EXPECT_EQ(pinnedAtEntry.vr[n][3], 0xA0000003u + 16 * n) << n;
        EXPECT_EQ(fileWord64(context, REG_XMM0_FP_L + 4 * n), bitsOf(-7.0 - n)) << n;
        for (std::uint32_t w = 0; w < 4; ++w) EXPECT_EQ(xmm[REG_XMM0 + 4 * n + w], 0xB0000000u + 16 * n + w);
      } else {
        EXPECT_EQ(fileWord64(context, REG_XMM0_FP_L + 4 * n), bitsOf(10.5 + n)) << n;
        for (std::uint32_t w = 0; w < 4; ++w) EXPECT_EQ(xmm[REG_XMM0 + 4 * n + w], 0xA0000000u + 16 * n + w);
      }
    }
    if (c.separateXmmArea) {
      EXPECT_EQ(context->registers[REG_XMM0], 0xEEEEEEEEu) << "the context's own words";
    }
  }
}

// The flag is 0 when the glue enters the block and 1 when it leaves, so the decision to store has
// to use the flag as it stands after the block. The last word checked is register 7, word 3:
// 0xB0000000 + 16 * 7 + 3 = 0xB0000073.
TEST_F(RunGlueTest, ABlockThatTurnsSseOnGetsItsVectorRegistersStored) {
  context->registers[REG_SSE_ENABLED] = 0;
  fillNewValues(&pinnedToLoad);
  BasicBlock block(codeAt(fakeEnableSseBlock));
  runGlue(&block, context);
  EXPECT_EQ(context->registers[REG_SSE_ENABLED], 1u);
  EXPECT_EQ(context->registers[REG_XMM0], 0xB0000000u);
  EXPECT_EQ(context->registers[REG_XMM0 + 4 * 7 + 3], 0xB0000073u);
  EXPECT_EQ(fileWord64(context, REG_XMM0_FP_L), bitsOf(-7.0));
}

// On a host with a vector unit, as the emulator's is (without one the glue leaves v20-v31
// alone: RunGlueVectors).
TEST_F(RunGlueTest, CalleeSavedRegistersSurviveABlockThatClobbersThemAll) {
  ScopedLink<bool> vectorUnit(BE_TARSEL_VMX, true);
  HarnessImage in = {};
  for (std::uint32_t i = 0; i < 18; ++i) {
    // The upper half isn't zero, so a save that kept only 32 bits would be noticed. Index 0 is r14
    // and index 17 is r31, which gets 0x1111111100000011.
    in.gpr[i] = 0x1111111100000000ull + i;
    in.fpr[i] = bitsOf(100.0 + i);
  }
  for (std::uint32_t i = 0; i < 12; ++i) {
    for (std::uint32_t w = 0; w < 4; ++w) in.vr[i][w] = 0xC0000000u + 16 * i + w;
  }
  // Gives each of the eight four-bit condition fields a different value, so a field restored into
  // the wrong place shows.
  in.cr = 0x2468ACE0u;
  HarnessImage out = {};
  BasicBlock block(codeAt(fakeClobberBlock));

  EXPECT_EQ(runGlueHarness(&block, context, &in, &out), &block);

  for (std::uint32_t i = 0; i < 18; ++i) {
    EXPECT_EQ(out.gpr[i], in.gpr[i]) << "r" << 14 + i;
    EXPECT_EQ(out.fpr[i], in.fpr[i]) << "f" << 14 + i;
  }
  for (std::uint32_t i = 0; i < 12; ++i) {
    for (std::uint32_t w = 0; w < 4; ++w) EXPECT_EQ(out.vr[i][w], in.vr[i][w]) << "v" << 20 + i;
  }
  EXPECT_EQ(out.cr, in.cr);
}

TEST_F(RunGlueTest, ABlockRunsWithTheTocTheThreadPointerAndTheGluesFrame) {
  HarnessImage in = {};
  HarnessImage out = {};
  std::memset(&inspectRecord, 0, sizeof inspectRecord);
  BasicBlock block(codeAt(fakeInspectBlock));
  std::uint64_t threadPointer;
  // r13 holds the thread pointer in the 64-bit PowerPC ELF ABI; it is read here to compare with
  // what the block finds there.
  __asm__("mr %0, 13" : "=r"(threadPointer));
  // Here a function pointer leads to a descriptor whose first doubleword is the code address and
  // whose second is the function's TOC pointer. Element 1 is therefore the r2 that the C++ core
  // expects, and a block must run with it for calls from its stubs to work.
  const std::uint64_t* coreDescriptor =
      reinterpret_cast<const std::uint64_t*>(reinterpret_cast<const void*>(&execCountBlockcore));

  runGlueHarness(&block, context, &in, &out);

  EXPECT_EQ(inspectRecord.entries, 1u);
  EXPECT_EQ(inspectRecord.r2, coreDescriptor[1]);
  EXPECT_EQ(inspectRecord.r13, threadPointer);
  // The ABI wants the stack pointer 16-byte aligned, and the word it points to must lead to the
  // caller's frame. Comparing that back chain with the harness's own stack pointer shows that the
  // glue put exactly one frame in between.
  EXPECT_EQ(inspectRecord.r1 % 16, 0u);
  EXPECT_EQ(inspectRecord.backChain, out.callerStack);
  EXPECT_EQ(inspectRecord.r3, reinterpret_cast<std::uint64_t>(&block));
  EXPECT_EQ(inspectRecord.r4, reinterpret_cast<std::uint64_t>(context));
}

TEST_F(RunGlueTest, BlocksChainThroughCodePointersAndCountersReturnToTheLoop) {
  BasicBlock target(codeAt(fakeReturnSelfBlock));
  BasicBlock chaining(codeAt(fakeChainBlock));
  // Stays set for the counting block below as well, which goes on to the same target while its
  // counter lasts.
  chainTarget = &target;
  EXPECT_EQ(runGlue(&chaining, context), &target);

  BasicBlock counting(codeAt(fakeCountingBlock));
  // From 5 the counter drops to 4 and the target is entered; from 1 it drops to 0 and the counting
  // block itself is returned, without entering the target.
  counting.executionCounter = 5;
  EXPECT_EQ(runGlue(&counting, context), &target);
  EXPECT_EQ(counting.executionCounter.get(), 4);
  counting.executionCounter = 1;
  EXPECT_EQ(runGlue(&counting, context), &counting) << "an exhausted block comes back to the loop";
  EXPECT_EQ(counting.executionCounter.get(), 0);
}

BasicBlock* stubResult = nullptr;
std::uint32_t eaxSeenByCore = 0;
BasicBlock* blockSeenByCore = nullptr;

}  // namespace

// The core that the assembly testStub calls. It has C linkage and stands outside the unnamed
// namespace so that the assembler's plain symbol name resolves to it. It notes the EAX it finds in
// the register file, then changes it, which lets the test see whether the stub reloads the pinned
// registers afterwards.
extern "C" BasicBlock* testStubCore(BasicBlock* block, ThreadContext* context) {
  blockSeenByCore = block;
  eaxSeenByCore = context->registers[REG_EAX];
  context->registers[REG_EAX] = 0xE0E0u;
  return stubResult;
}

namespace {

// Matches only the exact first word of a region, not an address inside it, and returns null if no
// region starts there.
const GlueRegion* regionStartingAt(const void* start) {
  for (const GlueRegion* region = littleEndianRegionsBegin(); region != littleEndianRegionsEnd(); ++region) {
    if (region->start == start) return region;
  }
  return nullptr;
}

// The end of a region is one past its last word, so a region followed directly by other code is
// found by the address of that code.
const GlueRegion* regionEndingAt(const void* end) {
  for (const GlueRegion* region = littleEndianRegionsBegin(); region != littleEndianRegionsEnd(); ++region) {
    if (region->end == end) return region;
  }
  return nullptr;
}

// Returns a copy, so a snapshot taken before a swap stays as it was while the glue changes in
// place.
std::vector<unsigned char> bytesOf(const GlueRegion* region) {
  const unsigned char* start = reinterpret_cast<const unsigned char*>(region->start);
  return std::vector<unsigned char>(start, reinterpret_cast<const unsigned char*>(region->end));
}

TEST_F(RunGlueTest, AStubStoresCallsItsCoreAndReloadsThePinnedRegisters) {
  BasicBlock result(codeAt(fakeReturnSelfBlock));
  stubResult = &result;
  setFileWord64(context, REG_FP0, bitsOf(-3.5));
  context->registers[REG_EAX] = 0x77;
  BasicBlock block(codeAt(fakeCallStubBlock));

  EXPECT_EQ(runGlue(&block, context), &result);

  EXPECT_EQ(blockSeenByCore, &block);
  EXPECT_EQ(eaxSeenByCore, 0x77u) << "the stub stores the pinned registers before the core";
  // After the core, r3 holds the block it returned and r4 still the context, the same pair with
  // which blocks are entered.
  EXPECT_EQ(stubRecord.r3, reinterpret_cast<std::uint64_t>(&result));
  EXPECT_EQ(stubRecord.r4, reinterpret_cast<std::uint64_t>(context));
  EXPECT_EQ(stubRecord.gpr[0], 0xE0E0u) << "r24 is reloaded";
  // The core changed only EAX, so the other seven registers come back with their values from
  // SetUp, for example 0x103 in r27.
  for (std::uint32_t i = 1; i < 8; ++i) EXPECT_EQ(stubRecord.gpr[i], 0x100u + i) << "r" << 24 + i;
  EXPECT_EQ(stubRecord.f24, bitsOf(-3.5));
}

TEST_F(RunGlueTest, AStubHasBothEntriesAndItsLittleEndianRegionsAfterTheSwap) {
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(testStub);
  // Read in little-endian order these bytes are 0x48000020, a branch 32 bytes ahead to the head.
  // Read in big-endian order they are 0x20000048, a subfic that only changes r0 and the carry,
  // after which execution falls through to the branch in the second word. One address thus serves
  // both byte orders.
  EXPECT_EQ(std::vector<unsigned char>(bytes, bytes + 4), (std::vector<unsigned char>{0x20, 0x00, 0x00, 0x48}));
  std::uint32_t branch = testStub[1];
  ASSERT_EQ(branch >> 26, 18u) << "an unconditional branch";
  ASSERT_EQ(branch & 3, 0u) << "relative, without link";
  // The shift left by 6 moves the sign of the 26-bit displacement to bit 31, and the arithmetic
  // shift back extends it. A word 0x48000020 gives 32, and 0x4BFFFFFC gives -4.
  std::int32_t displacement = static_cast<std::int32_t>((branch & 0x03FFFFFCu) << 6) >> 6;
  // A relative branch counts from its own address, which is that of the second word and not the
  // start of the stub.
  const unsigned int* bigEndianEntry =
      reinterpret_cast<const unsigned int*>(reinterpret_cast<const unsigned char*>(&testStub[1]) + displacement);
  EXPECT_EQ(*bigEndianEntry, 0x7C0802A6u) << "mflr r0";

  const GlueRegion* headRegion = regionStartingAt(bytes + 32);
  const GlueRegion* tailRegion = regionEndingAt(bigEndianEntry);
  ASSERT_NE(headRegion, nullptr) << "the head, 32 bytes on, is a little-endian region";
  ASSERT_NE(tailRegion, nullptr) << "the tail, ending at the big-endian entry, is a little-endian region";
  std::vector<unsigned char> assembledHead = bytesOf(headRegion);
  std::vector<unsigned char> assembledTail = bytesOf(tailRegion);

  // Between the two swaps the test only copies bytes. A failing ASSERT returns from the test at
  // once, so all checks wait until the glue is back in the order in which it can run here.
  swapGlueToLittleEndian();
  std::vector<unsigned char> head = bytesOf(headRegion);
  std::vector<unsigned char> tail = bytesOf(tailRegion);
  std::vector<unsigned char> entryWord(bytes, bytes + 4);
  swapGlueToLittleEndian();

  EXPECT_EQ(entryWord, (std::vector<unsigned char>{0x20, 0x00, 0x00, 0x48})) << "the entry word is never swapped";
  ASSERT_EQ(head.size(), assembledHead.size());
  // Within a word the outer bytes trade places: 7C 08 02 A6 becomes A6 02 08 7C.
  for (std::size_t i = 0; i < head.size(); i += 4) {
    EXPECT_EQ(head[i], assembledHead[i + 3]) << "head byte " << i;
    EXPECT_EQ(head[i + 3], assembledHead[i]) << "head byte " << i + 3;
  }
  EXPECT_EQ(head[0], 0xA6) << "the head starts with mflr r0 in little-endian order";
  EXPECT_EQ(head[3], 0x7C);
  ASSERT_GE(tail.size(), 4u);
  EXPECT_EQ(std::vector<unsigned char>(tail.end() - 4, tail.end()),
            (std::vector<unsigned char>{0x20, 0x00, 0x80, 0x4E}))
      << "the tail ends with blr in little-endian order";
  EXPECT_EQ(bytesOf(headRegion), assembledHead) << "a second swap restores the head";
  EXPECT_EQ(bytesOf(tailRegion), assembledTail);
}

struct InterpretCall {
  std::uint32_t address;
  std::uint64_t entryTag;
};
std::vector<InterpretCall> interpretCalls;
BasicBlock* interpretedNext = nullptr;

// Takes the interpreter's place through RunLoopLinks. It records the address and the entry tag
// that the interpreter carries at the call, then returns interpretedNext, which a test has to set
// before it runs the glue.
BasicBlock* fakeInterpretBlock(X86VoskInterpreter* interpreter, SubjectAddress address) {
  interpretCalls.push_back({address, interpreter->entryTag});
  return interpretedNext;
}

// Puts the translator into interpret-only mode for one scope and installs the fake interpreter. It
// also empties the records, so the counts a test checks belong to its own run.
class InterpretOnlyRun {
 public:
  InterpretOnlyRun() {
    INTERPRET_ONLY = true;
    RunLoopLinks::interpretBlock = &fakeInterpretBlock;
    interpretCalls.clear();
    std::memset(&inspectRecord, 0, sizeof inspectRecord);
  }
  ~InterpretOnlyRun() { INTERPRET_ONLY = false; }
};

TEST_F(RunGlueTest, TheCountTrampolineContinuesInTheBlockItsStubReturns) {
  InterpretOnlyRun interpretOnly;
  BasicBlock next(codeAt(fakeInspectBlock));
  interpretedNext = &next;
  // No code pointer is set, so the block starts out at the count trampoline, as the assertion
  // below confirms. Its address and tag should reach the interpreter unchanged.
  BasicBlock untranslated(0x1000u);
  untranslated.compatibilityTag = X86CompatibilityTag(0x40u);
  ASSERT_EQ(untranslated.getTargetCodePtr(), codeAt(countTrampoline));

  EXPECT_EQ(runGlue(&untranslated, context), &next);

  ASSERT_EQ(interpretCalls.size(), 1u);
  EXPECT_EQ(interpretCalls[0].address, 0x1000u);
  EXPECT_EQ(interpretCalls[0].entryTag, 0x40u);
  EXPECT_EQ(inspectRecord.entries, 1u);
  EXPECT_EQ(inspectRecord.r3, reinterpret_cast<std::uint64_t>(&next));
  EXPECT_EQ(inspectRecord.r4, reinterpret_cast<std::uint64_t>(context));
  EXPECT_EQ(context->inTranslator, 0) << "the core's safe point clears it";
}

// The partition entries as the code of an exit guard: a linked guard continues in its entry
// guard's target block in the target partition; an unlinked one in the partition-switch
// stub, with the same block and context, whose core interprets the counted crossing here
// and returns the next block to the loop.
TEST_F(RunGlueTest, APartitionEntryFollowsTheLinkOrContinuesInThePartitionSwitch) {
  InterpretOnlyRun interpretOnly;
  const ScopedLink<std::uint32_t> threshold(TRANSLATION_THRESHOLD, 10);
  Partition source(0x1000u, 0x1FFFu), target(0x4000u, 0x4FFFu);
  BasicBlock next(codeAt(fakeInspectBlock));
  EntryBorderGuardBlock entry(0x4000u);
  entry.partition = &target;
  entry.targetBlock = &next;
  interpretedNext = &next;
  struct Case {
    const unsigned int* code;
    bool linked;
    Partition* currentAfter;
  };
  Partition* const allOnes = BETWEEN_PARTITIONS;
  // The synchronising entry publishes all ones before it reads the link. Without a link it leaves
  // for the stub with that value still in place, while the plain entry leaves the source partition
  // there.
  const Case cases[] = {
      {enterPartition, true, &target},
      {enterPartition, false, &source},
      {enterPartitionSynchronised, true, &target},
      {enterPartitionSynchronised, false, allOnes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << (c.code == enterPartition ? "plain" : "synchronising")
                                    << (c.linked ? ", linked" : ", unlinked"));
    // A new guard for each case, so no link carries over from an earlier one. The entry code reads
    // the link at a fixed offset from r3, which holds the address of the guard's block.
    ExitBorderGuardBlock guard(0x4000u);
    guard.block.setTargetCodePtr(codeAt(c.code));
    guard.block.stateFlags = BasicBlock::COUNTED_BY_INTERPRETER;
    guard.block.compatibilityTag = X86CompatibilityTag(0x44u);
    if (c.linked) {
      guard.guardLink = &entry;
      guard.targetPartition = &target;
    }
    context->currentPartition = &source;
    interpretCalls.clear();
    std::memset(&inspectRecord, 0, sizeof inspectRecord);

    EXPECT_EQ(runGlue(&guard.block, context), &next);

    EXPECT_EQ(context->currentPartition, c.currentAfter);
    if (c.linked) {
      EXPECT_EQ(inspectRecord.entries, 1u) << "the target block is entered through its code";
      EXPECT_EQ(inspectRecord.r3, reinterpret_cast<std::uint64_t>(&next));
      EXPECT_EQ(inspectRecord.r4, reinterpret_cast<std::uint64_t>(context));
      EXPECT_TRUE(interpretCalls.empty()) << "a linked crossing never enters the translator";
    } else {
      EXPECT_EQ(inspectRecord.entries, 0u) << "the stub hands the interpreted block's successor back to the loop";
      ASSERT_EQ(interpretCalls.size(), 1u);
      EXPECT_EQ(interpretCalls[0].address, 0x4000u);
      EXPECT_EQ(interpretCalls[0].entryTag, 0x44u);
      EXPECT_EQ(guard.guardLink.get(), nullptr) << "a counted crossing stays unlinked";
    }
  }
  // Both partitions are locals that end here, while the context lives on until TearDown.
  context->currentPartition = nullptr;
}

// The instructions of one partition entry, up to the jump into the block (bctr).
std::vector<std::uint32_t> entryWords(const unsigned int* code) {
  std::vector<std::uint32_t> words;
  // The bctr itself is kept as the last word. The test for empty must come first, since back() on
  // an empty vector is undefined, and the code passed in must contain a bctr for the loop to end.
  for (std::size_t i = 0; words.empty() || words.back() != 0x4E800420u; ++i) words.push_back(code[i]);
  return words;
}

// The synchronising entry publishes the all-ones partition, then the target, with a full
// barrier on both sides of the switch; the plain entry has neither.
TEST(PartitionEntries, OnlyTheSynchronisingEntryPublishesAllOnesBetweenBarriers) {
  const std::vector<std::uint32_t> plain = entryWords(enterPartition);
  const std::vector<std::uint32_t> synchronised = entryWords(enterPartitionSynchronised);
  EXPECT_EQ(std::count(plain.begin(), plain.end(), ppcSync()), 0);
  // In order: r11 becomes -1, which li extends to 64 one bits; it is stored as the current
  // partition of the context in r4; the barrier follows; only then is the guard's link loaded
  // through r3.
  const std::uint32_t expectedHead[] = {ppcLi(11, -1), ppcStd(11, CONTEXT_CURRENT_PARTITION, 4), ppcSync(),
                                        ppcLd(11, EXIT_GUARD_LINK, 3)};
  ASSERT_GT(synchronised.size(), 4u);
  EXPECT_TRUE(std::equal(std::begin(expectedHead), std::end(expectedHead), synchronised.begin()));
  // The first store of r12 into the same field is the one that publishes the target partition; the
  // search for the second barrier starts from there.
  const auto published =
      std::find(synchronised.begin(), synchronised.end(), ppcStd(12, CONTEXT_CURRENT_PARTITION, 4));
  ASSERT_NE(published, synchronised.end());
  const auto barrier = std::find(published, synchronised.end(), ppcSync());
  EXPECT_NE(barrier, synchronised.end()) << "a full barrier after the target partition is published";
  // Dropping the first three words (li, std, sync) leaves the plain entry plus one sync. The
  // synchronising entry is therefore four words longer in all.
  EXPECT_EQ(std::vector<std::uint32_t>(synchronised.begin() + 3, synchronised.end()).size(),
            plain.size() + 1) << "the rest is the plain entry's with the second barrier";
}

// The little-endian twins are regions of the little-endian glue: after the swap each word is
// the big-endian entry's reversed, and the branch to the partition switch still reaches it.
TEST(PartitionEntries, TheLittleEndianTwinsAreTheEntriesSwapped) {
  for (const auto& [bigEndian, littleEndian] :
       {std::pair{enterPartition, enterPartitionLittleEndian},
        std::pair{enterPartitionSynchronised, enterPartitionSynchronisedLittleEndian}}) {
    const GlueRegion* region = regionStartingAt(littleEndian);
    ASSERT_NE(region, nullptr);
    const std::vector<std::uint32_t> words = entryWords(bigEndian);
    ASSERT_EQ(static_cast<std::size_t>(region->end - region->start), words.size());
    swapGlueToLittleEndian();
    std::vector<std::uint32_t> swapped(region->start, region->end);
    swapGlueToLittleEndian();
    for (std::size_t i = 0; i < words.size(); ++i) {
      // Undoes the swap in the copy, so the instruction can be compared and decoded as an ordinary
      // big-endian word.
      const std::uint32_t word = __builtin_bswap32(swapped[i]);
      if ((words[i] >> 26) == 18) {
        // b: relative, so each copy has its own displacement to the same stub.
        const std::int32_t displacement = static_cast<std::int32_t>((word & 0x03FFFFFCu) << 6) >> 6;
        // The displacement counts from the branch in the twin, not from its counterpart in the
        // big-endian entry, so the twin's own address has to be the base.
        EXPECT_EQ(reinterpret_cast<const char*>(&littleEndian[i]) + displacement,
                  reinterpret_cast<const char*>(execPartitionSwitch));
      } else {
        EXPECT_EQ(word, words[i]) << "word " << i;
      }
    }
  }
}

// Adds what the lookup path needs: a current partition in which the resolver can find or create
// blocks, and an empty table for each test.
class LookupTest : public RunGlueTest {
 protected:
  void SetUp() override {
    RunGlueTest::SetUp();
    partition = std::make_unique<Partition>();
    context->currentPartition = partition.get();
    std::memset(&inspectRecord, 0, sizeof inspectRecord);
  }
  void TearDown() override {
    // The pointer is cleared before the partition goes, and the base class comes last because it
    // deletes the context.
    context->currentPartition = nullptr;
    partition.reset();
    RunGlueTest::TearDown();
  }

  // Runs a block that leaves through the lookup glue with r24 := newEax unstored.
  BasicBlock* exitTo(std::uint32_t target) {
    lookupArguments = {target, &table, 77};
    return runGlue(&exitBlock, context);
  }

  std::unique_ptr<Partition> partition;
  BranchTargetTable table;
  BasicBlock exitBlock{codeAt(fakeIndirectExitBlock)};
};

TEST_F(LookupTest, AHitEntersTheBlockWithoutTheResolver) {
  BasicBlock hit(0x2004u);
  hit.setTargetCodePtr(codeAt(fakeInspectBlock));
  // The table holds four ways per set, so this is entry 6. With the block in way 2, the lookup has
  // to go past the first way to find it.
  table.setEntry(4 * 1 + 2, &hit);  // set 1, way 2

  EXPECT_EQ(exitTo(0x2004u), &hit);

  EXPECT_EQ(inspectRecord.r3, reinterpret_cast<std::uint64_t>(&hit));
  EXPECT_EQ(inspectRecord.r4, reinterpret_cast<std::uint64_t>(context));
  // The target block sees the old 0x100 in the register file, because the new value 77 is still
  // only in r24.
  EXPECT_EQ(inspectRecord.contextEax, 0x100u) << "a hit stores nothing";
  EXPECT_EQ(context->registers[REG_EAX], 77u) << "the glue stores r24 when the block returns";
}

TEST_F(LookupTest, AMissStoresThePinnedRegistersAndEntersWhatTheResolverFinds) {
  // Creating the block beforehand, under the table's tag, lets the resolver find this one with the
  // inspecting code already attached.
  BasicBlock* found = partition->findOrCreateBlock(context, 0x3008u, table.tag);
  found->setTargetCodePtr(codeAt(fakeInspectBlock));

  EXPECT_EQ(exitTo(0x3008u), found);

  EXPECT_EQ(inspectRecord.r3, reinterpret_cast<std::uint64_t>(found));
  EXPECT_EQ(inspectRecord.r4, reinterpret_cast<std::uint64_t>(context));
  EXPECT_EQ(inspectRecord.contextEax, 77u) << "the miss path stores r24 before the resolver";
  bool entered = false;
  // Entries 8 to 11 form set 2. Which of them the resolver fills is left open.
  for (std::uint32_t way = 0; way < 4; ++way) entered |= table.entry(4 * 2 + way) == found;
  EXPECT_TRUE(entered) << "the resolver puts the block into set 2";
}

// A way that was never filled holds the sentinel, whose address equals this target. A lookup that
// compared addresses alone would count that as a hit and enter the sentinel.
TEST_F(LookupTest, TargetAllOnesNeverMatchesTheSentinelAndIsResolved) {
  InterpretOnlyRun interpretOnly;
  BasicBlock next(codeAt(fakeInspectBlock));
  interpretedNext = &next;
  ASSERT_EQ(table.entry(4 * 3), getSentinelBlock()) << "the sentinel's address is all ones";

  EXPECT_EQ(exitTo(0xFFFFFFFFu), &next);

  ASSERT_EQ(interpretCalls.size(), 1u) << "a new block at 0xFFFFFFFF was entered through its trampoline";
  EXPECT_EQ(interpretCalls[0].address, 0xFFFFFFFFu);
  EXPECT_EQ(inspectRecord.r3, reinterpret_cast<std::uint64_t>(&next));
}

// Special-purpose register 256 is VRSAVE. The asm is volatile so that the compiler can't reuse the
// result of an earlier read after the register has changed.
std::uint32_t readVrsave() {
  std::uint32_t value;
  __asm__ volatile("mfspr %0, 256" : "=r"(value));
  return value;
}
void writeVrsave(std::uint32_t value) { __asm__ volatile("mtspr 256, %0" : : "r"(value)); }

TEST(VectorRegisterSaving, VrsaveBecomesAllOnesOnlyWithVectorSupport) {
  bool saved = BE_TARSEL_VMX;
  // A value that is neither zero nor all ones, so the first check can tell an untouched register
  // from one that was cleared or filled.
  writeVrsave(0x00001234u);
  BE_TARSEL_VMX = false;
  enableVectorRegisterSaving();
  EXPECT_EQ(readVrsave(), 0x00001234u);
  BE_TARSEL_VMX = true;
  enableVectorRegisterSaving();
  EXPECT_EQ(readVrsave(), 0xFFFFFFFFu);
  BE_TARSEL_VMX = saved;
}

// The permissions of the mapping that holds address, as /proc/self/maps shows them.
std::string permissionsAt(const void* address) {
  std::uintptr_t wanted = reinterpret_cast<std::uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long low = 0, high = 0;
    char permissions[5] = {};
    // The width in %4s leaves room for the terminator in the five-byte buffer. The upper address
    // of a mapping is exclusive, hence the strict comparison.
    if (std::sscanf(line.c_str(), "%lx-%lx %4s", &low, &high, permissions) == 3 && wanted >= low && wanted < high) {
      return permissions;
    }
  }
  // An address in no mapping gives an empty string, which can't equal the "r-x" the caller
  // expects.
  return "";
}

// The exec stubs of ExecStubs.S and the test's own stub.
constexpr std::size_t linkedExecStubs = 10;

TEST(GlueSwap, EveryWordOfEveryRegionIsReversedAndASecondSwapRestoresThem) {
  std::vector<std::vector<unsigned int>> before;
  std::size_t regions = 0;
  for (const GlueRegion* region = littleEndianRegionsBegin(); region != littleEndianRegionsEnd(); ++region, ++regions) {
    ASSERT_LT(region->start, region->end);
    before.emplace_back(region->start, region->end);
  }
  // With ten stubs this is 8 + 2 * 10 = 28. Linking another exec stub into the test adds two, so
  // linkedExecStubs has to grow with it.
  EXPECT_EQ(regions, 8u + 2u * linkedExecStubs) << "eight regions of glue, a head and a tail per exec stub";

  swapGlueToLittleEndian();
  std::size_t index = 0;
  for (const GlueRegion* region = littleEndianRegionsBegin(); region != littleEndianRegionsEnd(); ++region, ++index) {
    for (std::size_t i = 0; i < before[index].size(); ++i) {
      ASSERT_EQ(region->start[i], __builtin_bswap32(before[index][i])) << "region " << index << " word " << i;
    }
    // Rewriting the glue needs writable pages, so this checks that they are back to read and
    // execute afterwards. The last word is looked at as well because a region may cross into
    // another page.
    EXPECT_EQ(permissionsAt(region->start).substr(0, 3), "r-x");
    EXPECT_EQ(permissionsAt(region->end - 1).substr(0, 3), "r-x");
  }

  swapGlueToLittleEndian();
  // The regions come in the same order on every pass, so the index pairs each one with its saved
  // words.
  index = 0;
  for (const GlueRegion* region = littleEndianRegionsBegin(); region != littleEndianRegionsEnd(); ++region, ++index) {
    EXPECT_EQ(std::vector<unsigned int>(region->start, region->end), before[index]) << "region " << index;
  }
}

}  // namespace
