/*
 * Turns a block of subject code, or a group of blocks grown from a trigger, into target code held
 * in the partition's code stores. Callers take the single controller through an availability byte
 * under a lock, and it then keeps one generation context for every translation. A basic block is
 * decoded into the context's IR, generated into a buffer, closed with an end marker, committed,
 * and only then pointed at its code. A group block repeats select, liveness and generate with
 * shrinking limits until an attempt succeeds. The IR, traversal ordering and pending substitute
 * belong to one attempt, so they are emptied before the next decode.
 */
#include "generationController/common/GenController.h"

#include <sched.h>

#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "codeGenerator/Tppc/GenerationLinks.h"
#include "codeGenerator/common/BlockGeneration.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "errorManager/jx/common/Report.h"
#include "generationController/common/ExitLinker.h"
#include "generationController/common/GenerationControllerSwitches.h"
#include "generationController/common/GroupBlockBuilder.h"
#include "generationController/common/TargetCodeFaultMapper.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/IRBlockDecodeLoop.h"
#include "irConstructor/Sx86/SubjectCodeLogger.h"
#include "irConstructor/Sx86/X86BlockJob.h"
#include "irManager/common/AbstractBranch.h"
#include "irManager/common/GenerationOptions.h"
#include "irManager/common/IR.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/common/PartitionGenerationModes.h"
#include "translationDataManager/memory/MemorySourceSizing.h"
#include "translationDataManager/targetCodeStore/TargetCodeStorePermanent.h"

namespace {

GenController theGenController;

// The availability byte is flipped under the controller's lock, taken with the caller's
// context when there is one.
void lockController(ThreadContext* context) {
  acquireStaticLockOptionalContext(&GenController::controllerLock, context);
}

void unlockController(ThreadContext* context) {
  releaseStaticLockOptionalContext(&GenController::controllerLock, context);
}

// What the front end needs of the partition the block is translated in.
TranslationPartitionFacts factsOf(const Partition* partition) {
  // Without a partition the facts cover the whole 32-bit range, 0 to 0xFFFFFFFF, and count as not
  // volatile. The modes come from generationOptions in either case, so those must be filled before
  // a decode.
  TranslationPartitionFacts facts;
  if (partition != nullptr) {
    facts.codeLow = partition->lower;
    facts.codeHigh = partition->upper;
    facts.isVolatile = partition->isVolatile;
  } else {
    facts.codeLow = 0;
    facts.codeHigh = 0xFFFFFFFFu;
    facts.isVolatile = 0;
  }
  facts.modes.extensionAllowed = generationOptions.extendedBlock;
  facts.modes.selfChecking = generationOptions.selfChecking;
  facts.modes.groupBlocksAllowed = generationOptions.groupBlocks;
  return facts;
}

// Whether a decoded block may become a member of a group block: the IR allows it, and the
// block leaves through its exit branch alone (no routine at its end, no tag store with a
// safe-point exit), so that its exit can lead straight into another member.
bool mayJoinGroupBlock(const GenerationContext& generation, const BasicBlock* block) {
  // Reads the IR's exit node and the pending substitute, both of which discardAttempt clears, so
  // it has to run before the attempt is discarded.
  const IR* ir = generation.ir;
  if ((ir->groupBlockWord & IR::MAY_JOIN_GROUP_BLOCK) == 0 || generationOptions.groupBlocks == 0) return false;
  if (ir->exitNode == nullptr || generation.pendingSubstitute != nullptr) return false;
  return (block->flags & BasicBlock::STORES_TAG) == 0;
}

// One of the block store's two code stores, made on first use with the sizes of its row.
AbstractTargetCodeStore* codeStoreOf(BlockStore* store, AbstractTargetCodeStore** slot, bool groupBlocks) {
  // The slot is a field of the block store, so the store made here is found again on the next
  // call. The sizes depend on both the kind of block and the kind of memory source.
  if (*slot == nullptr) {
    MemorySource* source = store->memorySource();
    const MemorySourceSizing& sizes =
        memorySourceSizing(groupBlocks ? MSS_GB_TARGET_CODE : MSS_BB_TARGET_CODE, source->kind());
    *slot = TargetCodeStorePermanent::create(source, groupBlocks, sizes.first, sizes.second);
  }
  return *slot;
}

// Passed as a function pointer to reactToGroupBlockFailure. It uses gbCodeStore directly instead
// of creating it, so the group-block store must exist by the time a code-space failure is handled.
bool freshGroupBlockRegion(BlockStore* store) { return store->gbCodeStore->addFreshRegion(); }

}  // namespace

