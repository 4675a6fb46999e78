/*
 * Builds the stack frame a signal handler starts on and later turns it back into the interrupted
 * machine state. Both setup methods reserve space through allocateFrame, write the head, save the
 * state through writeFrameState and move the stack pointer last, because the saved values are read
 * from the live registers. On return, the restore methods find the frame from the stack pointer,
 * and restoreFrame reloads the signal mask where it applies, then the integer state, then the x87
 * and XMM state. The compatibility tag travels beside the registers throughout, since the x87
 * stack top lives in it.
 */
#include <csignal>
#include <cstring>

#include "fuse/Slinux-Sx86/SignalReturnPage.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/Slinux-Sx86/SubjectMemoryWords.h"
#include "fuse/Slinux-Sx86/X87StateImage.h"
#include "fuse/Tlinux-Sx86-Tppc/X86SigInfo.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/SignalMaskRules.h"
#include "fuse/vocabulary/SubjectMemoryLayout.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X86FlagHelpers.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"

using namespace subjectwords;

namespace {

// The frames and their parts, laid out as tools/syscalls/records.py describes them.
using PlainFrame = i386layout::PLAIN_FRAME;
using RtFrame = i386layout::RT_FRAME;
using Sigcontext = i386layout::SIGCONTEXT;
using Ucontext = i386layout::UCONTEXT;
using SaveArea = i386layout::FPSTATE;
// putFrameHead writes both kinds of frame with the plain frame's offsets, which holds only while
// these match.
static_assert(PlainFrame::pretcode == RtFrame::pretcode && PlainFrame::sig == RtFrame::sig,
              "both frames begin with the handler's return address and the signal");

// The return codes each frame still holds, as the kernel's do (debuggers know a frame by
// them); the handler returns through the signal return page's copies.
using signalReturnPage::PLAIN_RETURN_BYTES;
using signalReturnPage::RT_RETURN_BYTES;
// What the handler's return and the return code's pop took off the stack.
constexpr std::uint32_t PLAIN_POPPED = 8;
// The plain code pops the signal number after the handler's 4-byte return, so ESP ends at frame +
// 8; the rt code pops nothing, so it ends at frame + 4.
constexpr std::uint32_t RT_POPPED = 4;

// The rt frame's sigcontext, signal stack and mask of signals 1 to 64, inside its ucontext.
constexpr std::uint32_t RT_SIGCONTEXT = RtFrame::uc + Ucontext::uc_mcontext;
// Signal n is bit n - 1 of the mask: the low word holds signals 1 to 32, the high word 33 to 64.
constexpr std::uint32_t RT_SIGMASK_LOW = RtFrame::uc + Ucontext::uc_sigmask_val[0];
constexpr std::uint32_t RT_SIGMASK_HIGH = RtFrame::uc + Ucontext::uc_sigmask_val[1];

// The general registers of a sigcontext.
struct RegisterSlot {
  RegisterID id;
  std::uint32_t offset;
};
constexpr RegisterSlot SC_GENERAL_REGISTERS[] = {
    {REG_EDI, Sigcontext::edi}, {REG_ESI, Sigcontext::esi}, {REG_EBP, Sigcontext::ebp}, {REG_ESP, Sigcontext::esp},
    {REG_EBX, Sigcontext::ebx}, {REG_EDX, Sigcontext::edx}, {REG_ECX, Sigcontext::ecx}, {REG_EAX, Sigcontext::eax}};
// The selectors a sigcontext holds, by segment number (ES 0, CS 1, SS 2, DS 3, FS 4, GS 5).
struct SegmentSlot {
  // Also the distance of the selector's register from REG_ES, which restoreSigcontext relies on.
  unsigned segment;
  std::uint32_t offset;
};
// The requested privilege a restored code or stack selector is given.
constexpr std::uint32_t SC_USER_PRIVILEGE = 3;
constexpr SegmentSlot SC_SEGMENTS[] = {{0, Sigcontext::es}, {1, Sigcontext::cs}, {2, Sigcontext::ss},
                                       {3, Sigcontext::ds}, {4, Sigcontext::fs}, {5, Sigcontext::gs}};

// The save area's words as the frame shows them, and its two forms.
constexpr std::uint32_t FP_HIGH_HALF = 0xffff0000;
// Zero announces that the FXSR part with MXCSR and the XMM registers is meaningful; 0xffff
// announces plain x87 data alone.
constexpr std::uint16_t FP_MAGIC_FXSR = 0;
constexpr std::uint16_t FP_MAGIC_PLAIN = 0xffff;
// An XMM register's high half follows its low half.
constexpr std::uint32_t XMM_HIGH_HALF = 8;

// The flags a sigcontext shows, and those a sigreturn applies: ID, AC, OF, DF, SF, ZF, AF,
// PF and CF.
constexpr std::uint32_t SIGCONTEXT_EFLAGS_MASK = 0x3f7fd7;
// The trap flag, the interrupt flag and the I/O privilege level are shown to the handler, but its
// edits to them are ignored on return.
constexpr std::uint32_t RESTORED_EFLAGS = 0x240cd5;

// Under the classic mechanism the interrupted stack pointer may lag behind the stack
// translated code is using: frames keep this far below it.
constexpr std::uint32_t CLASSIC_STACK_GAP = 32768;

std::uint32_t regWord(ThreadContext* context, RegisterID id) { return readRegisterWord(context->registers, id); }

// Takes the tag because flags may be pending there and not yet stored in the registers.
std::uint32_t formEflags(ThreadContext* context, std::uint64_t tag) {
  return packEflags(context->registers, tag, 32) & SIGCONTEXT_EFLAGS_MASK;
}

// The head both frames begin with: the handler's return address (a handler installed
// without a restorer returns through the signal return page) and the signal number.
void putFrameHead(SubjectAddress frame, const SubjectSignalAction* action, SubjectAddress returnCode,
                  std::uint32_t signal) {
  put32(frame + PlainFrame::pretcode, (action->flags & SUBJECT_SA_RESTORER) != 0 ? action->restorer : returnCode);
  put32(frame + PlainFrame::sig, signal);
}

// The registers the handler starts with.
void pointRegistersAtFrame(ThreadContext* context, SubjectAddress frame, std::uint32_t signal, std::uint32_t edx,
                           std::uint32_t ecx) {
  // The values in EAX, EDX and ECX serve handlers compiled to take their arguments in registers;
  // others find them on the stack. The instruction pointer is not set here.
  std::uint32_t* registers = context->registers;
  writeRegisterWord(registers, REG_ESP, frame);
  writeRegisterWord(registers, REG_EAX, signal);
  writeRegisterWord(registers, REG_EDX, edx);
  writeRegisterWord(registers, REG_ECX, ecx);
}

// ST(i) of a save area.
void putFloatx80(SubjectAddress area, unsigned i, floatx80 value) {
  // An 80-bit value is split into a 64-bit significand and a 16-bit word of sign and exponent;
  // getFloatx80 joins them again.
  put64(area + SaveArea::st_significand[i], value.low);
  put16(area + SaveArea::st_exponent[i], value.high);
}

floatx80 getFloatx80(SubjectAddress area, unsigned i) {
  return floatx80{get64(area + SaveArea::st_significand[i]), get16(area + SaveArea::st_exponent[i])};
}

}  // namespace

