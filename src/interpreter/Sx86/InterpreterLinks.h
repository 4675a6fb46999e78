#pragma once

class ThreadContext;

// What the interpreter asks of the parts above it. Each entry has its production default,
// the answer of a process without the part above; the owners fill in theirs as they start,
// tests replace them.
namespace InterpreterLinks {

// The system-call emulation: serves the call INT 0x80 makes (number in EAX, the address
// after the INT in words 42 and 47, the tag in 88-89) and returns when the subject goes on
// after it; otherwise it restarts the run loop. Until the process emulation fills it in:
// the internal error "Function not implemented.".
extern void (*handleSyscall)(ThreadContext* context);

}  // namespace InterpreterLinks
