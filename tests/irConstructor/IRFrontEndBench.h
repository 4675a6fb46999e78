#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "IREvaluator.h"
#include "RecycledNodePages.h"
#include "SingleInstruction.h"
#include "irBuilders/exits/BlockExitLinks.h"
#include "irConstructor/Sx86/IRBlockDecodeLoop.h"
#include "irConstructor/Sx86/X86BlockJob.h"
#include "irManager/common/GenerationContext.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/common/PartitionGenerationModes.h"
#include "utilities/common/ScopedLink.h"

// The x86 front end on the interpreter bench's subject pages: a constructor context of its
// own, a block job with a fresh generation context per block, a partition whose block store
// the exits reach, and the subject page map marking the bench's pages readable and
// executable (its PROT_NONE pages neither). The decode loop's two dispatch blocks are the test's while
// the fixture lives.
class IRFrontEndBench : public singleinstruction::SingleInstruction {
 protected:
  IRFrontEndBench();
  ~IRFrontEndBench() override;

  // Decodes the block at `at` under `tag` into a new generation context (given first to
  // beforeDecode, where a test sets one).
  void decode(std::uint32_t at, std::uint64_t tag = 0, X86ReplayRanges* ranges = nullptr);
  std::function<void(GenerationContext*)> beforeDecode;
  // Runs the block last decoded on the bench's registers and memory (which it changes).
  BlockOutcome evaluate();
  // The x87 rounding control the thread's host mode follows when the block is entered.
  std::uint32_t entryRoundingControl = 0;
  // The block goes through the rewrite pass before it is evaluated, as before generation
  // (the 80-bit nodes have values only lowered).
  bool rewriteBeforeEvaluating = false;
  void bindDescriptorLookups(IREvaluator* evaluator, const std::vector<std::uint32_t>& registers);
  // The bench's register words as plain values, by RegisterID.
  std::vector<std::uint32_t> registerValues();
  // Subject pages as the page map sees them (the bench maps them itself).
  static void markPages(std::uint32_t address, std::uint32_t pages, bool readable);
  // MMX register n on the bench before a block, and in a block's outcome.
  void setMmx(std::uint32_t n, std::uint64_t v);
  static std::uint64_t mmxOf(const BlockOutcome& outcome, std::uint32_t n);

  IR* ir() { return generation->ir; }
  X86VoskIRDelegate& delegate() { return context.delegate; }
  X86DataManagement& data() { return *context.delegate.dataManagement; }

  // Every decode makes a generation context; their node pages pass from one to the next
  // (declared first: the last context gives its pages back before they are unmapped).
  RecycledNodePages nodePages;
  // The partition's facts: its code range covers the subject space; blocks may extend.
  TranslationPartitionFacts facts;
  X86IRConstructorContext context;
  std::unique_ptr<GenerationContext> generation;
  X86BlockJob job;
  // The block being built: the partition's block of the address and tag.
  BasicBlock* block = nullptr;
  // The dispatch blocks decodeBlockToIR uses while the fixture lives.
  const X86IRDispatchBlock* dispatch16 = nullptr;
  const X86IRDispatchBlock* dispatch32 = nullptr;

 private:
  std::unique_ptr<Partition> partition;
  ScopedLink<decltype(BlockExitLinks::findOrCreateBlock)> find;
  ScopedLink<decltype(BlockExitLinks::cacheFlushBlock)> flush;
  ScopedLink<decltype(BlockExitLinks::allocateBranchTargetTable)> allocate;
  ScopedLink<decltype(BlockExitLinks::storeBranchTargetTag)> storeTag;
};
