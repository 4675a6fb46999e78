/*
 * Sets up the fixture's page map and partition, decodes one subject block into IR and evaluates
 * that IR on the bench's registers. A test sets registers and dispatch blocks, calls decode, then
 * evaluate, which works on the generation context left by the latest decode. Segment descriptor
 * lookups get their results bound beforehand from the bench's descriptor tables.
 */
#include "IRFrontEndBench.h"

#include "irBuilders/rewrites/RewritePass.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/Sx86/X86FlagHelpers.h"
#include "translationDataManager/blockManagement/BlockExitServices.h"
#include "utilities/memoryManager/common/PageMap.h"

using namespace singleinstruction;

IRFrontEndBench::IRFrontEndBench()
    : context(X86CompatibilityTag().value(), MAX_SUBJECT_INSTRS_PER_BLOCK),
      find(BlockExitLinks::findOrCreateBlock, &blockExitServices::findOrCreateBlock),
      flush(BlockExitLinks::cacheFlushBlock, &blockExitServices::cacheFlushBlock),
      allocate(BlockExitLinks::allocateBranchTargetTable, &blockExitServices::allocateBranchTargetTable),
      storeTag(BlockExitLinks::storeBranchTargetTag, &blockExitServices::storeBranchTargetTag) {
  facts.codeLow = 0;
  facts.codeHigh = 0xFFFFFFFFu;
  facts.isVolatile = 0;
  facts.modes.extensionAllowed = 1;
  partition = std::make_unique<Partition>(0u, 0x7FFFFFFFu);
  bench.context->currentPartition = partition.get();
  // The page maps must exist before markPages writes entries into them.
  ensurePageMaps();
  markPages(CODE, CODE_PAGES, true);
  markPages(STACK, 16, true);
  markPages(STACK_TOP, 1, false);
  markPages(DATA, 16, true);
  markPages(DATA_END, 1, false);
}

IRFrontEndBench::~IRFrontEndBench() {
  // The context's pointer is cleared before the partition is destroyed, so it never points at a
  // dead one.
  bench.context->currentPartition = nullptr;
  partition.reset();
  resetPageMapsForTesting();
}

void IRFrontEndBench::markPages(std::uint32_t address, std::uint32_t pages, bool readable) {
  for (std::uint32_t page = 0; page < pages; ++page) {
    subjectPageMap[(address >> SUBJECT_PAGE_SHIFT) + page] = mappedPageEntry(0, readable, readable, readable, false);
  }
}

void IRFrontEndBench::decode(std::uint32_t at, std::uint64_t tag, X86ReplayRanges* ranges) {
  // Replacing the context destroys the previous one, so IR nodes kept from an earlier decode must
  // not be used after this.
  generation = std::make_unique<GenerationContext>();
  generation->trackRegisterUse = 1;
  // The hook runs after the default is set, so a test can override trackRegisterUse.
  if (beforeDecode) beforeDecode(generation.get());
  job.generationContext = generation.get();
  // The block is translated (again) for exactly this tag.
  block = partition->findOrCreateBlock(bench.context, at, X86CompatibilityTag(tag));
  // The store may hand back a block from an earlier decode, so its tag, mask and flags are set
  // afresh.
  block->compatibilityTag = X86CompatibilityTag(tag);
  block->tagMask = 0;
  block->flags = 0;
  data().setPartition(facts);
  // The dispatch pointers are globals: the test's pair is installed for this one call and the
  // previous pair put back. They start null and are installed unchecked, so a test sets them
  // first.
  const X86IRDispatchBlock* saved16 = irDispatchBlock16;
  const X86IRDispatchBlock* saved32 = irDispatchBlock32;
  irDispatchBlock16 = dispatch16;
  irDispatchBlock32 = dispatch32;
  decodeBlockToIR(&context, bench.context, block, at, &job, ranges);
  irDispatchBlock16 = saved16;
  irDispatchBlock32 = saved32;
}

std::vector<std::uint32_t> IRFrontEndBench::registerValues() {
  std::vector<std::uint32_t> values(IR::REGISTER_COUNT);
  for (std::uint32_t id = 0; id < IR::REGISTER_COUNT; ++id) values[id] = bench.word(id);
  return values;
}

