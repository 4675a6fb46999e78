// The block decode loop and the exits of the constructor context: block size and bounds, the
// decoder instance, block extension, the four exit modes, the block ends, the x87 and SSE
// units, replay ranges and subject-code runs, and what unreadable code gets.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "IRFrontEndBench.h"
#include "TestDispatchBlocks.h"
#include "irConstructor/Sx86-autogen/X86IRBlocks.h"
#include "irConstructor/Sx86/FrontEndLinks.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/ConditionalBranch.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/common/ScopedLink.h"

namespace {

using namespace singleinstruction;
typedef X86IRConstructorContext Context;
typedef X86CompatibilityTag Tag;
typedef std::vector<std::uint8_t> Bytes;

constexpr std::uint8_t NOP = 0x90;

class BlockDecodeLoop : public IRFrontEndBench {
 protected:
  BlockDecodeLoop() {
    dispatch16 = &testdispatch::code16;
    dispatch32 = &testdispatch::code32;
  }

  static void place(std::uint32_t at, const Bytes& bytes) { std::memcpy(Bench::host(at), bytes.data(), bytes.size()); }
  static Bytes nops(std::size_t count) { return Bytes(count, NOP); }
  static Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  }
  std::uint32_t exitType() { return ir()->exitNode != nullptr ? ir()->exitNode->expressionType : 0; }
};

// The loop reaches the generated IR decoder's instances unless a test points it elsewhere.
TEST_F(BlockDecodeLoop, TheGeneratedDecoderInstancesAreTheLoopsOwn) {
  EXPECT_EQ(irDispatchBlock16, &x86IRDecoderBlock16);
  EXPECT_EQ(irDispatchBlock32, &x86IRDecoderBlock32);
  place(CODE, nops(3));
  dispatch16 = irDispatchBlock16;
  dispatch32 = irDispatchBlock32;
  for (std::uint64_t code16 : {std::uint64_t(0), std::uint64_t(Tag::CODE16)}) {
    SCOPED_TRACE(code16);
    context.maximumInstructions = 3;
    decode(CODE, code16);
    EXPECT_EQ(delegate().instructionCount, 3u);
    EXPECT_EQ(evaluate().nextAddress, CODE + 3);
  }
}

TEST_F(BlockDecodeLoop, TheInstructionLimitBoundsTheBlock) {
  place(CODE, nops(300));
  struct Case {
    std::uint32_t limit;
    std::uint32_t instructions;
  } cases[] = {{200, 200}, {3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    context.maximumInstructions = c.limit;
    decode(CODE);
    EXPECT_EQ(delegate().instructionCount, c.instructions);
    EXPECT_EQ(context.exitMode, Context::EXIT_AT_CURRENT);
    EXPECT_EQ(exitType(), GotoBranch::TYPE);
    BlockOutcome outcome = evaluate();
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.nextAddress, CODE + c.instructions);
  }
}

TEST_F(BlockDecodeLoop, AnInstructionAtTheUpperBoundIsDecodedAndOneBeyondEndsTheBlock) {
  place(CODE, nops(10));
  facts.codeHigh = CODE + 2;
  decode(CODE);
  EXPECT_EQ(delegate().instructionCount, 3u);
  EXPECT_EQ(context.exitMode, Context::EXIT_AT_CURRENT);
  EXPECT_EQ(evaluate().nextAddress, CODE + 3);
}

TEST_F(BlockDecodeLoop, TagBitOnePicksTheDecoderInstanceAndTheAddressSize) {
  place(CODE, nops(1));
  context.maximumInstructions = 1;
  decode(CODE, Tag::CODE16);
  EXPECT_EQ(testdispatch::lastNopInstance, &testdispatch::code16);
  EXPECT_EQ(testdispatch::lastNopAddressSize, X86_ADDRESS_SIZE_16);
  EXPECT_EQ(block->tagMask & Tag::CODE16, 0u) << "the block depends on its code size";
  decode(CODE, 0);
  EXPECT_EQ(testdispatch::lastNopInstance, &testdispatch::code32);
  EXPECT_EQ(testdispatch::lastNopAddressSize, X86_ADDRESS_SIZE_32);
  EXPECT_EQ(block->tagMask & Tag::CODE16, 0u);
}