// Picks the stack, places the frame on it and makes sure it can be written. Returns 0 when there
// is no room; it writes neither the frame nor the registers.
SubjectAddress SubjectConventions::allocateFrame(Fuse*, ThreadContext* context, SubjectExecutionState,
                                                 const SubjectSignalAction* action, std::uint32_t size) {
  const std::uint32_t esp = regWord(context, REG_ESP);
  std::uint32_t sp = esp;
  bool belowInterruptedStack = true;
  if (action->flags & SUBJECT_SA_ONSTACK) {
    const std::uint64_t base = context->getSubjectSignalStackPointer();
    const std::uint64_t end = base + context->getSubjectSignalStackSize();
    // Flags of 0 mean the alternate stack is enabled and not in use. If ESP already lies on it, a
    // nested handler's frame goes below ESP instead of over the frames at its end. ESP equal to
    // end counts as on it.
    if (context->getSubjectSignalStackFlags() == 0 && (esp < base || esp > end)) {
      sp = static_cast<std::uint32_t>(end);
      // The alternate stack has a fixed size, so the growth step below must not run for it.
      belowInterruptedStack = false;
    }
  } else if (!preciseMechanismActive) {
    sp -= CLASSIC_STACK_GAP;
  }
  // Leaves frame + 4 a multiple of 16, as the i386 ABI wants at a function's entry with the return
  // address pushed. With sp 0xbffdf000 and a size of 700: 0xbffded44, plus 4 and rounded down
  // 0xbffded40, minus 4 0xbffded3c. Rounding only moves down, so the frame's end never passes sp.
  const SubjectAddress frame = ((sp - size + 4) & ~15u) - 4;
  // The stack the frame goes on is the interrupted one: it grows when the frame needs it.
  const std::uint64_t limit = SubjectMemoryLayout::getSubjectStackLimit();
  const std::uint64_t top = SubjectMemoryLayout::getSubjectStackTop();
  // Only an ESP within the main stack can make it grow: with the limit at 0xbfde0000, ESP
  // 0xbfde0100 and a 700-byte frame, the frame falls below the limit. A thread's own stack
  // elsewhere goes straight to the range check.
  if (belowInterruptedStack && esp > limit && esp < top && frame < limit &&
      !FuseLinks::tryToAllocateMoreSubjectStack(context, frame)) {
    return 0;
  }
  // The whole range is checked here, before the setup methods write to any part of it.
  return FuseLinks::isSubjectRangeAccessibleUnlocked(context, frame, size, true, true) ? frame : 0;
}

