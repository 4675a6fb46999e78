// Hand-written frame of a generated class: the decoder instances that run its decode records
// are generated into the build tree from tools/x86desc (X86InterpreterBlocks.h).
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"

#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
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

namespace {

// Each thread context makes its interpreter as it is initialised and deletes it with it.
X86VoskInterpreter* makeThreadInterpreter(ThreadContext* context) { return new X86VoskInterpreter(context); }
void deleteThreadInterpreter(X86VoskInterpreter* interpreter) { delete interpreter; }

// A restarted run loop starts with the interpreter's stop state reset: no instruction is
// running any more.
void resetStopOf(ThreadContext* context) {
  if (context->interpreter == nullptr) return;
  context->interpreter->stopFlag = 0;
  context->interpreter->stateCurrent = 0;
}

// The fault code reads the interpreter's last access and asks for interpretation.
std::uint32_t lastAccessOf(ThreadContext* context) { return context->interpreter->lastAccess.address; }
void forceInterpretationOf(ThreadContext* context) { context->interpreter->forceInterpret = 1; }

}  // namespace

// Named in the interpreter library's link options, so that every program linking the
// interpreter takes this object and its links in.
extern "C" const bool vexaThreadInterpreterLinked =
    (MachineStateLinks::createInterpreter = &makeThreadInterpreter,
     MachineStateLinks::deleteInterpreter = &deleteThreadInterpreter,
     MachineStateLinks::resetInterpreterStop = &resetStopOf, MachineStateLinks::interpreterLastAccess = &lastAccessOf,
     MachineStateLinks::forceInterpretation = &forceInterpretationOf, true);