// A jump to a constant continues the block at its target while extension is allowed and
// the instruction does not forbid it; a constant condition counts as such a jump only
// while the code segment's base is known to be zero.
TEST_F(BlockDecodeLoop, JumpsToConstantsExtendTheBlockWhereAllowed) {
  const std::uint32_t target = CODE + 0x40;
  place(target, nops(2));
  struct Case {
    const char* what;
    Bytes code;
    bool allowed;
    std::uint64_t tag;
    std::uint32_t mode;  // the exit mode once decoding stops
    std::uint32_t instructions;
  } cases[] = {
      {"JMP rel8, extension allowed", {0xEB, 0x3E}, true, 0, Context::EXIT_AT_CURRENT, 3},
      {"JMP rel8, extension not allowed", {0xEB, 0x3E}, false, 0, Context::EXIT_COMPUTED, 1},
      {"far-like jump", {0xCF, 0x3E}, true, 0, Context::EXIT_COMPUTED, 1},
      {"JMP rel32", {0xE9, 0x3B, 0, 0, 0}, true, 0, Context::EXIT_AT_CURRENT, 3},
      {"constant Jcc taken", {0x70, 0x3E}, true, 0, Context::EXIT_AT_CURRENT, 3},
      {"constant Jcc, CS base may be set", {0x70, 0x3E}, true, Tag::CS_BASE, Context::EXIT_CONDITIONAL, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    place(CODE, c.code);
    facts.modes.extensionAllowed = c.allowed;
    context.maximumInstructions = 3;
    decode(CODE, c.tag);
    EXPECT_EQ(context.exitMode, c.mode);
    EXPECT_EQ(delegate().instructionCount, c.instructions);
    BlockOutcome outcome = evaluate();
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.nextAddress, c.mode == Context::EXIT_AT_CURRENT ? target + 2 : target);
  }
  // A constant condition that is false continues at the fall-through.
  place(CODE, join({{0x71, 0x3E}, nops(2)}));
  decode(CODE);
  EXPECT_EQ(delegate().instructionCount, 3u);
  EXPECT_EQ(evaluate().nextAddress, CODE + 4);
}

TEST_F(BlockDecodeLoop, AnExtendedBlockReachingTheLimitInsideTheTargetEndsThere) {
  place(CODE, {0xEB, 0x3E});
  place(CODE + 0x40, nops(10));
  context.maximumInstructions = 4;
  decode(CODE);
  EXPECT_EQ(context.exitMode, Context::EXIT_AT_CURRENT);
  EXPECT_EQ(exitType(), GotoBranch::TYPE);
  EXPECT_EQ(evaluate().nextAddress, CODE + 0x43);
}

TEST_F(BlockDecodeLoop, TheExitModesBuildTheirBranches) {
  struct Case {
    const char* what;
    Bytes code;
    std::uint32_t eax;
    std::uint32_t mode;
    std::uint32_t branch;  // the exit node's class; 0 for a compare-and-branch
    std::uint32_t next;
  } cases[] = {
      {"0: the limit", nops(5), 0, Context::EXIT_AT_CURRENT, GotoBranch::TYPE, CODE + 2},
      {"2: computed target", {0xFF, 0xE0}, CODE + 0x80, Context::EXIT_COMPUTED, CallHelperBranch::TYPE, CODE + 0x80},
      {"2: constant target", {0xEB, 0x10}, 0, Context::EXIT_COMPUTED, GotoBranch::TYPE, CODE + 0x12},
      {"3: taken", {0x74, 0x10}, 0, Context::EXIT_CONDITIONAL, 0, CODE + 0x12},
      {"3: not taken", {0x74, 0x10}, 1, Context::EXIT_CONDITIONAL, 0, CODE + 2},
  };
  facts.modes.extensionAllowed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    place(CODE, c.code);
    context.maximumInstructions = 2;
    decode(CODE);
    EXPECT_EQ(context.exitMode, c.mode);
    if (c.branch != 0) {
      EXPECT_EQ(exitType(), c.branch);
    } else {
      EXPECT_NE(dynamic_cast<ConditionalBranch*>(ir()->exitNode), nullptr) << "a compare-and-branch";
    }
    bench.setWord(REG_EAX, c.eax);
    BlockOutcome outcome = evaluate();
    EXPECT_TRUE(outcome.exited);
    EXPECT_EQ(outcome.nextAddress, c.next);
  }
  // A block entered for a repeated string instruction holds only it; its fall-through leaves
  // that entry behind.
  const std::uint64_t stringEntry = 1ull << 5;
  place(CODE, {0x74, 0x10, NOP});
  decode(CODE, stringEntry);
  EXPECT_EQ(delegate().instructionCount, 1u);
  EXPECT_NE(context.exitTag & stringEntry, 0u);
  EXPECT_EQ(context.fallThroughTag & stringEntry, 0u);
  // 1: the block ends in front of an x87 instruction while SSE owns the rounding mode.
  place(CODE, {NOP, 0xD9, 0xC0});
  decode(CODE, Tag::SSE);
  EXPECT_EQ(context.exitMode, Context::EXIT_AT_RECORDED);
  EXPECT_EQ(exitType(), GotoBranch::TYPE);
  EXPECT_EQ(evaluate().nextAddress, CODE + 1);
}

