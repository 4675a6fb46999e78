// The generation controller with the real front end and back end: x86 code in the oracle's
// window is decoded, generated, committed into the partition's code store and run through
// the run glue.
#include <atomic>
#include <thread>

#include "GenControllerFixture.h"
#include "codeGenerator/Tppc/BlockLinks.h"

namespace {

using namespace gencontrollertest;

TEST_F(GenControllerTest, ABlockIsTranslatedCommittedAndRun) {
  place(ADD_BLOCK);
  for (std::uint8_t groupBlocks : {0, 1}) {
    SCOPED_TRACE(int{groupBlocks});
    generationOptions.groupBlocks = groupBlocks;
    BasicBlock* block = newBlock();
    block->flags |= BasicBlock::TRACE | BasicBlock::GROUP_CANDIDATE;
    const std::uint32_t translatedBefore = partition.blocksTranslated;
    const std::uint32_t countBefore = blocks->translatedBlockCount;
    EXPECT_EQ(GenController::translateBlock(context, block), block);

    const TargetAddress code = codeOf(block);
    EXPECT_TRUE(TargetCodeStoreMapper::containsCode(code));
    // The code ends with the marker at a 4-byte boundary.
    auto* store = static_cast<TargetCodeStorePermanent*>(blocks->bbCodeStore);
    const TargetAddress end = store->currentRegion()->freeAddress();
    EXPECT_EQ(end % 4, 0u);
    EXPECT_EQ(*reinterpret_cast<const std::uint32_t*>(end - 4), GenController::END_MARKER);
    EXPECT_EQ(block->flags & BasicBlock::TRACE, 0);
    const bool candidate = (controller->generation.ir->groupBlockWord & IR::MAY_JOIN_GROUP_BLOCK) != 0 && groupBlocks;
    EXPECT_EQ((block->flags & BasicBlock::GROUP_CANDIDATE) != 0, candidate);
    EXPECT_EQ(partition.blocksTranslated, translatedBefore + 1);
    EXPECT_EQ(blocks->translatedBlockCount, countBefore + 1);
    // Between translations nothing is left over.
    EXPECT_EQ(store->bufferInUse, 0);
    EXPECT_EQ(nodes(), 0u);
    EXPECT_EQ(controller->generation.pendingSubstitute, nullptr);

    context->registers[ECX] = 0x10;
    EXPECT_EQ(runBlock(block), EXIT);
    EXPECT_EQ(context->registers[EAX], 0x15u);
  }
}

// What start-up runs first: a flag-setting add whose carry is read, and a load of GS from
// the thread's descriptor table followed by a GS-based read. The load's check ends the first
// block; the read runs in the next. The options are those a translation sets (IR rewriting
// on), the table a host array the table register points to.
TEST_F(GenControllerTest, AFlagSettingAddAndASegmentLoadRunAsTranslated) {
  constexpr std::uint32_t ENTRY = 12, SELECTOR = ENTRY << 3 | 3;
  // mov eax,-1; add eax,ecx; setc dl; mov gs,bx; mov ecx,gs:[4]; jmp EXIT.
  place({0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0xC8, 0x0F, 0x92, 0xC2, 0x8E, 0xEB, 0x65, 0x8B, 0x0D, 4, 0, 0, 0, 0xE9,
         0xE8, 0, 0, 0});
  const std::uint8_t word[] = {0x78, 0x56, 0x34, 0x12};
  std::memcpy(window + 0x1004, word, sizeof word);
  // Entry number, base, limit, flags (32-bit segment, limit in pages), in subject order.
  alignas(16) static std::uint32_t table[32 * 4];
  const std::uint32_t entry[] = {ENTRY, DATA, 0xFFFFF, 0x11};
  for (std::uint32_t i = 0; i < 4; ++i) table[ENTRY * 4 + i] = __builtin_bswap32(entry[i]);
  writeRegister64(context->registers, REG_GDTR, reinterpret_cast<std::uint64_t>(table));

  const GenerationOptions optionsBefore = generationOptions;
  const bool bbBefore = IR_MODIFIER_BB, gbBefore = IR_MODIFIER_GB;
  IR_MODIFIER_BB = IR_MODIFIER_GB = true;
  setGenerationOptions(nullptr, context, nullptr, nullptr, false, 0);
  BasicBlock* block = newBlock();
  EXPECT_EQ(GenController::translateBlock(context, block), block);
  constexpr std::uint32_t READ = ORACLE_WINDOW + 12;
  BasicBlock* read = blocks->allocateBasicBlock(READ, X86CompatibilityTag(), context);
  EXPECT_EQ(GenController::translateBlock(context, read), read);
  generationOptions = optionsBefore;
  IR_MODIFIER_BB = bbBefore;
  IR_MODIFIER_GB = gbBefore;

  context->registers[ECX] = 2;
  context->registers[EDX] = 0;
  context->registers[EBX] = SELECTOR;
  EXPECT_EQ(runBlock(block), READ);
  EXPECT_EQ(context->registers[REG_TEMP3], 0u) << "the load is not refused";
  EXPECT_EQ(runBlock(read), EXIT);
  EXPECT_EQ(context->registers[EAX], 1u);
  EXPECT_EQ(context->registers[EDX] & 0xFF, 1u) << "the carry of the add";
  EXPECT_EQ(context->registers[REG_GS], SELECTOR);
  EXPECT_EQ(context->registers[REG_GS_BASE], DATA);
  EXPECT_EQ(context->registers[ECX], 0x12345678u) << "read through the loaded base";
}

// Code generated where the code of a cleared store was runs the new code.
TEST_F(GenControllerTest, CodeWrittenOverClearedCodeRunsTheNewCode) {
  place(ADD_BLOCK);
  BasicBlock* block = newBlock();
  GenController::translateBlock(context, block);
  const TargetAddress first = codeOf(block);
  context->registers[ECX] = 1;
  EXPECT_EQ(runBlock(block), EXIT);
  EXPECT_EQ(context->registers[EAX], 6u);

  blocks->clear();
  EXPECT_FALSE(TargetCodeStoreMapper::containsCode(first));
  place(addBlock(9));
  block = newBlock();
  GenController::translateBlock(context, block);
  EXPECT_EQ(runBlock(block), EXIT);
  EXPECT_EQ(context->registers[EAX], 10u);
}

// A code manager that records the windows the self-check closes.
class WindowClosingCodeManager : public SinglePartitionCodeManager {
 public:
  void closeWriteWindow(ThreadContext*, BasicBlock*, std::uint32_t start, std::uint32_t end) override {
    closed.push_back({start, end});
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> closed;
};

void* buildBackup(ThreadContext* context, const SubjectCodeBufferList* runs, std::uint32_t revision) {
  return buildSubjectCodeBackup(runs, context, revision);
}

// A block translated in a volatile partition checks its code at entry: nothing while the
// partition's generation stays, one comparison after a write elsewhere, and after a write
// into its own bytes it goes back to the count trampoline and is translated from the new
// code. A window the block's range meets is checked on every entry until the budget is
// spent, and then closed over the record's range.
TEST_F(GenControllerTest, ASelfCheckingBlockChecksItsCodeWhenThePartitionsGenerationMoved) {
  ScopedLink<decltype(FrontEndLinks::buildSubjectCodeBackup)> backup(FrontEndLinks::buildSubjectCodeBackup,
                                                                     &buildBackup);
  WindowClosingCodeManager manager;
  CodeManager* managerBefore = theCodeManager;
  theCodeManager = &manager;
  const std::uint8_t selfCheckingBefore = generationOptions.selfChecking;
  generationOptions.selfChecking = 1;
  place(ADD_BLOCK);
  BasicBlock* block = newBlock();
  GenController::translateBlock(context, block);
  auto* record = static_cast<SubjectCodeBackupHead*>(controller->generation.selfCheckRecord);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->revision, 0u);
  EXPECT_EQ(record->low, ORACLE_WINDOW);
  EXPECT_EQ(record->high, ORACLE_WINDOW + ADD_BLOCK.size());
  auto runAdd = [&](std::uint32_t ecx) {
    context->registers[ECX] = ecx;
    return runBlock(block);
  };

