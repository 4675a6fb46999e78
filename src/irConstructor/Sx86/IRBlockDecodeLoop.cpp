#include "irConstructor/Sx86/IRBlockDecodeLoop.h"

#include <sys/mman.h>

#include <algorithm>
#include <map>

#include "errorManager/jx/common/Report.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irBuilders/exits/BlockExitBuilders.h"
#include "irConstructor/Sx86-autogen/X86IRBlocks.h"
#include "irConstructor/Sx86/FrontEndLinks.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irConstructor/Sx86/X86BlockJob.h"
#include "irConstructor/Sx86/dataManagement/X86DataManagement.h"
#include "irConstructor/Sx86/operands/X86OperandContext.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/GenerationContext.h"
#include "translationDataManager/common/BasicBlockCommon.h"
#include "translationDataManager/common/PartitionGenerationModes.h"
#include "utilities/Tlinux/HostCpu.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/memoryMapper/MultiRangePosixMemoryMapper.h"

const X86IRDispatchBlock* irDispatchBlock16 = &x86IRDecoderBlock16;
const X86IRDispatchBlock* irDispatchBlock32 = &x86IRDecoderBlock32;

namespace {

typedef X86IRConstructorContext Context;
typedef X86VoskIRDelegate::Record Record;

// The value the job pairs with address, else 0.
std::uint32_t pairedValue(const X86BlockJob* job, std::uint32_t address) {
  for (const X86BlockJob::AddressValue& pair : job->pairs) {
    if (pair.address == address) return pair.value;
  }
  return 0;
}

// How many of the bytes an instruction at address may take (its longest legal length) a
// block may hold: those on pages the subject can execute and that lie in the partition's
// pages, counted from address up to the first page that is not both. The pages past the
// partition are another partition's, watched for writes and for losing execute permission
// on that partition's behalf alone, so no block of this one may depend on them.
std::uint32_t decodableLength(std::uint32_t address, std::uint32_t codeHigh) {
  if ((MultiRangePosixMemoryMapper::getPageProt(address) & PROT_EXEC) == 0) return 0;
  const std::uint32_t last = address + X86_MAX_INSTRUCTION_LENGTH - 1;
  if ((MultiRangePosixMemoryMapper::getPageProt(last) & PROT_EXEC) != 0 &&
      (last >> SUBJECT_PAGE_SHIFT) <= (codeHigh >> SUBJECT_PAGE_SHIFT)) {
    return X86_MAX_INSTRUCTION_LENGTH;
  }
  return ((last >> SUBJECT_PAGE_SHIFT) << SUBJECT_PAGE_SHIFT) - address;
}

// Whether one of the memory accesses the IR listed from index `first` on writes memory: a
// store, a locked read-modify-write, a repeated move or store.
bool writesMemory(const IR* ir, std::int32_t first) {
  for (std::int32_t i = first; i < ir->loadStores.count; ++i) {
    const AbstractOperation* node = ir->loadStores.items[i];
    if (node == nullptr) continue;
    if (node->hasFlag(NodeFlag::STORE)) return true;
    switch (node->expressionType) {
      case AtomicNotExpr::TYPE: case AtomicNegExpr::TYPE: case AtomicAddExpr::TYPE: case AtomicAndExpr::TYPE:
      case AtomicCmpxchgExpr::TYPE: case AtomicOrExpr::TYPE: case AtomicSubExpr::TYPE: case AtomicXorExpr::TYPE:
      case AtomicXchgExpr::TYPE: case AtomicBTCExpr::TYPE: case AtomicBTRExpr::TYPE: case AtomicBTSExpr::TYPE:
      case StringMoveExpr::TYPE: case StringStoreExpr::TYPE:
        return true;
      default:
        break;
    }
  }
  return false;
}

// A block of code the subject may write ends after each instruction that writes memory, since
// the store may have changed the instructions after it, which x86 runs as stored. The block
// leaves through the safe-point lookup rather than straight into the next block: that lookup
// sends a thread whose store demoted the partition back to its run loop, and the block it
// finds checks its code on entry while the partition is open for writes.
void leaveThroughLookup(Context* context, BasicBlockCommon* block) {
  if (context->exitMode != Context::EXIT_AT_CURRENT) return;
  context->exitMode = Context::EXIT_COMPUTED;
  context->target =
      GenericExpressionInterfaceIRMkI::constant32(context->generationContext->ir,
                                                  static_cast<std::int32_t>(context->currentAddress));
  block->flags = static_cast<std::uint8_t>((block->flags | BasicBlockCommon::STORES_TAG) &
                                           ~BasicBlockCommon::GROUP_CANDIDATE);
}

void buildExitBranch(Context* context, ThreadContext* thread, BasicBlockCommon* block) {
  IR* ir = context->generationContext->ir;
  const std::uint64_t* tag = &context->exitTag;
  switch (context->exitMode) {
    case Context::EXIT_AT_CURRENT:
      context->branch = createGotoBranch(thread, block, context->currentAddress, tag, ir);
      break;
    case Context::EXIT_AT_RECORDED:
      context->branch = createGotoBranch(thread, block, context->continuationAddress, tag, ir);
      break;
    case Context::EXIT_COMPUTED:
      context->branch = createComputedBranch(thread, block, context->target, tag, ir);
      break;
    case Context::EXIT_CONDITIONAL:
      context->branch =
          createConditionalBranch(thread, block, context->target, context->continuationAddress, tag,
                                  context->fallThroughAddress, &context->fallThroughTag, ir);
      break;
    default:
      reportInternalError("Hit default case.");
  }
}

}  // namespace