// Fills the sigcontext from the live registers, apart from trapno and err, which writeFrameState
// adds. The registers must still be the interrupted ones.
void SubjectConventions::setupSigcontext(ThreadContext* context, SubjectExecutionState state, SubjectAddress s,
                                         SubjectAddress saveArea, std::uint32_t maskWord, const siginfo_t* info) {
  put16(s + Sigcontext::gs, static_cast<std::uint16_t>(regWord(context, REG_GS)));
  put16(s + Sigcontext::fs, static_cast<std::uint16_t>(regWord(context, REG_FS)));
  put16(s + Sigcontext::es, static_cast<std::uint16_t>(regWord(context, REG_ES)));
  put16(s + Sigcontext::ds, static_cast<std::uint16_t>(regWord(context, REG_DS)));
  for (const RegisterSlot& slot : SC_GENERAL_REGISTERS) put32(s + slot.offset, regWord(context, slot.id));
  put32(s + Sigcontext::eip, state.address);
  put16(s + Sigcontext::cs, static_cast<std::uint16_t>(regWord(context, REG_CS)));
  put32(s + Sigcontext::eflags, formEflags(context, state.tag.value()));
  // The same value as the esp slot. restoreSigcontext reads only the esp slot, so a handler's
  // change to this copy has no effect.
  put32(s + Sigcontext::esp_at_signal, regWord(context, REG_ESP));
  put16(s + Sigcontext::ss, static_cast<std::uint16_t>(regWord(context, REG_SS)));
  put32(s + Sigcontext::fpstate, saveArea);
  put32(s + Sigcontext::oldmask, maskWord);
  // The fault address has a meaning only for memory faults; for other signals the cr2 word is not
  // written.
  if (info->si_signo == SIGSEGV || info->si_signo == SIGBUS) {
    put32(s + Sigcontext::cr2, static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(info->si_addr)));
  }
}