// Rounds the position up to a multiple of 4 before emitting: 0x1002 becomes 0x1005 and is masked
// to 0x1004, while 0x1004 stays put. After an overflow the position is left alone. The observer is
// told of the block's end either way, so prepareGeneration must have run first.
void GenController::plantEndMarker(TargetCodeBuffer* buffer) {
  if (buffer->ok) {
    const TargetAddress aligned = (buffer->position() + 3) & ~TargetAddress{3};
    buffer->current = reinterpret_cast<std::uint32_t*>(aligned);
  }
  buffer->emit(GenController::END_MARKER);
  theGenController.generation.observer->blockCompleted(buffer);
}

// Guards the availability byte alone and is held just for the read or write of it, not for the
// length of a translation.
quenlarkStaticLock_t GenController::controllerLock = 0;

void GenController::initialiseGenController() {
  initialiseStaticLock(&controllerLock);
  theGenController.available = 1;
}

GenController* GenController::instance() { return &theGenController; }

// Reads and clears the byte in one locked step, so two threads cannot both see it set. Writing 0
// when it was already 0 changes nothing, so a waiter needs no separate path. The yield comes after
// the unlock, which lets the holder take the lock and release the controller.
GenController* GenController::obtainGenController(ThreadContext* context) {
  for (;;) {
    lockController(context);
    const bool taken = theGenController.available != 0;
    theGenController.available = 0;
    unlockController(context);
    if (taken) return &theGenController;
    sched_yield();
  }
}

void GenController::releaseGenController(GenController* controller, ThreadContext* context) {
  if (controller != &theGenController) reportInternalError("GenController::releaseGenController: invalid pointer");
  lockController(context);
  theGenController.available = 1;
  unlockController(context);
}

// The cast yields null both for a missing observer and for one of another type, so either is
// replaced, and a mapper already in place is kept. TraversalOrdering::of is called for its effect
// here and its result is dropped.
void GenController::prepareGeneration() {
  // Under a precise mechanism the observer is the target-code fault mapper, which writes the
  // fault maps behind the code; it is made on first use and stays. The traversal ordering
  // takes the place of the plain record pool once.
  if ((PRECISE_MODE || DYNAMIC_PRECISE_EXCEPTIONS) && dynamic_cast<TargetCodeFaultMapper*>(generation.observer) == nullptr) {
    delete generation.observer;
    generation.observer = new TargetCodeFaultMapper();
  }
  TraversalOrdering::of(&generation);
}

X86IRConstructorContext* GenController::getIRConstructorContext() { return obtainIRConstructorContext(this); }

// A null collector means the block is translated on its own; a group member passes the collector
// shared by its group. Success is read from the front end's notTranslatable word after the decode,
// since constructBlockIR's result is not consulted.
bool GenController::buildBlockIR(ThreadContext* context, BasicBlock* block, IR*, X86ReplayRanges* collector) {
  // A block that had to be cut shorter gives up its table of computed targets before the new
  // decode. Clearing the pointer keeps later readers, such as exploreComputedTargets, from
  // following a table already handed back.
  if ((block->stateFlags & BasicBlock::REDUCED_INSTRUCTION_LIMIT) != 0 && block->branchTargetTable != nullptr) {
    block->owningStore()->releaseBranchTargetTable(block->branchTargetTable);
    block->branchTargetTable = nullptr;
  }
  X86BlockJob job;
  // A basic block of its own keeps its backup record; group members share the collector's.
  job.firstByte = collector == nullptr ? 0 : 1;
  job.generationContext = &generation;
  const TranslationPartitionFacts facts = factsOf(generation.partition);
  constructBlockIR(this, context, block, 0, &facts, collector, &job);
  return getIRConstructorContext()->notTranslatable == 0;
}

// The traversal ordering is released first because it is given the IR whose nodes are about to go.
// The substitute is cleared as well, otherwise the next block would be generated with the previous
// block's routine.
void GenController::discardAttempt(IR* ir) {
  TraversalOrdering::of(&generation)->releaseBlock(ir);
  generation.pendingSubstitute = nullptr;
  ir->reset();
  ir->releaseNodeChunks();
}

// Passes the address of the field rather than its value, so that codeStoreOf can fill it on first
// use.
AbstractTargetCodeStore* GenController::basicBlockCodeStore(Partition* partition) {
  return codeStoreOf(partition->blockStore, &partition->blockStore->bbCodeStore, false);
}

AbstractTargetCodeStore* GenController::groupBlockCodeStore(Partition* partition) {
  return codeStoreOf(partition->blockStore, &partition->blockStore->gbCodeStore, true);
}