X86IRConstructorContext* obtainIRConstructorContext(GenController* controller) {
  static std::map<GenController*, X86IRConstructorContext*> contexts;
  X86IRConstructorContext*& context = contexts[controller];
  if (context == nullptr) {
    context = new X86IRConstructorContext(X86CompatibilityTag().value(), MAX_SUBJECT_INSTRS_PER_BLOCK);
  }
  return context;
}

void constructBlockIR(GenController* controller, ThreadContext* thread, BasicBlockCommon* block, std::uint32_t,
                      const TranslationPartitionFacts* facts, X86ReplayRanges* ranges, X86BlockJob* job) {
  X86IRConstructorContext* context = obtainIRConstructorContext(controller);
  context->delegate.dataManagement->setPartition(*facts);
  decodeBlockToIR(context, thread, block, block->subjectAddress.get(), job, ranges);
}

void decodeBlockToIR(Context* context, ThreadContext* thread, BasicBlockCommon* block, std::uint32_t address,
                     X86BlockJob* job, X86ReplayRanges* ranges) {
  X86VoskIRDelegate* delegate = &context->delegate;
  X86DataManagement* data = delegate->dataManagement;
  delegate->beginBlock(job);
  context->blockJob = job;
  context->generationContext = job->generationContext;
  context->notTranslatable = 0;
  context->branch = nullptr;
  SubjectCodeLogger logger;
  job->generationContext->selfCheckRecord = nullptr;
  context->capture.clearReplaySource();
  GenerationObserver* observer = job->generationContext->observer;
  observer->clearNodeAddress();
  context->initialise(address, block, thread);
  const bool selfChecking = data->partition.modes.selfChecking != 0;
  bool endedByStore = false;

  Record record;
  for (;;) {
    context->exitMode = Context::EXIT_AT_CURRENT;
    while (context->decoding != 0) {
      const std::uint32_t at = context->currentAddress;
      if (!delegate->isAddressInCodeRange(&at)) {
        context->extension = 0;
        context->decoding = 0;
        break;
      }
      context->capture.clearReplaySource();
      const X86ReplayRanges::Range* replay = ranges != nullptr ? ranges->find(at) : nullptr;
      if (replay != nullptr) context->capture.setReplaySource(replay->bytes, replay->start, replay->length);
      job->instructionWord = pairedValue(job, at);
      // An instruction whose bytes may run into a page the subject cannot execute, or past the
      // partition's code, starts a block of its own: there it is decoded only as far as those
      // bytes go. One that needs more (or starts on such a page) is left to the interpreter,
      // whose fetch checks each page as x86 does and takes the fault where there is one.
      const std::uint32_t readable =
          replay != nullptr ? X86_MAX_INSTRUCTION_LENGTH : decodableLength(at, data->partition.codeHigh);
      if (readable < X86_MAX_INSTRUCTION_LENGTH && (delegate->instructionCount != 0 || readable == 0)) {
        if (delegate->instructionCount == 0) {
          context->notTranslatable = 1;
          return;
        }
        context->extension = 0;
        context->decoding = 0;
        break;
      }
      if (readable < X86_MAX_INSTRUCTION_LENGTH) {
        context->capture.limitReadableLength(readable);
      } else {
        context->capture.clearReadableLimit();
      }

      context->capture.count = 0;
      const bool code16 = (*delegate->currentTag & X86CompatibilityTag::CODE16) != 0;
      X86InstructionReader reader(&record, &context->capture);
      record.beginInstruction(at, code16 ? X86_ADDRESS_SIZE_16 : X86_ADDRESS_SIZE_32);
      reader.beginInstruction(&record);
      delegate->instruction = &record;
      delegate->operandContext->instructionStart = at;
      delegate->operandContext->segmentLookup = nullptr;
      delegate->operandContext->segmentLoadRefused = nullptr;
      data->leaveTag = FE_ENABLE_LEAVE_STATE_FALLBACK ? data->boundaryTag : data->currentTag;
      data->leaveAddress = at;
      // The nodes of the instruction carry its state.
      observer->beginExactInstruction(job->generationContext->ir, data->leaveTag, at);
      data->memoryAccessSeen = 0;
      data->misalignedAccess = nullptr;
      data->exitPlanted = 0;

      // The decoder instance follows the code size, so the block depends on it.
      data->tagMask &= ~X86CompatibilityTag::CODE16;
      const X86IRDispatchBlock* dispatch = code16 ? irDispatchBlock16 : irDispatchBlock32;
      const std::int32_t accessesBefore = job->generationContext->ir->loadStores.count;
      const std::uint32_t opcode = record.fetch8();
      const std::uint32_t length = dispatch->oneByte[opcode](context->decoderCells[code16 ? 0 : 1], &record);
      context->capture.clearReadableLimit();
      if (context->capture.ranPastReadable != 0) {
        // The block is not translated: what was built for the instruction goes.
        context->notTranslatable = 1;
        job->generationContext->pendingSubstitute = nullptr;
        job->generationContext->ir->reset();
        job->generationContext->ir->releaseNodeChunks();
        return;
      }

      if (selfChecking && replay == nullptr) {
        logger.append(at, context->capture.bytes, std::min(context->capture.count, context->capture.capacity));
      }
      delegate->justDecoded(at);
      // Whatever else ended the block after a store (its instruction limit), it leaves the
      // same way, unless the instruction planted an exit of its own.
      if (selfChecking && writesMemory(job->generationContext->ir, accessesBefore)) {
        context->decoding = 0;
        context->extension = 0;
        endedByStore = true;
      }
      context->currentAddress = at + length;
    }
    if (!context->wantToExtendBlock()) {
      context->extension = 0;
      break;
    }
    context->extension = 1;
    context->decoding = 1;
  }

  // The block's exit belongs to no instruction.
  observer->clearNodeAddress();
  delegate->justConstructed();
  if (endedByStore) leaveThroughLookup(context, block);
  buildExitBranch(context, thread, block);

  if (ranges != nullptr) logger.addMissingRanges(ranges);
  if (selfChecking && job->firstByte == 0) {
    job->generationContext->selfCheckRecord = FrontEndLinks::buildSubjectCodeBackup(thread, &logger.runs, 0);
    hostWriteBarrier();
  }
}