  const std::uint32_t checksBefore = partition.checkRuns;
  EXPECT_EQ(runAdd(1), EXIT);
  EXPECT_EQ(context->registers[EAX], 6u);
  EXPECT_EQ(partition.checkRuns, checksBefore) << "the generation did not move";

  window[0x800] ^= 1;  // a write elsewhere in the partition, its window closed again
  partition.protectionGeneration += 2;
  EXPECT_EQ(runAdd(2), EXIT);
  EXPECT_EQ(context->registers[EAX], 7u);
  EXPECT_EQ(partition.checkRuns, checksBefore + 1);
  EXPECT_EQ(record->revision, 2u);
  EXPECT_EQ(runAdd(3), EXIT);
  EXPECT_EQ(partition.checkRuns, checksBefore + 1) << "the record matched this generation";

  // An open window over the block: compared on each entry until the budget is spent.
  partition.windowStart = ORACLE_WINDOW;
  partition.windowEnd = ORACLE_WINDOW + ORACLE_WINDOW_BYTES;
  partition.protectionGeneration += 1;
  partition.checkBudget = 2;
  partition.checkCost = 0;
  for (std::uint32_t entry = 1; entry <= 3; ++entry) {
    SCOPED_TRACE(entry);
    EXPECT_EQ(runAdd(entry), EXIT);
    EXPECT_EQ(context->registers[EAX], 5u + entry);
    EXPECT_EQ(partition.checkRuns, checksBefore + 1 + entry);
    EXPECT_EQ(manager.closed.size(), entry == 3 ? 1u : 0u);
    EXPECT_EQ(record->revision, entry == 3 ? 3u : 2u) << "settled only once the window closed";
  }
  EXPECT_EQ(manager.closed[0], std::make_pair(ORACLE_WINDOW, ORACLE_WINDOW + std::uint32_t(ADD_BLOCK.size())));
  partition.windowStart = Partition::EMPTY_WINDOW_START;
  partition.windowEnd = Partition::EMPTY_WINDOW_END;