// Decodes into the shared IR, copies out what selection needs and empties the IR again. Because
// nothing is left behind, GroupBlockBuilder can scan one member after another while it recurses.
bool GenController::scanGroupMember(ThreadContext* context, BasicBlock* block, X86ReplayRanges* collector,
                                    MemberScan* scan) {
  const bool built = buildBlockIR(context, block, generation.ir, collector);
  IR* ir = generation.ir;
  AbstractOperation* exit = ir->exitNode;
  *scan = MemberScan();
  // Successors stay null when the decode failed or the exit is computed, and the builder then
  // treats the member as terminal. A branch fills both, while an exit that is not a branch fills
  // just the first.
  if (built && exit != nullptr && exit->getComputed() == nullptr) {
    scan->firstSuccessor = exit->getTrueDest();
    if (exit->isBranch()) scan->secondSuccessor = exit->getFalseDest();
  }
  // The register sets are copied word by word because the IR that holds them is reset below. They
  // rely on trackRegisterUse, which translateGroupBlock switches on before it selects members.
  for (std::uint32_t i = 0; i < SubjectRegisterSet::WORDS; ++i) {
    scan->gen.words[i] = ir->registersRead[i];
    scan->kill.words[i] = ir->registersWritten[i];
  }
  scan->deferred = !ir->excluded.isEmpty();
  discardAttempt(ir);
  return built;
}

// Order matters here: the back end gets a buffer and clean labels before generation, and the block
// receives its code pointer after the commit. On failure the buffer goes back to the store and the
// old code pointer stays.
bool GenController::generateAndCommit(ThreadContext* context, BasicBlock* block, IR* ir) {
  AbstractTargetCodeStore* store = basicBlockCodeStore(generation.partition);
  theBackEnd->setCodeBuffer(store->obtainTargetCodeBuffer());
  theBackEnd->resetLabelState();
  const TargetAddress start = defGenBlock(context, block, ir, store);
  // Zero is the failure value, so it can never stand for a real start address.
  if (start == 0) {
    store->releaseTargetCodeBuffer();
    return false;
  }
  const TargetAddress code = store->commitTargetCode();
  block->setTargetCodePtr(reinterpret_cast<TargetCode>(code));
  // The exit linker is told last, when the block already leads to the committed code.
  theExitLinker.committed(generation.partition->blockStore, block, code);
  return true;
}

// Repeats decode and generation until the code fits. An overflow first asks the store for a fresh
// region and keeps the instruction limit; when no region is to be had, the limit is halved and the
// same buffer is used again.
TargetAddress GenController::defGenBlock(ThreadContext* context, BasicBlock* block, IR* ir,
                                         AbstractTargetCodeStore* store) {
  X86IRConstructorContext* front = getIRConstructorContext();
  std::uint32_t limit = MAX_SUBJECT_INSTRS_PER_BLOCK;
  front->maximumInstructions = limit;
  // Points at the store's own buffer object, so it stays valid when the store exchanges the region
  // behind it.
  TargetCodeBuffer* buffer = &store->buffer;
  TargetAddress start = 0;
  for (;;) {
    if (!buildBlockIR(context, block, ir, nullptr)) {
      discardAttempt(ir);
      front->maximumInstructions = MAX_SUBJECT_INSTRS_PER_BLOCK;
      return 0;
    }
    // Block tracing takes the exit's target from the subject code logger.
    if (TRACE_BLOCKS && ir->exitNode != nullptr)
      static_cast<AbstractBranch*>(ir->exitNode)->resolveTarget(block, theSubjectCodeLogger);
    // Taken anew on each pass, because a retry may write into a different region.
    start = buffer->position();
    BlockFrameRequest request{};
    request.groupBlock = false;
    // This flag still holds the outcome of an earlier translation, since it is updated for the
    // present one only after the loop.
    request.groupCandidate = (block->flags & BasicBlock::GROUP_CANDIDATE) != 0;
    request.block = reinterpret_cast<TargetAddress>(block);
    // Self-checking code gets the address of the partition's protection generation, not its
    // current value.
    if (generationOptions.selfChecking != 0) {
      request.selfCheckRoutine = GenerationLinks::selfCheckBasicBlock;
      request.selfCheckRecord = reinterpret_cast<TargetAddress>(generation.selfCheckRecord);
      request.partitionGeneration = reinterpret_cast<TargetAddress>(&generation.partition->protectionGeneration);
    }
    beginBlockGeneration(&generation, request);
    generateBlock(&generation, block, reinterpret_cast<TargetAddress>(generation.pendingSubstitute));
    GenerationStatus status{0, 0};
    endBlockGeneration(&generation, &status);
    // A failure reported by the back end is folded into the buffer's state, so that a single test
    // below covers it and a plain overflow.
    if (status.status != 0) buffer->ok = false;
    plantEndMarker(buffer);
    if (buffer->ok) break;

    discardAttempt(ir);
    theBackEnd->resetLabelState();
    if (store->addFreshRegion()) {
      // The full buffer is returned before another is obtained, and the back end must be given the
      // new one before the next pass emits anything.
      store->releaseTargetCodeBuffer();
      theBackEnd->setCodeBuffer(store->obtainTargetCodeBuffer());
      continue;
    }
    // A limit of 12 would go to 6, 3 and 1; the next halving gives 0, which is reported as an
    // internal error because no smaller block exists.
    limit >>= 1;
    if (limit == 0) reportInternalError("maxSubjectInstruction fall back failed (TCB O=%s)", "true");
    front->maximumInstructions = limit;
    // No new buffer was obtained on this path, so the old one is made usable again and rewound to
    // its start, dropping the partial code.
    buffer->ok = true;
    buffer->current = buffer->start;
    // Makes the next buildBlockIR release the block's table of computed targets.
    block->stateFlags |= BasicBlock::REDUCED_INSTRUCTION_LIMIT;
  }
  // The front end's context outlives this translation, so a lowered limit would otherwise carry
  // over to the next block.
  front->maximumInstructions = MAX_SUBJECT_INSTRS_PER_BLOCK;
  if (mayJoinGroupBlock(generation, block))
    block->flags |= BasicBlock::GROUP_CANDIDATE;
  else
    block->flags &= static_cast<std::uint8_t>(~BasicBlock::GROUP_CANDIDATE);
  discardAttempt(ir);
  return start;
}

