// The generation controller's fixture: a block store and partition over the oracle's window,
// x86 code placed there, translated with the real front end and back end and run through
// the run glue.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ExecutedOracle.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "codeGenerator/Tppc/BlockLinks.h"
#include "generationController/common/GenController.h"
#include "generationController/common/GenerationControllerSwitches.h"
#include "generationController/common/SubjectCodeBackupBuilder.h"
#include "irConstructor/Sx86/FrontEndLinks.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/IRBlockDecodeLoop.h"
#include "irConstructor/Sx86/SubjectCodeLogger.h"
#include "irConstructor/common/AbstractIRConstructorContext.h"
#include "irManager/common/GenerationOptions.h"
#include "irManager/common/IR.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationController/common/GenerationOptions.h"
#include "translationController/common/ExecStubs.h"
#include "translationController/common/RunGlue.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/subjectCodeManager/SinglePartitionCodeManager.h"
#include "translationDataManager/targetCodeStore/TargetCodeStoreMapper.h"
#include "translationDataManager/targetCodeStore/TargetCodeStorePermanent.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/memoryManager/common/PageMap.h"

namespace gencontrollertest {

using codegentest::ORACLE_WINDOW;
using codegentest::ORACLE_WINDOW_BYTES;
typedef std::vector<std::uint8_t> Bytes;

// These index context->registers and follow the x86 encoding order of the registers.
constexpr std::uint32_t EAX = 0, ECX = 1, EDX = 2, EBX = 3;
constexpr std::uint32_t EXIT = ORACLE_WINDOW + 0x100;
// 0x1000 bytes into the window, so code placed at its start must stay shorter than that or the
// stores would overwrite it.
constexpr std::uint32_t DATA = ORACLE_WINDOW + 0x1000;

// mov eax,value; lea eax,[eax+ecx]; jmp EXIT.
inline Bytes addBlock(std::uint8_t value) { return {0xB8, value, 0, 0, 0, 0x8D, 0x04, 0x08, 0xE9, 0xF3, 0, 0, 0}; }
// Thirteen bytes: 5 for mov, 3 for lea, 5 for jmp. The jump counts from its own end, and 13 + 0xF3
// = 0x100, so it reaches EXIT only when the block is placed at ORACLE_WINDOW.
inline const Bytes ADD_BLOCK = addBlock(5);

// count stores of EAX to DATA + 4 * i, each followed by inc eax, then jmp EXIT.
inline Bytes storeBlock(std::uint32_t count) {
  Bytes code;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t at = DATA + 4 * i;
    // Seven bytes per step: a 6-byte store with an absolute little-endian address, then the 1-byte
    // inc. Tests rely on this size: a block cut after n steps leaves at ORACLE_WINDOW + 7 * n.
    code.insert(code.end(), {0x89, 0x05, std::uint8_t(at), std::uint8_t(at >> 8), std::uint8_t(at >> 16),
                             std::uint8_t(at >> 24), 0x40});
  }
  // The displacement counts from the end of the 5-byte jump. For 8 stores the code is 56 bytes so
  // far, giving 0x100 - 61 = 195. Like the fixed blocks, this assumes placement at ORACLE_WINDOW.
  const std::int32_t rel = static_cast<std::int32_t>(EXIT - (ORACLE_WINDOW + code.size() + 5));
  code.insert(code.end(), {0xE9, std::uint8_t(rel), std::uint8_t(rel >> 8), std::uint8_t(rel >> 16),
                           std::uint8_t(rel >> 24)});
  return code;
}

// A code store of fixed small buffers: the first of bufferBytes, and one fresh region of
// freshBytes at freshStart when freshBytes is not 0 and the first holds committed code.
class SmallStore : public AbstractTargetCodeStore {
 public:
  // One mapping holds both buffers, so its size covers the end of whichever reaches further. The
  // initialisers read the parameters, not the members of the same names. freshStart must not be
  // below bufferBytes, or code in the fresh region would overwrite code in the first buffer.
  SmallStore(std::uint64_t bufferBytes, std::uint64_t freshBytes, std::uint64_t freshStart = 2048)
      : mapping(std::max<std::uint64_t>({8192, bufferBytes, freshStart + freshBytes})),
        bufferBytes(bufferBytes),
        freshBytes(freshBytes),
        freshStart(freshStart) {}
  // Accepts the whole mapping, so code in the first buffer is still found after the move to the
  // fresh region.
  bool containsAddress(TargetAddress address) override {
    const auto base = reinterpret_cast<TargetAddress>(mapping.words());
    return base <= address && address < base + mapping.size();
  }
  // Switches the store to its second buffer at most once: freshBytes becomes 0, so a further call
  // fails. A regionStart other than 0 afterwards tells a test that the switch took place.
  bool addFreshRegion() override {
    if (freshBytes == 0 || !holdsCode) return false;
    regionStart = freshStart;
    used = 0;
    bufferBytes = freshBytes;
    freshBytes = 0;
    return true;
  }
  TargetAddress getCodeBufferAddress() override {
    return reinterpret_cast<TargetAddress>(mapping.words()) + regionStart + used;
  }
  // The subtraction is unsigned, so used must never pass bufferBytes; commitTargetCode does not
  // check this.
  std::uint64_t getCodeBufferSize() override { return bufferBytes - used; }
  TargetAddress commitTargetCode(std::size_t size) override {
    // Taken before used grows, since the buffer address includes used and would otherwise point
    // past the new code.
    const TargetAddress code = getCodeBufferAddress();
    // The code was written as data; the instruction cache must be brought in line before it is
    // run.
    __builtin___clear_cache(reinterpret_cast<char*>(code), reinterpret_cast<char*>(code + size));
    used += size;
    return code;
  }
  using AbstractTargetCodeStore::commitTargetCode;

