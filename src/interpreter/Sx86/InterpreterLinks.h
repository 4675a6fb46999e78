#pragma once

#include <cstdint>

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "x86Decoder/X86DecoderFrame.h"
#include "x86Decoder/X86NInstruction.h"

class InstructionFetchBuffer;
class ThreadContext;
class X86VoskInterpreterDelegate;

// One dispatch block of the interpreter's decoder instances.
typedef X86OpcodeDispatchTable<X86VoskInterpreterDelegate, X86NInstruction<InstructionFetchBuffer>>
    X86InterpreterDispatchTable;

// What the interpreter asks of the parts above it, and the dispatch blocks its block loop
// decodes with. Each entry has its production default, the answer of a process without
// the part above; the translator's wiring (TranslatorWiring.cpp) fills in the owners' as
// it starts, tests replace them (ScopedLink).
namespace InterpreterLinks {

// The system-call emulation: serves the call INT 0x80 makes (number in EAX, the address
// after the INT in words 42 and 47, the tag in 88-89) and returns when the subject goes on
// after it; otherwise it restarts the run loop. Until the process emulation fills it in:
// the internal error "Function not implemented.".
extern void (*handleSyscall)(ThreadContext* context);

// The dispatch blocks of 16-bit code (block A) and of 32-bit code (block B): by default
// the generated decoder instances' own.
extern const X86InterpreterDispatchTable* block16;
extern const X86InterpreterDispatchTable* block32;

// Memory-consistency control: gives up the thread's turn, and waits for it at a safe
// point (which may restart the run loop). Until memory-consistency control is there:
// nothing.
extern void (*releaseTurn)(ThreadContext* context, bool leaving);
extern void (*waitForTurnAtSafePoint)(ThreadContext* context, SubjectExecutionState state);

// The ptrace emulation: raises the single-step trap (SIGTRAP, trace trap) at the state,
// which may restart the run loop. Until the ptrace emulation is there: nothing.
extern void (*raiseSingleStepTrap)(ThreadContext* context, SubjectExecutionState state);

// The IR construction: writes the flags that translated code keeps lazily, as the tag's
// lazy-flag header records them, into the register file and clears the marks it resolved.
// Until the IR construction is there: nothing while no lazy flag is pending; a pending one
// is an internal error.
extern void (*rectifyThreadState)(ThreadContext* context, std::uint64_t* tag);

// The host's 64-bit time base, which RDTSC shows the subject: by default the host layer's
// readHostTimeBase.
extern std::uint64_t (*readHostTimeBase)();

// Memory-ordered code (mode 4): the barrier before each subject read (isync) and the one
// before each subject write (lwsync): by default the host layer's hostReadBarrier and
// hostWriteBarrier.
extern void (*barrierBeforeRead)();
extern void (*barrierBeforeWrite)();

}  // namespace InterpreterLinks