// Writes the x87 part and the XMM part whatever the processor switches say; only the magic number
// depends on them. restoreFPState can therefore read both parts without looking at the magic.
void SubjectConventions::setupFPState(ThreadContext* context, SubjectExecutionState state, SubjectAddress f) {
  const std::uint32_t* registers = context->registers;
  const std::uint64_t tag = state.tag.value();
  const std::uint32_t statusWord = formX87StatusWord(registers, tag);
  // The upper half is filled with ones, as in the 32-bit memory image of FNSAVE: 0x37f becomes
  // 0xffff037f.
  put32(f + SaveArea::cw, regWord(context, REG_FPCW) | FP_HIGH_HALF);
  put32(f + SaveArea::sw, statusWord | FP_HIGH_HALF);
  put32(f + SaveArea::tag, formX87TagWord(registers, tag) | FP_HIGH_HALF);
  const unsigned top = static_cast<unsigned>((tag & X86CompatibilityTag::TOP_MASK) >> X86CompatibilityTag::TOP_SHIFT);
  // Empty registers are written too, unlike in putFPRegs; the tag word tells which ones count.
  // With top 6, ST(3) comes from physical register 1.
  for (unsigned i = 0; i < 8; ++i) putFloatx80(f, i, getX87RegisterAsFloatx80(registers, tag, (top + i) & 7));
  put16(f + SaveArea::status, static_cast<std::uint16_t>(statusWord));
  put16(f + SaveArea::magic, MMX_ENABLED || SSE_ENABLED ? FP_MAGIC_FXSR : FP_MAGIC_PLAIN);
  // MXCSR and the XMM registers are read from the context's xmmArea, not from its general register
  // array.
  put32(f + SaveArea::mxcsr, readRegisterWord(context->xmmArea, REG_MXCSR));
  for (unsigned i = 0; i < 8; ++i) {
    std::uint64_t low;
    std::uint64_t high;
    readXmmRegister(context->xmmArea, i, &low, &high);
    put64(f + SaveArea::xmm[i], low);
    put64(f + SaveArea::xmm[i] + XMM_HIGH_HALF, high);
  }
}

// The part the two frames share; the callers differ only in where the sigcontext and save area
// lie.
void SubjectConventions::writeFrameState(ThreadContext* context, SubjectExecutionState state, const siginfo_t* info,
                                         SubjectAddress sigcontext, SubjectAddress saveArea, std::uint32_t maskWord,
                                         std::uint32_t trap, std::uint32_t error) {
  setupSigcontext(context, state, sigcontext, saveArea, maskWord, info);
  put32(sigcontext + Sigcontext::trapno, trap);
  put32(sigcontext + Sigcontext::err, error);
  setupFPState(context, state, saveArea);
}

// Builds the frame for a handler that takes only the signal number. Returns its address, or 0 if
// no stack could be had.
SubjectAddress SubjectConventions::setupFrame(Fuse* fuse, ThreadContext* context, SubjectExecutionState state,
                                              const siginfo_t* info, const SubjectSignalAction* action,
                                              std::uint64_t mask, std::uint32_t trap, std::uint32_t error) {
  const SubjectAddress frame = allocateFrame(fuse, context, state, action, PlainFrame::SIZE);
  if (frame == 0) return 0;
  const std::uint32_t signal = static_cast<std::uint32_t>(info->si_signo);
  putFrameHead(frame, action, signalReturnPage::PLAIN_RETURN, signal);
  // The sigcontext's oldmask has room for signals 1 to 32 only, so the rest goes to extramask:
  // signal 34, bit 33 of the mask, becomes bit 1 there.
  writeFrameState(context, state, info, frame + PlainFrame::sc, frame + PlainFrame::fpstate,
                  static_cast<std::uint32_t>(mask), trap, error);
  put32(frame + PlainFrame::extramask, static_cast<std::uint32_t>(mask >> 32));
  putBytes(frame + PlainFrame::retcode, PLAIN_RETURN_BYTES, sizeof PLAIN_RETURN_BYTES);
  // Must stay after writeFrameState, which would otherwise save the handler's ESP, EAX, EDX and
  // ECX as the interrupted ones.
  pointRegistersAtFrame(context, frame, signal, 0, 0);
  return frame;
}

