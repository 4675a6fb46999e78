#pragma once

class ThreadContext;

// What the i386 conventions ask of the system-call handlers above them, which the program's
// wiring fills in (SyscallHandler::dispatchSyscall). Without the handlers: an internal
// error.
namespace ConventionLinks {

// Runs the system call the thread entered: reads its number and arguments, calls the
// handler and sets the result.
extern void (*dispatchSyscall)(ThreadContext* context);

}  // namespace ConventionLinks
