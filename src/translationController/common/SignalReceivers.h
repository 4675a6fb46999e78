#pragma once

#include <csignal>
#include <cstdint>

struct SubjectExecutionState;

// The receivers of translated code's full-state save calls: they turn the planted frame
// (the general-register array of a signal context's machine context on, 1208 bytes) into
// a signal context, copy the pinned host registers into the thread's register file and
// raise the signal for the subject. They never return: when the exception mechanism
// returns (the signal was not taken at once), the thread's run loop restarts at the
// raised state, so the instruction runs again after the pending interrupt is served.

// The stored-state form: the subject state {tag, eip} travels in the frame.
[[noreturn]] void raiseSignalWithState(std::uint32_t* eip, std::uint64_t* tag, siginfo_t* info, void* registers);
// The fault-point form: the state is mapped from the fault point in the NIP slot.
[[noreturn]] void raiseSignalAtFaultPoint(siginfo_t* info, void* registers);

// Byte-order repairs of what little-endian code stored (nothing unless the register file is
// byte-swapped): every saved register and, with vector registers, the vector area;
// the first three words of a siginfo; a subject state's tag and EIP.
void byteSwapSavedRegisters(void* registers);
void byteSwapSiginfoHead(std::uint32_t words[3]);
void byteSwapExecutionState(SubjectExecutionState* state);
