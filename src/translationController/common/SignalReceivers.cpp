/*
 * Turns a register frame saved by translated code into a signal raised for the subject. Both
 * receivers rebuild a signal context through receive, which also finds the thread and brings its
 * register file up to date, then settle the subject state and pass it to raise. One takes that
 * state from the frame, the other maps it from the fault point. Byte-order repairs come first,
 * because all later steps read the repaired values.
 */
#include "translationController/common/SignalReceivers.h"

#include <cstring>
#include <utility>

#include "generationController/common/TargetCodeFaultMapper.h"
#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/DecodedFaultMap.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "translationController/common/TargetRegisters.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tlinux/TargetPlatform.h"

namespace {

// The planted register area: the machine context from its general registers to the end
// of its vector reserve.
constexpr std::size_t GENERAL_SLOTS = 48;
constexpr std::size_t FLOATING_POINT_SLOTS = 33;
constexpr std::size_t VECTOR_QUADWORDS = 34;
constexpr std::size_t VECTOR_BYTES = 16;
// 48 * 8 = 384 bytes of general registers, 33 * 8 = 264 of floating point, 8 for the vector
// pointer and 552 of reserve make 1208.
constexpr std::size_t REGISTER_AREA_BYTES = 1208;
constexpr unsigned CONTEXT_REGISTER = 4;

// The frame is copied into the machine context as one block, so a layout with other sizes or gaps
// must fail to compile.
static_assert(sizeof(mcontext_t::gp_regs) == GENERAL_SLOTS * 8 && sizeof(mcontext_t::fp_regs) == FLOATING_POINT_SLOTS * 8);
static_assert(offsetof(mcontext_t, vmx_reserve) + sizeof(mcontext_t::vmx_reserve) - offsetof(mcontext_t, gp_regs) ==
              REGISTER_AREA_BYTES);

bool swapped() { return swapMode == SWAP_MODE_SWAPPED; }

void reverse64(std::uint64_t* words, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) words[i] = __builtin_bswap64(words[i]);
}

// The signal context the frame stands for, and the thread whose context r4 held.
ThreadContext* receive(siginfo_t* info, void* registers, ExceptionState* context) {
  // Must precede the copy: the thread pointer is read from r4 in the copied context, and a
  // byte-reversed one could not be followed.
  byteSwapSavedRegisters(registers);
  byteSwapSiginfoHead(reinterpret_cast<std::uint32_t*>(info));
  std::memset(context, 0, sizeof *context);
  // The vector pointer is copied as a plain value, so it still points where the frame's did, not
  // into this context.
  std::memcpy(&context->uc_mcontext.gp_regs, registers, REGISTER_AREA_BYTES);
  ThreadContext* thread = reinterpret_cast<ThreadContext*>(context->getGpr(CONTEXT_REGISTER));
  thread->inTranslator = 1;
  copyTargetRegistersToSubjectState(context, thread);
  return thread;
}

[[noreturn]] void raise(ThreadContext* thread, siginfo_t* info, SubjectExecutionState state) {
  // For these two signals si_addr names the faulting instruction, so the host address gives way to
  // the subject's EIP. Other signals keep the si_addr they came with.
  if (info->si_signo == SIGILL || info->si_signo == SIGFPE) {
    info->si_addr = reinterpret_cast<void*>(static_cast<std::uintptr_t>(state.address));
  }
  theExceptionMechanism->raiseSubjectSignal(thread, info, state, state);
  // Not taken yet (an interrupt was pending): the block's frame and registers are gone, so
  // the run loop goes on from the raised state, and the instruction runs again.
  restartRunLoop(&thread->restartRecord, state, thread);
}

}  // namespace

void byteSwapSavedRegisters(void* registers) {
  if (!swapped()) return;
  std::uint64_t* slots = static_cast<std::uint64_t*>(registers);
  // Reverses 48 + 33 + 1 = 82 doublewords. The last, slot 81, is the pointer to the vector area,
  // which can be followed only after this step.
  reverse64(slots, GENERAL_SLOTS + FLOATING_POINT_SLOTS + 1);
  if (!BE_TARSEL_VMX) return;
  unsigned char* vectors = reinterpret_cast<unsigned char*>(slots[GENERAL_SLOTS + FLOATING_POINT_SLOTS]);
  for (std::size_t q = 0; q < VECTOR_QUADWORDS; ++q) {
    unsigned char* quadword = vectors + q * VECTOR_BYTES;
    // Eight exchanges reverse a quadword: byte 0 with 15, 1 with 14, up to 7 with 8.
    for (std::size_t b = 0; b < VECTOR_BYTES / 2; ++b) std::swap(quadword[b], quadword[VECTOR_BYTES - 1 - b]);
  }
}

void byteSwapSiginfoHead(std::uint32_t words[3]) {
  if (!swapped()) return;
  // A signal number 11 stored in the other order reads as 0x0B000000 until swapped, and raise
  // compares si_signo.
  for (int i = 0; i < 3; ++i) words[i] = __builtin_bswap32(words[i]);
}

void byteSwapExecutionState(SubjectExecutionState* state) {
  if (!swapped()) return;
  state->tag = X86CompatibilityTag(__builtin_bswap64(state->tag.value()));
  state->address = __builtin_bswap32(state->address);
}

void raiseSignalWithState(std::uint32_t* eip, std::uint64_t* tag, siginfo_t* info, void* registers) {
  SubjectExecutionState state(X86CompatibilityTag(*tag), *eip);
  byteSwapExecutionState(&state);
  ExceptionState context;
  ThreadContext* thread = receive(info, registers, &context);
  raise(thread, info, state);
}

void raiseSignalAtFaultPoint(siginfo_t* info, void* registers) {
  ExceptionState context;
  ThreadContext* thread = receive(info, registers, &context);
  DecodedFaultMap map;
  // The mapper reads the context that receive has just filled, so the two calls cannot change
  // places.
  raise(thread, info, TargetCodeFaultMapper::mapFaultToSubject(thread, &context, &map, info));
}