BlockOutcome IRFrontEndBench::evaluate() {
  // Translated code runs in the run's data order.
  IREvaluator evaluator(runDataOrder == 1 ? ByteOrder::LITTLE : ByteOrder::BIG);
  const std::vector<std::uint32_t> registers = registerValues();
  // Lookups are bound before the optional rewrite, so the walk sees the nodes as decoded. Final
  // registers are returned in the outcome and not copied back to the bench here.
  bindDescriptorLookups(&evaluator, registers);
  evaluator.setEntryRoundingControl(entryRoundingControl);
  if (rewriteBeforeEvaluating) rewriteBasicBlock(ir(), true);
  return evaluator.evaluateBlock(ir(), registers);
}

namespace {

// The register reads below node take their values at the block's entry.
void bindRegisterReads(IREvaluator* evaluator, AbstractOperation* node, const std::vector<std::uint32_t>& registers) {
  if (node->expressionType == RegisterReadExpr::TYPE) {
    evaluator->bind(node, registers[static_cast<Expression*>(node)->getRegID()]);
    return;
  }
  // A subexpression shared by several parents is reached once per path and simply gets the same
  // value bound again.
  for (std::uint32_t i = 0; i < node->operandCount; ++i) bindRegisterReads(evaluator, node->operands[i], registers);
}

}  // namespace

// The run-time routine of a segment register's descriptor lookup stands outside the IR:
// here it gives the base and limit the thread's descriptor tables hold for the selector, as
// the interpreter's load reads them, and a check word of 1 with the faults of a load of the
// selector (the machine state's answer, which the generated lookup calls). A selector that
// cannot be read leaves the lookup alone: the block faults before it.
void IRFrontEndBench::bindDescriptorLookups(IREvaluator* evaluator, const std::vector<std::uint32_t>& registers) {
  std::vector<MultiResultExpr*> lookups;
  ir()->forEachNode([&lookups](AbstractOperation* node) {
    if (node->expressionType == X86ThreeOperandExpr::TYPE) lookups.push_back(static_cast<MultiResultExpr*>(node));
  });
  for (MultiResultExpr* lookup : lookups) {
    // Operand 2 is the selector expression. It is evaluated ahead of the block, so its register
    // reads need values first.
    bindRegisterReads(evaluator, lookup->operands[2], registers);
    EvaluationFault fault;
    const IRValue selector = evaluator->evaluateExpression(lookup->operands[2], &fault);
    if (fault.node != nullptr) continue;
    // The load works on a copy of the register file, leaving the bench's own segment registers
    // untouched. CS serves as the scratch segment whatever segment the lookup is for, and the base
    // and limit are read back from its slots.
    std::vector<std::uint32_t> file(bench.context->registers, bench.context->registers + LAST_VALUE_RegisterID);
    std::uint64_t tag = 0;
    loadSegmentDescriptor(file.data(), X86_CS, static_cast<std::uint32_t>(selector.low) & 0xFFFF, &tag);
    evaluator->bind(lookup, 0);
    const std::uint32_t faults = segmentLoadFaultsOf(bench.context, static_cast<std::uint32_t>(selector.low) & 0xFFFF);
    // The shift binds tighter than the OR, so the faults sit from bit 8 up: no faults gives 1, a
    // fault value of 2 gives 0x201.
    const std::uint64_t results[] = {readRegisterWord(file.data(), REG_CS_BASE),
                                     readRegisterWord(file.data(), REG_CS_LIMIT), 1 | faults << 8};
    for (std::uint32_t i = 0; i < 3; ++i) {
      // A result without a node is null and has nothing to bind.
      if (lookup->results[i] != nullptr) evaluator->bind(lookup->results[i], results[i]);
    }
  }
}

void IRFrontEndBench::setMmx(std::uint32_t n, std::uint64_t v) {
  // Registers lie four words apart, high half first: for n = 2, the value 0x1122334455667788 puts
  // 0x11223344 in word REG_MM0 + 8 and 0x55667788 in REG_MM0 + 9.
  bench.setWord(REG_MM0 + 4 * n, static_cast<std::uint32_t>(v >> 32));
  bench.setWord(REG_MM0 + 4 * n + 1, static_cast<std::uint32_t>(v));
}

std::uint64_t IRFrontEndBench::mmxOf(const BlockOutcome& outcome, std::uint32_t n) {
  // The high word is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return std::uint64_t{outcome.registers[REG_MM0 + 4 * n]} << 32 | outcome.registers[REG_MM0 + 4 * n + 1];
}