  place(addBlock(9));  // the block's own bytes
  partition.protectionGeneration += 2;
  context->registers[ECX] = 1;
  EXPECT_EQ(runGlue(block, context), block) << "the block goes back to the run loop";
  EXPECT_EQ(block->getTargetCodePtr(), reinterpret_cast<TargetCode>(currentCountTrampoline()));
  GenController::translateBlock(context, block);
  EXPECT_EQ(runAdd(1), EXIT);
  EXPECT_EQ(context->registers[EAX], 10u);

  generationOptions.selfChecking = selfCheckingBefore;
  theCodeManager = managerBefore;
}

// With block tracing on (a switch no configuration sets), the exit branch of a translated
// block resolves its target through the subject code logger, asked with the block.
TEST_F(GenControllerTest, WithBlockTracingTheExitResolvesThroughTheSubjectCodeLogger) {
  struct RecordingLogger : SubjectCodeLogger {
    BasicBlock* chooseSuccessor(BasicBlock* block, BasicBlock* first, BasicBlock* second) override {
      asked.push_back({block, first, second});
      return SubjectCodeLogger::chooseSuccessor(block, first, second);
    }
    std::vector<std::vector<BasicBlock*>> asked;
  } logger;
  SubjectCodeLogger* loggerBefore = theSubjectCodeLogger;
  theSubjectCodeLogger = &logger;
  place(ADD_BLOCK);
  for (bool tracing : {false, true}) {
    SCOPED_TRACE(tracing);
    logger.asked.clear();
    TRACE_BLOCKS = tracing;
    BasicBlock* block = newBlock();
    GenController::translateBlock(context, block);
    TRACE_BLOCKS = false;
    ASSERT_EQ(logger.asked.size(), tracing ? 1u : 0u);
    if (!tracing) continue;
    EXPECT_EQ(logger.asked[0][0], block);
    ASSERT_NE(logger.asked[0][1], nullptr);
    EXPECT_EQ(logger.asked[0][1]->subjectAddress.get(), EXIT) << "the jump's target block";
    EXPECT_EQ(logger.asked[0][2], nullptr);
  }
  theSubjectCodeLogger = loggerBefore;
}

// The code pointer is written in the run byte order.
TEST_F(GenControllerTest, TheCodePointerFollowsTheRunByteOrder) {
  place(ADD_BLOCK);
  BasicBlock* block = newBlock();
  GenController::translateBlock(context, block);
  const std::uint64_t natural = block->targetCode;
  swapMode = SWAP_MODE_SWAPPED;
  block->setTargetCodePtr(reinterpret_cast<TargetCode>(natural));
  const std::uint64_t swapped = block->targetCode;
  swapMode = SWAP_MODE_NATURAL;
  EXPECT_EQ(swapped, __builtin_bswap64(natural));
}

// A block that does not fit is made again in a fresh region with the same limit; with no
// fresh region it is made smaller, and marked so.
TEST_F(GenControllerTest, AnOverflowTakesAFreshRegionOrASmallerBlock) {
  place(storeBlock(8));
  BasicBlock* whole = newBlock();
  GenController::translateBlock(context, whole);
  const TargetAddress wholeCode = codeOf(whole);
  auto* permanent = static_cast<TargetCodeStorePermanent*>(blocks->bbCodeStore);
  const std::uint64_t wholeBytes = permanent->currentRegion()->freeAddress() - wholeCode;
  // What a block runs: the words it stored and where it left for.
  auto runStores = [&](BasicBlock* block, std::uint32_t* left) {
    std::memset(window + 0x1000, 0, 64);
    context->registers[EAX] = 1;
    *left = runBlock(block);
    std::uint32_t stored = 0;
    while (stored < 8 && window[0x1000 + 4 * stored] == stored + 1) ++stored;
    return stored;
  };
  std::uint32_t wholeLeft = 0;
  const std::uint32_t wholeStored = runStores(whole, &wholeLeft);
  EXPECT_EQ(wholeStored, 8u);
  EXPECT_EQ(wholeLeft, EXIT);

  struct Case {
    const char* name;
    std::uint64_t firstBytes;
    std::uint64_t freshBytes;
    bool holdsCode;
    bool reduced;
  } cases[] = {
      {"fresh region", wholeBytes - 8, 4096, true, false},
      {"no fresh region: halved", wholeBytes - 8, 0, true, true},
      {"an empty region gets no successor", wholeBytes - 8, 4096, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallStore small(c.firstBytes, c.freshBytes);
    small.holdsCode = c.holdsCode;
    blocks->bbCodeStore = &small;
    BasicBlock* block = newBlock();
    GenController::translateBlock(context, block);
    blocks->bbCodeStore = permanent;
    EXPECT_EQ((block->stateFlags & BasicBlock::REDUCED_INSTRUCTION_LIMIT) != 0, c.reduced);
    EXPECT_TRUE(small.containsAddress(codeOf(block)));
    EXPECT_EQ(controller->getIRConstructorContext()->maximumInstructions, MAX_SUBJECT_INSTRS_PER_BLOCK);
    EXPECT_EQ(small.bufferInUse, 0);
    // The smaller block stores fewer words and leaves at its next instruction.
    std::uint32_t left = 0;
    const std::uint32_t stored = runStores(block, &left);
    if (c.reduced) {
      EXPECT_LT(stored, wholeStored);
      EXPECT_EQ(left, ORACLE_WINDOW + 7 * stored);
    } else {
      EXPECT_EQ(stored, wholeStored);
      EXPECT_EQ(left, wholeLeft);
    }
  }
}

TEST_F(GenControllerTest, NoRoomEvenForOneInstructionEndsTheProcess) {
  place(storeBlock(8));
  SmallStore small(8, 0);
  blocks->bbCodeStore = &small;
  BasicBlock* block = newBlock();
  EXPECT_EXIT(GenController::translateBlock(context, block), ::testing::ExitedWithCode(1),
              "maxSubjectInstruction fall back failed \\(TCB O=true\\)");
}

// The precise mechanisms would observe generation with the target-code fault mapper, which
// is not built: a translation under either switch is an internal error.
TEST_F(GenControllerTest, APreciseMechanismsObserverIsNotBuilt) {
  place(ADD_BLOCK);
  for (bool* precise : {&PRECISE_MODE, &DYNAMIC_PRECISE_EXCEPTIONS}) {
    *precise = true;
    EXPECT_EXIT(GenController::translateBlock(context, newBlock()), ::testing::ExitedWithCode(1),
                "Function not implemented\\.");
    *precise = false;
  }
}

// A block the front end leaves alone, or one that single-steps, keeps its code pointer.
TEST_F(GenControllerTest, BlocksThatCannotBeTranslatedAreLeftAlone) {
  place(ADD_BLOCK);
  struct Case {
    const char* name;
    std::uint32_t address;
    std::uint64_t tag;
  } cases[] = {
      {"single step", ORACLE_WINDOW, X86CompatibilityTag().value() | X86CompatibilityTag::SINGLE_STEP_TRAP},
      {"unreadable code", ORACLE_WINDOW + ORACLE_WINDOW_BYTES - 2, X86CompatibilityTag().value()},
  };
  markPages(ORACLE_WINDOW + 4096, 1, false);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BasicBlock* block = blocks->allocateBasicBlock(c.address, X86CompatibilityTag(c.tag), context);
    const TargetCode before = block->getTargetCodePtr();
    EXPECT_EQ(GenController::translateBlock(context, block), block);
    EXPECT_EQ(block->getTargetCodePtr(), before);
    EXPECT_EQ(partition.blocksTranslated, 0u);
    EXPECT_EQ(nodes(), 0u);
    if (blocks->bbCodeStore != nullptr) EXPECT_EQ(blocks->bbCodeStore->bufferInUse, 0);
  }
}

TEST_F(GenControllerTest, TheControllerIsHeldByOneThreadAtATime) {
  std::atomic<bool> obtained{false};
  std::thread other([&] {
    GenController* again = GenController::obtainGenController(nullptr);
    obtained = true;
    GenController::releaseGenController(again, nullptr);
  });
  for (int i = 0; i < 100; ++i) std::this_thread::yield();
  EXPECT_FALSE(obtained) << "the controller is held";
  GenController::releaseGenController(controller, context);
  other.join();
  EXPECT_TRUE(obtained);
  GenController::releaseGenController(controller, context);
  EXPECT_EQ(controller->available, 1) << "released twice, it stays free";
  controller = GenController::obtainGenController(context);
  GenController other2;
  EXPECT_EXIT(GenController::releaseGenController(&other2, context), ::testing::ExitedWithCode(1),
              "GenController::releaseGenController: invalid pointer");
}

// Two blocks of a loop, translated one after the other: the first one's exit waits until
// the second has code, the second's exit back is linked at once, its exit out of the loop
// waits. The linked loop runs right, and an exit linked to code the block no longer has
// follows the block's code pointer.
TEST_F(GenControllerTest, ExitsAreLinkedToTheirTargetsCodeAndFollowTheCodePointer) {
  constexpr std::uint32_t HEAD = ORACLE_WINDOW, TAIL = ORACLE_WINDOW + 0x40, OUT = TAIL + 3;
  // HEAD: inc eax; jmp TAIL.  TAIL: dec ecx; jnz HEAD.
  place({0x40, 0xE9, 0x3A, 0, 0, 0});
  const std::uint8_t tail[] = {0x49, 0x75, 0xBD};
  std::memcpy(window + 0x40, tail, sizeof tail);
  // The exits' blocks are the oracle's, so the loop's blocks are too. The options are those
  // a translation sets.
  const GenerationOptions optionsBefore = generationOptions;
  const bool bbBefore = IR_MODIFIER_BB;
  IR_MODIFIER_BB = true;
  setGenerationOptions(nullptr, context, nullptr, nullptr, false, 0);
  BasicBlock* head = exitBlock(HEAD);
  BasicBlock* tailBlock = exitBlock(TAIL);
  EXPECT_EQ(GenController::translateBlock(context, head), head);
  EXPECT_EQ(unlinkedExits(head), std::vector<BasicBlock*>{tailBlock}) << "TAIL has no code yet";
  EXPECT_EQ(GenController::translateBlock(context, tailBlock), tailBlock);
  generationOptions = optionsBefore;
  IR_MODIFIER_BB = bbBefore;
  EXPECT_TRUE(unlinkedExits(head).empty()) << "linked when TAIL got its code";
  EXPECT_EQ(unlinkedExits(tailBlock), std::vector<BasicBlock*>{exitBlock(OUT)});

  context->registers[EAX] = 0;
  context->registers[ECX] = 3;
  EXPECT_EQ(runBlock(head), OUT);
  EXPECT_EQ(context->registers[EAX], 3u);
  EXPECT_EQ(context->registers[ECX], 0u);

  tailBlock->setTargetCodePtr(codegentest::returnBlock()->getTargetCodePtr());
  EXPECT_EQ(runBlock(head), TAIL);
  EXPECT_EQ(context->registers[EAX], 4u);
}

TEST(AbstractIRConstructorContextTest, TheFPDisabledSubstituteIsAnInternalError) {
  struct Context : AbstractIRConstructorContext {
    void initialise(std::uint32_t, BasicBlockCommon*, ThreadContext*) override {}
    bool wantToExtendBlock() override { return false; }
    void* getDataArea() override { return nullptr; }
  } context;
  EXPECT_EXIT(context.plantFPDisabledSubstitute(), ::testing::ExitedWithCode(1),
              "Need to deal with illegal FP instructions when unit is switched off");
}

}  // namespace
