/*
 * Defines the replaceable pointers the interpreter calls and decodes through, each starting with a
 * usable target so that callers need no null check. The defaults for turns and tracing simply
 * return, while a system call or a pending lazy flag ends in an error report because its work
 * cannot be skipped.
 */
#include "interpreter/Sx86/InterpreterLinks.h"

#include "errorManager/jx/common/Report.h"
#include "interpreter/Sx86-autogen/X86InterpreterBlocks.h"
#include "utilities/Tlinux/HostCpu.h"

namespace {

void noSystemCalls(ThreadContext*) { reportInternalError("Function not implemented."); }

void noTurns(ThreadContext*, bool) {}
void noTurnToWaitFor(ThreadContext*, SubjectExecutionState) {}
void noTrace(ThreadContext*, SubjectExecutionState) {}

void rectifyNothingPending(ThreadContext*, std::uint64_t* tag) {
  // Any header bit set means the register file lacks current flag values, so returning quietly
  // would let stale flags be read.
  if ((*tag & X86CompatibilityTag::LAZY_FLAG_HEADER_MASK) != 0) reportInternalError("Function not implemented.");
}

}  // namespace

namespace InterpreterLinks {

void (*handleSyscall)(ThreadContext*) = &noSystemCalls;
const X86InterpreterDispatchTable* block16 = &X86InterpreterInstanceA::block;
const X86InterpreterDispatchTable* block32 = &X86InterpreterInstanceB::block;
void (*releaseTurn)(ThreadContext*, bool) = &noTurns;
void (*waitForTurnAtSafePoint)(ThreadContext*, SubjectExecutionState) = &noTurnToWaitFor;
void (*raiseSingleStepTrap)(ThreadContext*, SubjectExecutionState) = &noTrace;
void (*rectifyThreadState)(ThreadContext*, std::uint64_t*) = &rectifyNothingPending;
// Without the leading :: the name would mean the pointer being defined here.
std::uint64_t (*readHostTimeBase)() = &::readHostTimeBase;
void (*barrierBeforeRead)() = &::hostReadBarrier;
void (*barrierBeforeWrite)() = &::hostWriteBarrier;

}  // namespace InterpreterLinks
