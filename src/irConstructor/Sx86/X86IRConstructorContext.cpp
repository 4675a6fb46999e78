/*
 * Starts a block and holds, for the decode loop, how that block ends. Initialisation raises both
 * decoding and extension; the exit setters and the stop methods lower both, after which
 * wantToExtendBlock refuses. While extension is still raised, wantToExtendBlock moves decoding on
 * to the recorded continuation address.
 */
#include "irConstructor/Sx86/X86IRConstructorContext.h"

#include "errorManager/jx/common/Report.h"
#include "irManager/common/GenerationContext.h"

// Members are initialised in declaration order, so the delegate receives this context before
// decoderCells, branch and capture exist; its constructor must not read them.
X86IRConstructorContext::X86IRConstructorContext(std::uint64_t freshTag, std::uint32_t maximumInstructions)
    : exitTag(freshTag),
      maximumInstructions(maximumInstructions),
      fallThroughTag(freshTag),
      spareTag(freshTag),
      delegatePointer(&delegate),
      delegate(this),
      decoderCells{&delegate, &delegate} {}

X86IRConstructorContext::~X86IRConstructorContext() {}

void X86IRConstructorContext::initialise(std::uint32_t address, BasicBlockCommon* newBlock, ThreadContext* newThread) {
  block = newBlock;
  decoding = 1;
  extension = 1;
  delegate.resetForBlock(address, newBlock);
  currentAddress = address;
  thread = newThread;
}

bool X86IRConstructorContext::wantToExtendBlock() {
  if (extension == 0) return false;
  // The computed and conditional modes come only from setters that also clear extension, so
  // meeting one here means inconsistent state.
  if (exitMode != EXIT_AT_CURRENT && exitMode != EXIT_AT_RECORDED) reportInternalError("Hit default case.");
  currentAddress = continuationAddress;
  return true;
}

void X86IRConstructorContext::setUnconditionalExit(BasicBlockCommon* exitBlock, Expression* exitTarget,
                                                   std::uint64_t tag) {
  block = exitBlock;
  target = exitTarget;
  exitMode = EXIT_COMPUTED;
  exitTag = tag;
  decoding = 0;
  extension = 0;
}

void X86IRConstructorContext::setConditionalExit(BasicBlockCommon* exitBlock, Expression* condition,
                                                 std::uint32_t takenAddress, std::uint32_t fallThrough,
                                                 std::uint64_t takenTag, std::uint64_t fallThroughTagWord) {
  block = exitBlock;
  continuationAddress = takenAddress;
  fallThroughAddress = fallThrough;
  target = condition;
  exitMode = EXIT_CONDITIONAL;
  exitTag = takenTag;
  fallThroughTag = fallThroughTagWord;
  decoding = 0;
  extension = 0;
}

// Needs generationContext to be set, as it starts null. The exit mode and addresses stay as they
// were.
void X86IRConstructorContext::stopForSubstitute(X86SubstituteRoutine routine) {
  generationContext->pendingSubstitute = routine;
  decoding = 0;
  extension = 0;
}

void X86IRConstructorContext::stopAndContinueAt(std::uint32_t address) {
  exitMode = EXIT_AT_RECORDED;
  continuationAddress = address;
  decoding = 0;
  extension = 0;
}