  codegentest::ExecutableMapping mapping;
  std::uint64_t bufferBytes;
  std::uint64_t freshBytes;
  std::uint64_t freshStart;
  std::uint64_t regionStart = 0;
  // Counts bytes committed in the current region only; it restarts at 0 in a fresh one.
  std::uint64_t used = 0;
  // Set by the test, not by commitTargetCode, so a test can choose the refusal in addFreshRegion.
  bool holdsCode = false;
};

// For one scope, the options a translation sets (IR rewriting on, as every node kind the
// front end builds needs).
class TranslationOptions {
 public:
  // The old values are copied in the initialiser list, before the body changes anything. The two
  // switches are globals outside generationOptions and need their own copies.
  explicit TranslationOptions(ThreadContext* context)
      : optionsBefore(generationOptions), bbBefore(IR_MODIFIER_BB), gbBefore(IR_MODIFIER_GB) {
    IR_MODIFIER_BB = IR_MODIFIER_GB = true;
    setGenerationOptions(nullptr, context, nullptr, nullptr, false, 0);
  }
  ~TranslationOptions() {
    generationOptions = optionsBefore;
    IR_MODIFIER_BB = bbBefore;
    IR_MODIFIER_GB = gbBefore;
  }
  TranslationOptions(const TranslationOptions&) = delete;
  TranslationOptions& operator=(const TranslationOptions&) = delete;

 private:
  const GenerationOptions optionsBefore;
  const bool bbBefore, gbBefore;
};

// A test places code at the window's start, makes a block for that address with newBlock,
// translates it through controller and runs it with runBlock. The fixture holds the controller
// from construction to destruction.
class GenControllerTest : public codegentest::ExecutedOracleTest {
 protected:
  GenControllerTest()
      : blocks(BlockStore::create(MSK_SMALL)),
        partition(ORACLE_WINDOW, ORACLE_WINDOW + ORACLE_WINDOW_BYTES - 1, false, blocks),
        groupBlocksBefore(generationOptions.groupBlocks) {
    ensurePageMaps();
    // Two pages, so that both the code and the words at DATA can be reached.
    markPages(ORACLE_WINDOW, 2, true);
    GenController::initialiseGenController();
    controller = GenController::obtainGenController(context);
    controller->generation.partition = &partition;
    context->currentPartition = &partition;
  }
  ~GenControllerTest() override {
    generationOptions.groupBlocks = groupBlocksBefore;
    // The controller outlives this fixture while partition is destroyed with it, so the pointer is
    // cleared while the controller is still held.
    controller->generation.partition = nullptr;
    // Without this release the next fixture would wait for the controller in its constructor.
    GenController::releaseGenController(controller, context);
    context->currentPartition = nullptr;
    blocks->bbCodeStore = nullptr;  // the partition deletes its block store
    resetPageMapsForTesting();
  }

  static void markPages(std::uint32_t address, std::uint32_t pages, bool readable) {
    for (std::uint32_t page = 0; page < pages; ++page)
      subjectPageMap[(address >> SUBJECT_PAGE_SHIFT) + page] = mappedPageEntry(0, readable, readable, readable, false);
  }

  // Bytes beyond the new code keep their old contents, and the size is not checked against the
  // window.
  void place(const Bytes& code) { std::memcpy(window, code.data(), code.size()); }
  BasicBlock* newBlock(std::uint64_t tag = X86CompatibilityTag().value()) {
    return blocks->allocateBasicBlock(ORACLE_WINDOW, X86CompatibilityTag(tag), context);
  }
  // Uses the accessor because the targetCode field is kept in the run byte order.
  TargetAddress codeOf(BasicBlock* block) { return reinterpret_cast<TargetAddress>(block->getTargetCodePtr()); }
  // The targets of the unlinked exits of the block's code.
  std::vector<BasicBlock*> unlinkedExits(BasicBlock* block) {
    std::vector<BasicBlock*> targets;
    // The lambda captures nothing; the vector reaches it through the data pointer.
    BlockLinks::forEachUnlinkedExit(
        codeOf(block),
        [](void* data, TargetAddress, BasicBlock* target) {
          static_cast<std::vector<BasicBlock*>*>(data)->push_back(target);
        },
        &targets);
    return targets;
  }
  // Runs the block's code from the registers set; the subject address it left for.
  std::uint32_t runBlock(BasicBlock* block) { return runGlue(block, context)->subjectAddress.get(); }
  // Walks the controller's IR; tests expect 0 once a translation has ended.
  std::uint32_t nodes() {
    std::uint32_t count = 0;
    controller->generation.ir->forEachNode([&](AbstractOperation*) { ++count; });
    return count;
  }

  // Declared before partition because members are built in this order and partition's constructor
  // takes the store.
  BlockStore* blocks;
  Partition partition;
  GenController* controller = nullptr;
  std::uint8_t groupBlocksBefore;
};

}  // namespace gencontrollertest