TEST_F(BlockDecodeLoop, AnEndingThatTakesItsTagFromTheThreadExitsToTheNextAddressAtRunTime) {
  place(CODE, {NOP, 0x9D, NOP});
  decode(CODE);
  EXPECT_EQ(context.exitMode, Context::EXIT_COMPUTED);
  EXPECT_NE(block->flags & BasicBlockCommon::STORES_TAG, 0);
  EXPECT_EQ(exitType(), CallHelperBranch::TYPE);
  BlockOutcome outcome = evaluate();
  EXPECT_EQ(outcome.nextAddress, CODE + 2);
  // The thread's tag words receive the exit tag.
  EXPECT_EQ(outcome.registers[REG_COMPTAG2], static_cast<std::uint32_t>(context.exitTag));
}

// In code the subject may write, a store may change the instructions after it: the block
// ends after it and leaves through the run-time lookup (never straight into the next block,
// and never as a group-block member). Loads, and code the subject cannot write, go on.
TEST_F(BlockDecodeLoop, AStoreEndsABlockOfWritableCodeWithALookupExit) {
  const Bytes store = {0xA3, 0x00, 0x00, 0x20, 0x25};  // MOV [DATA], EAX
  const Bytes load = {0xA1, 0x00, 0x00, 0x20, 0x25};   // MOV EAX, [DATA]
  struct Case {
    const char* name;
    std::uint8_t selfChecking;
    Bytes code;
    std::uint32_t limit;
    std::uint32_t instructions;
    bool lookupExit;
    std::uint32_t next;
  } cases[] = {
      {"store in writable code", 1, join({nops(1), store, nops(3)}), 5, 2, true, CODE + 6},
      {"store that reaches the instruction limit", 1, join({nops(1), store, nops(3)}), 2, 2, true, CODE + 6},
      {"load in writable code", 1, join({load, nops(3)}), 4, 4, false, CODE + 8},
      {"store in code the subject cannot write", 0, join({store, nops(3)}), 4, 4, false, CODE + 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    facts.modes.selfChecking = c.selfChecking;
    job.firstByte = 1;
    place(CODE, c.code);
    context.maximumInstructions = c.limit;
    decode(CODE);
    EXPECT_EQ(delegate().instructionCount, c.instructions);
    EXPECT_EQ(exitType(), c.lookupExit ? CallHelperBranch::TYPE : GotoBranch::TYPE);
    EXPECT_EQ((block->flags & BasicBlockCommon::STORES_TAG) != 0, c.lookupExit);
    EXPECT_EQ(evaluate().nextAddress, c.next);
  }
}

TEST_F(BlockDecodeLoop, LoopCountsOnlyCxInSixteenBitCodeAndJcxzDoesNotCount) {
  facts.modes.extensionAllowed = 0;
  struct Case {
    const char* what;
    std::uint8_t opcode;
    std::uint32_t ecx;
    std::uint32_t ecxAfter;
    std::uint32_t next;
  } cases[] = {
      {"LOOP, CX 1", 0xE2, 0x12340001, 0x12340000, CODE + 2},
      {"LOOP, CX 0", 0xE2, 0x12340000, 0x1234FFFF, CODE + 0x12},
      {"JCXZ, CX 0", 0xE3, 0x12340000, 0x12340000, CODE + 0x12},
      {"JCXZ, CX 1", 0xE3, 0x00010001, 0x00010001, CODE + 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    place(CODE, {c.opcode, 0x10});
    decode(CODE, Tag::CODE16);
    bench.setWord(REG_ECX, c.ecx);
    BlockOutcome outcome = evaluate();
    EXPECT_EQ(outcome.registers[REG_ECX], c.ecxAfter);
    EXPECT_EQ(outcome.nextAddress, c.next);
  }
}

TEST_F(BlockDecodeLoop, ExtendingAfterAComputedOrConditionalExitIsAnInternalError) {
  for (std::uint32_t mode : {Context::EXIT_COMPUTED, Context::EXIT_CONDITIONAL}) {
    context.extension = 1;
    context.exitMode = mode;
    EXPECT_DEATH(context.wantToExtendBlock(), "Hit default case\\.");
  }
}

TEST_F(BlockDecodeLoop, EmptyingTheX87StackInEightyBitModeEndsTheBlockAndLeavesEightyBitMode) {
  interpbench::Scoped<std::uint32_t> precision(&X87_PRECISION_TYPE, 2);  // 64BIT_PLUS
  place(CODE, {NOP, 0xD9, 0xC0, NOP, NOP});
  decode(CODE, Tag::F80 | (1ull << 24));
  EXPECT_EQ(delegate().instructionCount, 2u);
  EXPECT_EQ(context.exitTag & Tag::F80, 0u);
  EXPECT_EQ(evaluate().nextAddress, CODE + 3);
}

TEST_F(BlockDecodeLoop, AnX87InstructionFirstUnderTheSseUnitOnlyChangesTheRoundingMode) {
  place(CODE, {0xD9, 0xC0});
  decode(CODE, Tag::SSE);
  EXPECT_EQ(context.exitMode, Context::EXIT_AT_RECORDED);
  EXPECT_EQ(context.exitTag & Tag::SSE, 0u);
  bool changed = false;
  ir()->forEachNode([&](AbstractOperation* node) { changed |= node->expressionType == X87SetRoundingModeExpr::TYPE; });
  EXPECT_TRUE(changed);
  EXPECT_EQ(evaluate().nextAddress, CODE) << "a branch to the instruction itself";
}

TEST_F(BlockDecodeLoop, AnUnknownFloatingPointUnitIsAnInternalError) {
  place(CODE, nops(1));
  context.maximumInstructions = 1;
  decode(CODE);
  EXPECT_DEATH(delegate().plantRoundingModeChange(7), "cannot change rounding mode of unknown function unit 7");
}

TEST_F(BlockDecodeLoop, ABlockEnteredWithTheSingleStepTrapIsNotImplemented) {
  place(CODE, nops(1));
  EXPECT_DEATH(decode(CODE, Tag::SINGLE_STEP_TRAP), "Function not implemented\\.");
}

// Saved code is decoded instead of what memory now holds, and joins no run; the runs of
// code decoded from memory become the self-checked block's backup record (revision 0) and
// join the caller's ranges.
namespace {
struct RunCopy {
  std::uint32_t start;
  std::uint32_t length;
};
std::vector<RunCopy> backedUpRuns;
std::uint32_t backedUpRevision = 0xdead;
int backupRecord;
void* recordRuns(ThreadContext*, const SubjectCodeBufferList* runs, std::uint32_t revision) {
  backedUpRuns.clear();
  for (auto* node = runs->head; node != nullptr; node = node->next)
    backedUpRuns.push_back({node->item->start, node->item->length});
  backedUpRevision = revision;
  return &backupRecord;
}
}  // namespace

TEST_F(BlockDecodeLoop, ReplayRangesAndSubjectCodeRuns) {
  ScopedLink<decltype(FrontEndLinks::buildSubjectCodeBackup)> backup(FrontEndLinks::buildSubjectCodeBackup,
                                                                     &recordRuns);
  facts.modes.selfChecking = 1;
  job.firstByte = 0;
  const std::uint8_t saved[] = {0xFD};  // STD, where memory holds a NOP
  place(CODE, {NOP, NOP, NOP, 0xEB, 0x3B});
  place(CODE + 0x40, nops(2));
  X86ReplayRanges ranges;
  ranges.add(saved, CODE, 1);
  context.maximumInstructions = 5;
  decode(CODE, 0, &ranges);
  EXPECT_NE(context.exitTag & Tag::DIRECTION, 0u) << "the saved STD was decoded";
  EXPECT_EQ(generation->selfCheckRecord, &backupRecord);
  EXPECT_EQ(backedUpRevision, 0u);
  // Runs: CODE + 1 (4 bytes: the NOPs after the saved byte and the jump), CODE + 0x40 (1).
  ASSERT_EQ(backedUpRuns.size(), 2u);
  EXPECT_EQ(backedUpRuns[0].start, CODE + 1);
  EXPECT_EQ(backedUpRuns[0].length, 4u);
  EXPECT_EQ(backedUpRuns[1].start, CODE + 0x40);
  EXPECT_EQ(backedUpRuns[1].length, 1u);
  ASSERT_EQ(ranges.ranges.size(), 3u);
  EXPECT_EQ(ranges.ranges[1].start, CODE + 1);
  EXPECT_EQ(ranges.ranges[2].start, CODE + 0x40);
  // Without the job's first byte 0 no record is built.
  job.firstByte = 1;
  decode(CODE);
  EXPECT_EQ(generation->selfCheckRecord, nullptr);
}

// The controller's context is made once; constructBlockIR decodes from the block's own
// address, kept in the run byte order.
TEST_F(BlockDecodeLoop, ConstructBlockIRDecodesFromTheBlocksAddressInEitherByteOrder) {
  GenController* controller = reinterpret_cast<GenController*>(&job);
  X86IRConstructorContext* made = obtainIRConstructorContext(controller);
  EXPECT_EQ(obtainIRConstructorContext(controller), made);
  EXPECT_NE(obtainIRConstructorContext(reinterpret_cast<GenController*>(&facts)), made);
  EXPECT_EQ(made->maximumInstructions, MAX_SUBJECT_INSTRS_PER_BLOCK);
  place(CODE + 0x20, {0xFD});
  const X86IRDispatchBlock* generated32 = irDispatchBlock32;
  irDispatchBlock32 = &testdispatch::code32;
  for (std::uint32_t order : {SWAP_MODE_NATURAL, SWAP_MODE_SWAPPED}) {
    SCOPED_TRACE(order);
    interpbench::Scoped<std::uint32_t> byteOrder(&swapMode, order);
    decode(CODE, 0);  // a block to build into
    block->subjectAddress = CODE + 0x20;
    made->maximumInstructions = 1;
    generation = std::make_unique<GenerationContext>();
    job.generationContext = generation.get();
    constructBlockIR(controller, bench.context, block, 0, &facts, nullptr, &job);
    EXPECT_EQ(made->currentAddress, CODE + 0x21);
    EXPECT_NE(made->exitTag & Tag::DIRECTION, 0u) << "the STD at the block's address";
  }
  irDispatchBlock32 = generated32;
}

// Code that runs into a page the subject cannot read is never fetched.
TEST_F(BlockDecodeLoop, UnreadableCodeEndsTheBlockInFrontOfItOrIsNotTranslated) {
  const std::uint32_t end = DATA_END;
  // A NOP, a 13-byte instruction, then B8 imm32 running into the PROT_NONE page.
  Bytes code = join({nops(1), {0xD6, 11}, Bytes(11, 0), {0xB8, 1}});
  place(end - 16, code);
  decode(end - 16);
  EXPECT_FALSE(context.notTranslatable);
  EXPECT_EQ(delegate().instructionCount, 2u);
  EXPECT_EQ(context.exitMode, Context::EXIT_AT_CURRENT);
  EXPECT_EQ(evaluate().nextAddress, end - 2);

  // First in its block, it is decoded as far as the readable bytes go: B8 needs more, so
  // the block has no IR.
  decode(end - 2);
  EXPECT_TRUE(context.notTranslatable);
  EXPECT_EQ(ir()->exitNode, nullptr) << "no branch";
  EXPECT_EQ(context.branch, nullptr);
  std::uint32_t nodes = 0;
  ir()->forEachNode([&](AbstractOperation*) { ++nodes; });
  EXPECT_EQ(nodes, 0u);

  // An instruction that fits in front of the page is translated, each in a block of its own.
  place(end - 3, nops(3));
  decode(end - 3);
  EXPECT_FALSE(context.notTranslatable);
  EXPECT_EQ(delegate().instructionCount, 1u);
  EXPECT_EQ(evaluate().nextAddress, end - 2);
  decode(end - 1);
  EXPECT_FALSE(context.notTranslatable);
  EXPECT_EQ(delegate().instructionCount, 1u);
  EXPECT_EQ(evaluate().nextAddress, end);
  decode(end);
  EXPECT_TRUE(context.notTranslatable) << "it starts on the page";
}

// Nor is code on the page after the partition's last one, executable as it is: that page is
// another partition's to watch for writes and for losing execute permission.
TEST_F(BlockDecodeLoop, CodeRunningPastThePartitionsPagesEndsTheBlockInFrontOfItOrIsNotTranslated) {
  const std::uint32_t end = CODE + 0x1000;
  facts.codeHigh = end - 1;
  place(end - 3, join({nops(1), {0xB8, 1, 0, 0, 0}}));
  decode(end - 3);
  EXPECT_FALSE(context.notTranslatable);
  EXPECT_EQ(delegate().instructionCount, 1u);
  EXPECT_EQ(evaluate().nextAddress, end - 2);
  decode(end - 2);
  EXPECT_TRUE(context.notTranslatable) << "B8 runs onto the next partition's page";
  // One that ends on the partition's last byte is translated.
  place(end - 2, nops(2));
  decode(end - 1);
  EXPECT_FALSE(context.notTranslatable);
  EXPECT_EQ(delegate().instructionCount, 1u);
  EXPECT_EQ(evaluate().nextAddress, end);
}

}  // namespace

namespace {

// The builders that still have generated stand-in bodies.
bool isStandIn(const std::string& builder) {
  static const std::set<std::string> standIns = {
#define X86_IR_STAND_IN(builder, operandClass) #builder,
#include "irConstructor/Sx86-autogen/X86IRStandIns.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#undef X86_IR_STAND_IN
  };
  return standIns.count(builder) != 0;
}

// The generated decoder instances over a stand-in builder (FPTAN).
class StandInBuilders : public BlockDecodeLoop {
 protected:
  StandInBuilders() {
    dispatch16 = irDispatchBlock16;
    dispatch32 = irDispatchBlock32;
  }
};

// A builder not written yet, or one whose nodes the back end does not generate, builds
// nothing of its instruction: the block ends in front of it
// (exit mode 1 at its start); as the block's first instruction it leaves the block to the
// interpreter.
TEST_F(StandInBuilders, AStandInEndsTheBlockInFrontOfItsInstruction) {
  // FADD ST(0),ST(1) stands in where the back end generates none of its nodes.
  ScopedLink<decltype(FrontEndLinks::nodeClassGenerated)> none(FrontEndLinks::nodeClassGenerated,
                                                                [](const std::type_info&) { return false; });
  const Bytes standIn = {0xD8, 0xC1};
  const struct {
    const char* what;
    Bytes code;
    std::uint32_t at;
    bool notTranslatable;
  } cases[] = {{"second", join({nops(1), standIn, nops(1)}), CODE + 1, false},
               {"first", join({standIn, nops(1)}), CODE, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    place(CODE, c.code);
    decode(CODE);
    EXPECT_EQ(context.exitMode, Context::EXIT_AT_RECORDED);
    EXPECT_EQ(context.continuationAddress, c.at);
    EXPECT_EQ(context.notTranslatable != 0, c.notTranslatable);
    EXPECT_EQ(generation->pendingSubstitute, nullptr);
    EXPECT_EQ(evaluate().nextAddress, c.at);
  }
}

}  // namespace