// Builds the frame for a handler that also takes a siginfo and a ucontext; otherwise it follows
// the steps of setupFrame, with the same 0 on failure.
SubjectAddress SubjectConventions::setupRtFrame(Fuse* fuse, ThreadContext* context, SubjectExecutionState state,
                                                const siginfo_t* info, const SubjectSignalAction* action,
                                                std::uint64_t mask, std::uint32_t trap, std::uint32_t error) {
  const SubjectAddress frame = allocateFrame(fuse, context, state, action, RtFrame::SIZE);
  if (frame == 0) return 0;
  const std::uint32_t signal = static_cast<std::uint32_t>(info->si_signo);
  const SubjectAddress ucontext = frame + RtFrame::uc;
  putFrameHead(frame, action, signalReturnPage::RT_RETURN, signal);
  // The handler's second and third stack arguments, pointing at the copies inside this same frame.
  put32(frame + RtFrame::pinfo, frame + RtFrame::info);
  put32(frame + RtFrame::puc, ucontext);
  // The subject's address serves as a host pointer unchanged.
  putSiginfo(reinterpret_cast<X86SigInfo*>(static_cast<std::uintptr_t>(frame + RtFrame::info)), info);
  put32(ucontext + Ucontext::uc_flags, 0);
  put32(ucontext + Ucontext::uc_link, 0);
  put32(ucontext + Ucontext::uc_stack_ss_sp, context->getSubjectSignalStackPointer());
  put32(ucontext + Ucontext::uc_stack_ss_flags, context->getSubjectSignalStackFlags());
  put32(ucontext + Ucontext::uc_stack_ss_size, context->getSubjectSignalStackSize());
  writeFrameState(context, state, info, frame + RT_SIGCONTEXT, frame + RtFrame::fpstate,
                  static_cast<std::uint32_t>(mask), trap, error);
  // The full mask is stored here as well as its low word in oldmask; restoreRtSigframe reads these
  // two words and not oldmask.
  put32(frame + RT_SIGMASK_LOW, static_cast<std::uint32_t>(mask));
  put32(frame + RT_SIGMASK_HIGH, static_cast<std::uint32_t>(mask >> 32));
  putBytes(frame + RtFrame::retcode, RT_RETURN_BYTES, sizeof RT_RETURN_BYTES);
  pointRegistersAtFrame(context, frame, signal, frame + RtFrame::info, ucontext);
  return frame;
}

// Reloads the selectors, general registers, instruction pointer and flags from the frame, so what
// the handler changed there takes effect. The tag must come in without pending flags, as
// restoreFrame supplies it, because the lazy field is not cleared here.
void SubjectConventions::restoreSigcontext(ThreadContext* context, SubjectExecutionState* state, SubjectAddress s) {
  std::uint32_t* registers = context->registers;
  std::uint64_t tag = state->tag.value();
  // Each selector takes its descriptor's base again. Code and stack return at the user's
  // privilege whatever privilege the frame's selectors ask for, as under Linux.
  for (const SegmentSlot& slot : SC_SEGMENTS) {
    std::uint32_t selector = get16(s + slot.offset);
    // A code selector of 0x20 in the frame, for example, becomes 0x23.
    if (slot.segment == X86_CS || slot.segment == X86_SS) selector |= SC_USER_PRIVILEGE;
    // Relies on the selector registers being numbered from REG_ES in segment order.
    writeRegisterWord(registers, REG_ES + slot.segment, selector);
    loadSegmentDescriptor(context, slot.segment, selector, &tag);
  }
  // This replaces ESP, so a frame address derived from it must be worked out beforehand, as the
  // callers do.
  for (const RegisterSlot& slot : SC_GENERAL_REGISTERS) writeRegisterWord(registers, slot.id, get32(s + slot.offset));
  state->address = get32(s + Sigcontext::eip);
  unpackEflags(registers, &tag, get32(s + Sigcontext::eflags), RESTORED_EFLAGS);
  state->tag = X86CompatibilityTag(tag);
}

