// Hand-written frame of a generated class: the decoder instances that run its decode records
// are generated into the build tree from tools/x86desc (X86InterpreterBlocks.h).
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"

#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace {

std::uint64_t initialTag() { return isX87Precision80Bit() ? X86CompatibilityTag::F80 : 0; }

}  // namespace

X86VoskInterpreter::X86VoskInterpreter(ThreadContext* context)
    : X86InterpreterCommon(context),
      delegate(context, &stopFlag, &endOfBlockFlag, &codeSegmentBase, &runningTag, this),
      fetchBuffer(this),
      decode16(&fetchBuffer),
      decode32(&fetchBuffer) {
  entryTag = initialTag();
  runningTag = initialTag();
}

namespace threadInterpreter {

// Each thread context makes its interpreter as it is initialised and deletes it with it.
X86VoskInterpreter* makeThreadInterpreter(ThreadContext* context) { return new X86VoskInterpreter(context); }
void deleteThreadInterpreter(X86VoskInterpreter* interpreter) { delete interpreter; }

// A restarted run loop starts with the interpreter's stop state reset: no instruction is
// running any more.
void resetStopOf(ThreadContext* context) {
  if (context->interpreter == nullptr) return;
  context->interpreter->stopFlag = 0;
  context->interpreter->stateCurrent = 0;
  context->interpreter->fetchBuffer.loading = 0;
}

// The fault code reads the interpreter's last access and asks for interpretation.
std::uint32_t lastAccessOf(ThreadContext* context) { return context->interpreter->lastAccess.address; }
void forceInterpretationOf(ThreadContext* context) { context->interpreter->forceInterpret = 1; }

// The accesses of subject memory lie below 4 GiB; an atomic one reaches its operand
// through the aligned doubleword that holds it.
constexpr std::uint64_t SUBJECT_SPACE_END = 0x100000000ull;
constexpr std::uint32_t ALIGNED_DOUBLEWORD = ~7u;

bool accessFaultOf(ThreadContext* context, std::uint64_t hostAddress, std::uint32_t* subjectAddress) {
  const X86VoskInterpreter* interpreter = context->interpreter;
  if (interpreter == nullptr || interpreter->stateCurrent == 0 || hostAddress >= SUBJECT_SPACE_END) return false;
  const LastAccessRecord& access = interpreter->lastAccess;
  const std::uint64_t first = access.address & ALIGNED_DOUBLEWORD;
  const std::uint64_t end = std::uint64_t{access.address} + (access.size + 7) / 8;
  if (hostAddress < first || hostAddress >= end) return false;
  // The x86 names the operand's first byte unless a later one faulted, and a fetch no
  // earlier than the instruction's first byte.
  const std::uint32_t lowest = interpreter->fetchBuffer.loading != 0 ? interpreter->instructionStart : access.address;
  const std::uint32_t address = static_cast<std::uint32_t>(hostAddress);
  *subjectAddress = address > lowest ? address : lowest;
  return true;
}

SubjectExecutionState abandonInstructionOf(ThreadContext* context) { return context->interpreter->stateAtFault(); }

}  // namespace threadInterpreter