// The partition must already be set in the generation context. The same block is returned whether
// or not it was translated, and the counters move only after a commit.
BasicBlock* GenController::translateBlock(ThreadContext* context, BasicBlock* block) {
  GenController* controller = &theGenController;
  // A block that single-steps is the interpreter's.
  if ((block->compatibilityTag.value() & X86CompatibilityTag::SINGLE_STEP_TRAP) != 0) return block;
  IR* ir = controller->generation.ir;
  controller->generation.claimPages();
  controller->prepareGeneration();
  if (!TRACE_BLOCKS) block->flags &= static_cast<std::uint8_t>(~BasicBlock::TRACE);
  if (!controller->generateAndCommit(context, block, ir)) return block;
  Partition* partition = controller->generation.partition;
  partition->blocksTranslated += 1;
  partition->blockStore->translatedBlockCount += 1;
  return block;
}

// Unlike translateBlock, it takes the partition from the thread's context and clears it again at
// the end. Selection decodes blocks through the same IR that generation uses, so the group flags
// set here are in force for both.
BasicBlock* GenController::translateGroupBlock(ThreadContext* context, BasicBlock* trigger) {
  GenController* controller = &theGenController;
  GenerationContext& generation = controller->generation;
  generation.claimPages();
  controller->prepareGeneration();
  generation.partition = context->currentPartition;
  BlockStore* store = generation.partition->blockStore;
  GroupBlockLimits limits{generationOptions.groupBlockMaxMembers, MAX_SUBJECT_INSTRS_PER_BLOCK};
  X86IRConstructorContext* front = controller->getIRConstructorContext();
  generation.inGroupBlock = 1;
  // Members report the registers they read and write, for the liveness across members.
  const std::uint8_t trackingBefore = generation.trackRegisterUse;
  generation.trackRegisterUse = 1;
  // The loop starts with no IR chunks held over from an earlier translation.
  generation.ir->releaseNodeChunks();
  for (;;) {
    front->maximumInstructions = limits.instructions;
    // Each attempt starts with a new builder, so members, exits and liveness are worked out
    // afresh; the limits are the only thing that carries over inside this loop.
    GroupBlockBuilder builder(store, context, controller);
    builder.revision = 0;
    builder.selectMembers(trigger, limits.members);
    if (generationOptions.deadCodeEliminationLevel != 0)
      builder.computeLiveness();
    else
      builder.makeAllLive();
    if (builder.generate(context)) break;
    // A true result means that a fresh region was added with the limits untouched. Clearing the
    // remembered failure lets a later overflow count as a first one again and ask for another
    // region, whereas after a false result the limits have been lowered.
    if (reactToGroupBlockFailure(builder.failureCode, builder.failureMember, builder.memberCount, trigger, &limits,
                                 &freshGroupBlockRegion, store))
      GroupBlockBuilder::mostRecentFailure = 0;
  }
  // The former value is restored rather than 0, as tracking may have been on before this call.
  generation.trackRegisterUse = trackingBefore;
  generation.ir->releaseNodeChunks();
  generation.inGroupBlock = 0;
  front->maximumInstructions = MAX_SUBJECT_INSTRS_PER_BLOCK;
  // Counts down the group blocks that may still be built, from 3 to 2 for example; -1 means no
  // limit and is left as it is.
  if (GROUP_BLOCKS_MAX_NO != -1) GROUP_BLOCKS_MAX_NO -= 1;
  generation.partition = nullptr;
  return trigger;
}