// The counterpart of setupFPState. It continues from the tag that restoreSigcontext left in the
// state.
void SubjectConventions::restoreFPState(ThreadContext* context, SubjectExecutionState* state, SubjectAddress f) {
  std::uint32_t* registers = context->registers;
  std::uint64_t tag = state->tag.value();
  // Reading 16 bits drops the ones that setupFPState put in the upper half.
  writeRegisterWord(registers, REG_FPCW, get16(f + SaveArea::cw));
  const std::uint32_t statusWord = get32(f + SaveArea::sw);
  applyX87StatusWord(registers, &tag, statusWord);
  const std::uint32_t tagWord = get16(f + SaveArea::tag);
  applyX87Precision(&tag, tagWord);
  floatx80 stack[8];
  for (unsigned i = 0; i < 8; ++i) stack[i] = getFloatx80(f, i);
  // The stack top is bits 11 to 13 of the status word: 0xffff3000 gives 6. The ones in the upper
  // half do not reach the result.
  restoreX87Registers(registers, &tag, tagWord, (statusWord >> 11) & 7, stack);
  state->tag = X86CompatibilityTag(tag);
  writeRegisterWord(context->xmmArea, REG_MXCSR, get32(f + SaveArea::mxcsr));
  for (unsigned i = 0; i < 8; ++i) {
    writeXmmRegister(context->xmmArea, i, get64(f + SaveArea::xmm[i]), get64(f + SaveArea::xmm[i] + XMM_HIGH_HALF));
  }
}

// Shared by both sigreturns, which pass the addresses of the parts because the mask lies elsewhere
// in each frame. The registers are written to the context; the instruction pointer and tag come
// back in the returned state.
SubjectExecutionState SubjectConventions::restoreFrame(ThreadContext* context, SubjectAddress sigcontext,
                                                       SubjectAddress saveArea, SubjectAddress maskLow,
                                                       SubjectAddress maskHigh) {
  // The frame's mask returns where the handler ran at an exact state, or where no handler
  // runs on the context any more; never with the signals the translator keeps for itself.
  if (preciseMechanismActive || context->handlerDeliveredExactly != 0 || context->originalContext == nullptr) {
    sigset_t restored;
    HostSignalSet::clear(restored);
    // The high word is widened before the shift, as a 32-bit value cannot be shifted by 32: a high
    // word of 2 becomes bit 33, signal 34.
    restored.__val[0] = get32(maskLow) | static_cast<unsigned long>(static_cast<std::uint64_t>(get32(maskHigh)) << 32);
    removeReservedSignalsFromMask(&restored, SIG_SETMASK);
    // These two signals can never be blocked, whatever mask the handler left in the frame.
    HostSignalSet::remove(restored, SIGKILL);
    HostSignalSet::remove(restored, SIGSTOP);
    context->subjectSignalMask = restored;
  }
  // Starts from a new tag, so no pending flag operation of the handler survives. The precision in
  // force is entered before the x87 registers are restored; the address 0 is replaced by the
  // frame's eip.
  SubjectExecutionState state(X86CompatibilityTag(isX87Precision80Bit() ? X86CompatibilityTag::F80 : 0), 0);
  restoreSigcontext(context, &state, sigcontext);
  restoreFPState(context, &state, saveArea);
  return state;
}

// Expects ESP as the plain return code leaves it, so a restorer of the subject's own must also
// have popped the signal number.
SubjectExecutionState SubjectConventions::restoreSigframe(ThreadContext* context) {
  // For a frame at 0xbffded3c, ESP is now 0xbffded44, and taking off 8 gives the frame again.
  const SubjectAddress base = regWord(context, REG_ESP) - PLAIN_POPPED;
  return restoreFrame(context, base + PlainFrame::sc, base + PlainFrame::fpstate,
                      base + PlainFrame::sc + Sigcontext::oldmask, base + PlainFrame::extramask);
}

// Here only the return address is gone from the stack: ESP 0xbffded40 leads back to a frame at
// 0xbffded3c.
SubjectExecutionState SubjectConventions::restoreRtSigframe(ThreadContext* context) {
  const SubjectAddress base = regWord(context, REG_ESP) - RT_POPPED;
  return restoreFrame(context, base + RT_SIGCONTEXT, base + RtFrame::fpstate, base + RT_SIGMASK_LOW,
                      base + RT_SIGMASK_HIGH);
}
