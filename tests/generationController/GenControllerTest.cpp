// The generation controller with the real front end and back end: x86 code in the oracle's
// window is decoded, generated, committed into the partition's code store and run through
// the run glue.
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include "GenControllerFixture.h"
#include "codeGenerator/Tppc/BlockLinks.h"
#include "generationController/common/FaultMapFormat.h"
#include "generationController/common/TargetCodeFaultMapper.h"
#include "irManager/common/GenerationOptions.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "utilities/Tlinux/TargetPlatform.h"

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

  BasicBlock* block = newBlock();
  constexpr std::uint32_t READ = ORACLE_WINDOW + 12;
  BasicBlock* read = blocks->allocateBasicBlock(READ, X86CompatibilityTag(), context);
  {
    TranslationOptions options(context);
    EXPECT_EQ(GenController::translateBlock(context, block), block);
    EXPECT_EQ(GenController::translateBlock(context, read), read);
  }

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

// The largest block, 200 packed single-precision instructions (ADDPS, SUBPS, MULPS, MINPS,
// MAXPS; register forms and aligned [disp32] sources), made through the code buffer's retry:
// in a fresh region it keeps all 200, without one it is halved. Either way the XMM registers
// hold what the instructions compute one after the other on the host's single-precision
// arithmetic (every value stays a normal number or zero).
TEST_F(GenControllerTest, TheLargestPackedSingleBlockRunsAfterTheRetry) {
  ScopedLink<bool> sse{SSE_ENABLED, true};
  ScopedLink<bool> sse2{SSE2_ENABLED, true};
  TranslationOptions options(context);
  typedef std::array<float, 4> Lanes;
  enum Op { ADD, SUB, MUL, MIN, MAX };
  const std::uint8_t opcodes[] = {0x58, 0x5C, 0x59, 0x5D, 0x5F};
  const Lanes constants[] = {
      {0.5f, 2, 0.75f, 1.25f}, {1.5f, -0.25f, 3, -2}, {0.875f, 1.0625f, -0.5f, 0.625f}, {2.5f, -1.5f, 0.3125f, 4}};
  auto bits = [](float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
  };
  for (std::size_t k = 0; k < 4; ++k)
    for (std::size_t l = 0; l < 4; ++l) {
      const std::uint32_t b = bits(constants[k][l]);
      std::memcpy(window + 0x1000 + 16 * k + 4 * l, &b, 4);  // subject memory is little-endian
      std::reverse(window + 0x1000 + 16 * k + 4 * l, window + 0x1000 + 16 * k + 4 * l + 4);
    }
  Lanes initial[8];
  for (std::uint32_t n = 0; n < 8; ++n)
    for (std::uint32_t l = 0; l < 4; ++l) initial[n][l] = (1 + 0.1f * n + 0.37f * l) * ((n + l) % 3 == 0 ? -1 : 1);
  // Instruction i: xmm(i mod 8) op= xmm((3i + 1) mod 8), or a constant where the operation is
  // a multiplication or i mod 4 is 3.
  constexpr std::uint32_t COUNT = 200;
  Bytes code;
  std::vector<std::uint32_t> starts;
  auto memoryForm = [](std::uint32_t i) { return i % 5 == MUL || i % 4 == 3; };
  for (std::uint32_t i = 0; i < COUNT; ++i) {
    starts.push_back(static_cast<std::uint32_t>(code.size()));
    const std::uint8_t dst = i % 8, src = (3 * i + 1) % 8;
    code.insert(code.end(), {0x0F, opcodes[i % 5]});
    if (memoryForm(i)) {
      const std::uint32_t at = DATA + 16 * (i / 4 % 4);
      code.insert(code.end(), {std::uint8_t(dst << 3 | 5), std::uint8_t(at), std::uint8_t(at >> 8),
                               std::uint8_t(at >> 16), std::uint8_t(at >> 24)});
    } else {
      code.push_back(std::uint8_t(0xC0 | dst << 3 | src));
    }
  }
  starts.push_back(static_cast<std::uint32_t>(code.size()));
  ASSERT_LT(code.size(), 0x1000u);
  place(code);
  auto apply = [](Op op, volatile float a, volatile float b) -> float {
    switch (op) {
      case ADD:
        return a + b;
      case SUB:
        return a - b;
      case MUL:
        return a * b;
      case MIN:
        return a < b ? a : b;  // the second operand unless the first is less
      default:
        return a > b ? a : b;
    }
  };
  // The registers after the first `count` instructions.
  auto reference = [&](std::uint32_t count) {
    std::array<Lanes, 8> x;
    std::copy(initial, initial + 8, x.begin());
    for (std::uint32_t i = 0; i < count; ++i) {
      const Lanes source = memoryForm(i) ? constants[i / 4 % 4] : x[(3 * i + 1) % 8];
      for (std::uint32_t l = 0; l < 4; ++l) {
        const float r = apply(static_cast<Op>(i % 5), x[i % 8][l], source[l]);
        EXPECT_TRUE(r == 0 || std::isnormal(r)) << i;
        x[i % 8][l] = r;
      }
    }
    return x;
  };
  // Runs the block from the initial registers: the address it left for.
  auto runPacked = [&](BasicBlock* block) {
    for (std::uint32_t n = 0; n < 8; ++n)
      writeXmmRegister(context->xmmArea, n, std::uint64_t{bits(initial[n][1])} << 32 | bits(initial[n][0]),
                       std::uint64_t{bits(initial[n][3])} << 32 | bits(initial[n][2]));
    context->registers[REG_MXCSR] = 0x1F80;
    context->registers[REG_SSE_ENABLED] = 1;  // the glue moves the XMM registers
    return runBlock(block);
  };
  auto expectRegisters = [&](std::uint32_t count) {
    const std::array<Lanes, 8> x = reference(count);
    for (std::uint32_t n = 0; n < 8; ++n) {
      std::uint64_t low, high;
      readXmmRegister(context->xmmArea, n, &low, &high);
      EXPECT_EQ(low, std::uint64_t{bits(x[n][1])} << 32 | bits(x[n][0])) << "xmm" << n;
      EXPECT_EQ(high, std::uint64_t{bits(x[n][3])} << 32 | bits(x[n][2])) << "xmm" << n;
    }
  };
  const std::uint64_t unit = X86CompatibilityTag().value() | X86CompatibilityTag::SSE;
  AbstractTargetCodeStore* const permanent = blocks->bbCodeStore;
  // The block made in a store of small buffers, kept while the block runs: the first of
  // firstBytes, a fresh region of freshBytes (none when 0) after it.
  auto translateInto = [&](BasicBlock* block, std::uint64_t firstBytes, std::uint64_t freshBytes) {
    auto small = std::make_unique<SmallStore>(firstBytes, freshBytes, (firstBytes + 4095) / 4096 * 4096);
    small->holdsCode = true;
    blocks->bbCodeStore = small.get();
    GenController::translateBlock(context, block);
    blocks->bbCodeStore = permanent;
    EXPECT_TRUE(small->containsAddress(codeOf(block)));
    return small;
  };
  constexpr std::uint64_t ROOMY = 256 * 1024;
  for (const bool vectorUnit : {true, false}) {
    SCOPED_TRACE(vectorUnit ? "with a vector unit" : "without");
    ScopedLink<bool> gate(BE_TARSEL_VMX, vectorUnit);
    BasicBlock* whole = newBlock(unit);
    const std::unique_ptr<SmallStore> wholeStore = translateInto(whole, ROOMY, 0);
    const std::uint64_t wholeBytes = wholeStore->used;
    ASSERT_EQ(whole->stateFlags & BasicBlock::REDUCED_INSTRUCTION_LIMIT, 0) << "all 200 in one block";
    EXPECT_EQ(runPacked(whole), ORACLE_WINDOW + starts[COUNT]);
    expectRegisters(COUNT);

    const struct {
      const char* name;
      std::uint64_t freshBytes;
      std::uint32_t instructions;
    } cases[] = {{"fresh region", ROOMY, COUNT}, {"no fresh region: halved", 0, COUNT / 2}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      BasicBlock* block = newBlock(unit);
      const std::unique_ptr<SmallStore> store = translateInto(block, wholeBytes - 8, c.freshBytes);
      EXPECT_EQ(store->regionStart != 0, c.freshBytes != 0) << "the first buffer overflowed";
      EXPECT_EQ((block->stateFlags & BasicBlock::REDUCED_INSTRUCTION_LIMIT) != 0, c.instructions < COUNT);
      EXPECT_EQ(runPacked(block), ORACLE_WINDOW + starts[c.instructions]);
      expectRegisters(c.instructions);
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

// Under either precise switch the generation controller observes generation with the
// target-code fault mapper: a block translated with fault maps on carries its map behind its
// end marker, and the block's first instruction is an entry of it.
TEST_F(GenControllerTest, APreciseMechanismsBlocksCarryTheirFaultMaps) {
  place(ADD_BLOCK);
  generationOptions.preciseCodeOptions[11] = 1;
  generationOptions.preciseCodeOptions[12] = 1;
  for (bool* precise : {&PRECISE_MODE, &DYNAMIC_PRECISE_EXCEPTIONS}) {
    *precise = true;
    BasicBlock* block = newBlock();
    GenController::translateBlock(context, block);
    *precise = false;
    EXPECT_NE(dynamic_cast<TargetCodeFaultMapper*>(GenController::instance()->generation.observer), nullptr);
    const auto* code = reinterpret_cast<const std::uint32_t*>(block->getTargetCodePtr());
    ASSERT_NE(code, nullptr);
    const std::uint32_t* word = code;
    while (*word != GenController::END_MARKER) ++word;
    EXPECT_TRUE(word[1] == FaultMapFormat::PLAIN_MARKER || word[1] == FaultMapFormat::MAPS_MARKER);
    DecodedFaultMap map;
    EXPECT_TRUE(TargetCodeFaultMapper::isFaultPoint(reinterpret_cast<TargetAddress>(code), &map));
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
