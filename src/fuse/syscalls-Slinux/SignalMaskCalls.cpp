// The subject's signal masks, pending signals, waits for signals, queued signals,
// alternate stacks, alarm and signal descriptors.
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/Tlinux-Sx86-Tppc/X86SigInfo.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386FileLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386SignalLayouts.h"
#include "fuse/syscalls-Slinux/SignalCalls.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "fuse/vocabulary/SignalMaskRules.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "utilities/Tlinux/HostKernelCalls.h"
#include "utilities/common/SignalSets.h"

namespace {

// SS_ONSTACK_FLAG is only reported by sigaltstack in the old record; it is worked out from ESP at
// each call.
constexpr std::uint32_t SS_ONSTACK_FLAG = 1;
constexpr std::uint32_t SS_DISABLE_FLAG = SubjectSignalStack::SUBJECT_SS_DISABLE;
// A smaller new stack gets ENOMEM, unless the request disables the stack, in which case its size
// is not judged.
constexpr std::uint32_t MINIMUM_STACK_SIZE = 2048;

// Host system calls take their arguments as long, so pointers to host copies of the subject's
// records go through here.
long hostAddress(const void* pointer) { return static_cast<long>(reinterpret_cast<std::uintptr_t>(pointer)); }

bool readable(ThreadContext* context, std::uint32_t address, std::uint32_t length) {
  return isSubjectExtentAccessible(context, address, length, true, false);
}

bool writable(ThreadContext* context, std::uint32_t address, std::uint32_t length) {
  return isSubjectExtentAccessible(context, address, length, false, true);
}

// The subject can never block these two.
void withoutKillAndStop(sigset_t* set) {
  HostSignalSet::remove(*set, SIGKILL);
  HostSignalSet::remove(*set, SIGSTOP);
}

// What the host mask may hold of a subject set: never the signals the translator relies on.
sigset_t hostMaskOf(const sigset_t& subject) {
  // Works on a copy, so the subject's own mask keeps the reserved signals it asked to block and
  // reads them back later, while the host mask leaves them open.
  sigset_t host = subject;
  removeReservedSignalsFromMask(&host, SIG_SETMASK);
  return host;
}

// A thread about to block gives up its block store; its run loop looks the partition up
// again.
void dropCurrentBlockStore(ThreadContext* context) {
  context->currentPartition = nullptr;
  context->restartRequested = 1;
}

// set with its first size bytes (in the subject's layout) taken from replacement.
sigset_t replacedLeadingBytes(const sigset_t& set, const sigset_t& replacement, std::uint32_t size) {
  constexpr std::uint64_t WORD_BITS = 8 * sizeof(unsigned long);
  sigset_t result = set;
  // With size 4 and 64-bit words, word 0 gets bits = min(32 - 0, 64) = 32, so signals 1 to 32 come
  // from replacement and 33 to 64 stay as in set. Word 1 starts at bit 64, past the 32 given, and
  // is kept whole.
  for (std::uint64_t word = 0; word < sizeof(sigset_t) / sizeof(unsigned long); ++word) {
    const std::uint64_t first = word * WORD_BITS;
    // The comparison comes before the subtraction because the values are unsigned: 32 - 64 would
    // wrap to a huge count and take the whole word.
    const std::uint64_t bits = 8ull * size <= first ? 0 : std::min<std::uint64_t>(8ull * size - first, WORD_BITS);
    // A full word is a case of its own because shifting a 64-bit value by 64 is undefined in C++.
    // With bits 0 the formula gives an empty mask.
    const unsigned long taken = bits == WORD_BITS ? ~0ul : (1ul << bits) - 1;
    result.__val[word] = (set.__val[word] & ~taken) | (replacement.__val[word] & taken);
  }
  return result;
}

// Makes `next` the subject's mask and the host's (without the signals the translator keeps):
// 0, or EINTR while a signal is due (delivered first, the call then issued again), or the
// host's failure. No subject signal is handled against a mask that is neither the old nor
// the new; the subject's changes first, so that a signal the host delivers as its mask
// changes is judged against the new one, and a signal the translator queued while it was
// blocked is delivered as the call returns.
int installSubjectMask(ThreadContext* context, sigset_t next) {
  // Holds the host mask from before the block. Only the two failure paths put it back; on success
  // the SIG_SETMASK below replaces the host mask and so ends the block.
  sigset_t saved;
  SignalManagerAboveOS::blockAllSignals(&saved);
  // Tested only once host signals are blocked, so that no host handler on this thread can make a
  // signal due between the test and the mask change.
  if (context->interruptPending != 0) {
    // Marks the call as interrupted. Neither mask has changed yet, so issuing the call again
    // starts from the same old mask.
    context->syscallInterrupted = 1;
    SignalManagerAboveOS::restoreAllSignals(&saved);
    return EINTR;
  }
  // Kept for the failure path, which must leave the subject's mask as it was.
  const sigset_t old = context->subjectSignalMask;
  // SIGKILL and SIGSTOP are dropped silently, as Linux does, so a later read of the mask does not
  // show them even if the subject asked for them.
  withoutKillAndStop(&next);
  context->subjectSignalMask = next;
  const sigset_t host = hostMaskOf(next);
  if (hostSignalMask(SIG_SETMASK, &host, nullptr) != 0) {
    // errno is saved first, because restoring the signals may make host calls that overwrite it.
    const int failure = errno;
    context->subjectSignalMask = old;
    SignalManagerAboveOS::restoreAllSignals(&saved);
    return failure;
  }
  // The new mask may have opened a signal that was queued while blocked. This looks for one,
  // unless a signal is already due.
  if (context->interruptPending == 0) SignalManagerAboveOS::setBlockedSignalPendingFromCurrentMask(context);
  return 0;
}

// The lowest-numbered signal of `wanted` pending at the host; one beyond any signal when
// none is.
int lowestHostPending(const sigset_t& wanted) {
  sigset_t pending;
  HostSignalSet::clear(pending);
  // If the host call fails, the result is the same as with nothing pending, so a queued signal is
  // then preferred.
  if (hostCall(SYS_rt_sigpending, &pending, sizeof(unsigned long)) == 0) {
    for (int signal = 1; signal <= PendingSignalQueue::LAST_SIGNAL; ++signal) {
      if (HostSignalSet::contains(wanted, signal) && HostSignalSet::contains(pending, signal)) return signal;
    }
  }
  // One past the last signal lets the caller compare with a plain less-than: any valid queued
  // number is below it.
  return PendingSignalQueue::LAST_SIGNAL + 1;
}

}  // namespace

SyscallReturn doSigprocmask(ThreadContext* context, SyscallError error, int how, std::uint32_t set,
                            std::uint32_t oldSet, std::uint32_t size) {
  // Taken before any change, since the old set stored at the end must be the mask from before this
  // call, even when set and oldSet are the same address.
  const sigset_t old = context->subjectSignalMask;
  if (set != 0) {
    if (!readable(context, set, size)) return error.fail(EFAULT);
    sigset_t given;
    getSubjectSignalSet(&given, set, size);
    sigset_t next;
    // An invalid how is refused only when a set is given; with a null set the call just reports
    // the mask and how is ignored.
    switch (how) {
      case SIG_BLOCK:
        sigsetUnion(&next, &old, &given);
        break;
      case SIG_UNBLOCK:
        sigsetDifference(&next, &old, &given);
        break;
      case SIG_SETMASK:
        // A set shorter than the mask (the old call's 32 signals) replaces only its part.
        next = replacedLeadingBytes(old, given, size);
        break;
      default:
        return error.fail(EINVAL);
    }
    // On failure the old set is not written. With EINTR the call is issued again and stores it
    // then.
    const int failure = installSubjectMask(context, next);
    if (failure != 0) return error.fail(failure);
  }
  // Checked after the new mask is in force, so a bad old-set address answers EFAULT with the mask
  // already changed.
  if (oldSet != 0) {
    if (!writable(context, oldSet, size)) return error.fail(EFAULT);
    putSubjectSignalSet(oldSet, &old, size);
  }
  return 0;
}

SyscallReturn SyscallHandler::sigprocmask(ThreadContext* context, SyscallCall call, SyscallError error) {
  // The old call carries no size; its set is a single 32-bit word, so SIG_SETMASK leaves signals
  // 33 to 64 as they were.
  return doSigprocmask(context, error, static_cast<int>(call.argument(1)), call.argument(2),
                       call.argument(3), 4);
}

SyscallReturn SyscallHandler::rt_sigprocmask(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t size = call.argument(4);
  if (size != I386_SIGSET_BYTES) return error.fail(EINVAL);
  return doSigprocmask(context, error, static_cast<int>(call.argument(1)), call.argument(2),
                       call.argument(3), size);
}

SyscallReturn SyscallHandler::sgetmask(ThreadContext* context, SyscallCall call, SyscallError) {
  // Only signals 1 to 32 fit the answer. The unsigned 32-bit step cuts off the upper half of the
  // mask word.
  return static_cast<SyscallReturn>(static_cast<std::uint32_t>(context->subjectSignalMask.__val[0]));
}

SyscallReturn SyscallHandler::ssetmask(ThreadContext* context, SyscallCall call, SyscallError error) {
  // Read before the install replaces it, because the old mask is this call's answer.
  const std::uint32_t old = static_cast<std::uint32_t>(context->subjectSignalMask.__val[0]);
  sigset_t next;
  HostSignalSet::clear(next);
  // The argument is 32 bits wide, so signals 33 to 64 become unblocked here, unlike in
  // sigprocmask, which keeps them.
  next.__val[0] = call.argument(1);
  const int failure = installSubjectMask(context, next);
  if (failure != 0) return error.fail(failure);
  return static_cast<SyscallReturn>(old);
}

SyscallReturn SyscallHandler::sigpending(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t address = call.argument(1);
  if (!writable(context, address, 4)) return error.fail(EFAULT);
  sigset_t pending;
  HostSignalSet::clear(pending);
  if (hostCall(SYS_rt_sigpending, &pending, sizeof(unsigned long)) != 0) return error.fail(errno);
  // The host no longer counts signals that the translator has taken and queued as pending, so they
  // are added to its answer.
  SignalManagerAboveOS::addQueuedSignals(context, &pending);
  // Stores only signals 1 to 32, the four bytes checked above.
  putSubjectSignalSet(address, &pending, 4);
  return 0;
}

SyscallReturn SyscallHandler::rt_sigpending(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t address = call.argument(1);
  const std::uint32_t size = call.argument(2);
  // A size the host refuses is its to answer.
  if (size <= I386_SIGSET_BYTES && !writable(context, address, size)) return error.fail(EFAULT);
  sigset_t pending;
  HostSignalSet::clear(pending);
  // The subject's size goes to the host unchanged. A size above I386_SIGSET_BYTES skipped the
  // address check, so the host's refusal is what keeps the store below from being reached with it.
  if (hostCall(SYS_rt_sigpending, &pending, static_cast<unsigned long>(size)) != 0) return error.fail(errno);
  SignalManagerAboveOS::addQueuedSignals(context, &pending);
  putSubjectSignalSet(address, &pending, size);
  return 0;
}

SyscallReturn doSigsuspend(ThreadContext* context, SyscallError error, const sigset_t& mask) {
  if (preciseMechanismActive) dropCurrentBlockStore(context);
  PtraceStatus* ptrace = context->ptraceStatus;
  ptrace->attachToChildren(context);
  // The signal that ends the wait is judged against the suspension mask; the subject mask
  // stays the one the subject returns to.
  sigset_t suspension = mask;
  withoutKillAndStop(&suspension);
  // The host does not know of signals the translator already holds, so without this test the
  // thread could sleep although a signal it waits for has arrived.
  if (SignalManagerAboveOS::takeQueuedSignalForWait(context, suspension)) return error.fail(EINTR);
  const sigset_t host = hostMaskOf(mask);
  long result = 0;
  // Marks the thread as waiting just around the host call and is cleared whatever the outcome.
  // Relaxed order makes the store atomic but orders no other memory access.
  __atomic_store_n(&ptrace->inBlockingWait, 1, __ATOMIC_RELAXED);
  invokeNativeSyscall2(&result, error.flag, error.passedOn, context, SYS_rt_sigsuspend, hostAddress(&host),
                       static_cast<long>(sizeof(unsigned long)));
  __atomic_store_n(&ptrace->inBlockingWait, 0, __ATOMIC_RELAXED);
  // The last argument is true only when the host call ended with EINTR; with the error flag set,
  // result holds the error number, not -1.
  SignalManagerAboveOS::judgeWaitEndingSignal(context, suspension, error.isSet() && result == EINTR);
  return static_cast<SyscallReturn>(result);
}

// The i386 sigsuspend takes its 32 signals as a value, in the third argument.
SyscallReturn SyscallHandler::sigsuspend(ThreadContext* context, SyscallCall call, SyscallError error) {
  sigset_t mask;
  HostSignalSet::clear(mask);
  // Signals 33 to 64 stay clear in the mask, so they are not blocked during the wait.
  mask.__val[0] = call.argument(3);
  return doSigsuspend(context, error, mask);
}

SyscallReturn SyscallHandler::rt_sigsuspend(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t address = call.argument(1);
  const std::uint32_t size = call.argument(2);
  // The size is judged before the address, so a call wrong in both answers EINVAL.
  if (size != I386_SIGSET_BYTES) return error.fail(EINVAL);
  if (!readable(context, address, size)) return error.fail(EFAULT);
  sigset_t mask;
  getSubjectSignalSet(&mask, address, size);
  return doSigsuspend(context, error, mask);
}

SyscallReturn SyscallHandler::rt_sigtimedwait(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t setAddress = call.argument(1);
  const std::uint32_t infoAddress = call.argument(2);
  const std::uint32_t timeoutAddress = call.argument(3);
  const std::uint32_t size = call.argument(4);
  if (size != I386_SIGSET_BYTES) return error.fail(EINVAL);
  // All three addresses are checked before waiting. An info address found bad afterwards would
  // cost the subject a signal that was already consumed.
  if (!readable(context, setAddress, size) || (infoAddress != 0 && !writable(context, infoAddress, X86SigInfo::SIZE)) ||
      (timeoutAddress != 0 && !readable(context, timeoutAddress, I386_TIME_RECORD_BYTES))) {
    return error.fail(EFAULT);
  }
  // The subject may wait for any signal, the reserved ones too.
  sigset_t wanted;
  getSubjectSignalSet(&wanted, setAddress, size);
  struct timespec timeout;
  if (timeoutAddress != 0) {
    dropCurrentBlockStore(context);
    getI386Timespecs(timeoutAddress, &timeout, 1);
  }
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  long result = 0;
  // A signal the translator queued is taken first when it is the lowest-numbered one due,
  // as the kernel takes them; otherwise the host's.
  const int queued = SignalManagerAboveOS::lowestQueuedSignal(context, wanted);
  // With signal 10 queued and 12 pending at the host, 10 is taken here. With 10 pending at the
  // host too, the test is false and the host supplies it. If the queued signal can't be taken
  // after all, the host call runs as well.
  if (queued != 0 && queued < lowestHostPending(wanted) &&
      SignalManagerAboveOS::takeQueuedSignal(context, queued, &info)) {
    result = queued;
  } else {
    invokeNativeSyscall4(&result, error.flag, error.passedOn, context, SYS_rt_sigtimedwait, hostAddress(&wanted),
                         infoAddress != 0 ? hostAddress(&info) : 0, timeoutAddress != 0 ? hostAddress(&timeout) : 0,
                         static_cast<long>(sizeof(unsigned long)));
  }
  // The record is written only for a signal really received: not after an error or timeout, and
  // not when the call was marked as interrupted.
  if (!error.isSet() && infoAddress != 0 && context->syscallInterrupted == 0) {
    X86SigInfo subject;
    std::memset(&subject, 0, sizeof subject);
    putSiginfo(&subject, &info);
    copyToSubject(infoAddress, subject.bytes, sizeof subject.bytes);
  }
  return static_cast<SyscallReturn>(result);
}

SyscallReturn SyscallHandler::rt_sigqueueinfo(ThreadContext* context, SyscallCall call, SyscallError error) {
  // Kept signed so that a negative pid is sign-extended to the host's long: 0xffffffff arrives as
  // -1, not as 4294967295.
  const std::int32_t pid = static_cast<std::int32_t>(call.argument(1));
  const int signal = static_cast<int>(call.argument(2));
  const std::uint32_t infoAddress = call.argument(3);
  if (!readable(context, infoAddress, X86SigInfo::SIZE)) return error.fail(EFAULT);
  X86SigInfo subject;
  copyFromSubject(subject.bytes, infoAddress, sizeof subject.bytes);
  siginfo_t info;
  std::memset(&info, 0, sizeof info);
  // The i386 and host records differ in layout, so the subject's is converted into a zeroed host
  // one.
  getSiginfo(&info, &subject);
  return error.fromHost(hostCall(SYS_rt_sigqueueinfo, static_cast<long>(pid), static_cast<long>(signal), &info));
}

SyscallReturn SyscallHandler::sigaltstack(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t newAddress = call.argument(1);
  const std::uint32_t oldAddress = call.argument(2);
  const I386Stack current{context->getSubjectSignalStackPointer(), context->getSubjectSignalStackFlags(),
                          context->getSubjectSignalStackSize()};
  const std::uint64_t esp = readRegisterWord(context->registers, REG_ESP);
  // Both ends count: with the stack at 0x1000 and size 0x800, ESP from 0x1000 to 0x1800 is on it,
  // the top being where an empty stack starts. The 64-bit sum keeps a stack near 4 GB from
  // wrapping to a low address.
  const bool onStack = current.stackPointer <= esp && std::uint64_t{current.stackPointer} + current.size >= esp;
  // Failures are collected rather than answered at once, so that neither the old record nor the
  // stack's settings change unless every check has passed.
  int failure = 0;
  I386Stack next{};
  if (newAddress != 0) {
    if (!readable(context, newAddress, I386_STACK_BYTES)) {
      failure = EFAULT;
    } else {
      next = getI386Stack(newAddress);
      // The stack may not be replaced or disabled while the subject runs on it.
      if (onStack) {
        failure = EPERM;
      } else if (next.flags > SS_DISABLE_FLAG) {
        failure = EINVAL;
      } else if (next.size < MINIMUM_STACK_SIZE && (next.flags & SS_DISABLE_FLAG) == 0) {
        failure = ENOMEM;
      }
    }
  }
  // A bad old address overrides any failure found above with EFAULT.
  if (oldAddress != 0 && !writable(context, oldAddress, I386_STACK_BYTES)) failure = EFAULT;
  if (failure != 0) return error.fail(failure);
  if (oldAddress != 0) {
    // The new record was read into next before this store, so the subject may pass one address for
    // both.
    I386Stack old = current;
    if (onStack && (old.flags & SS_DISABLE_FLAG) == 0) old.flags |= SS_ONSTACK_FLAG;
    putI386Stack(oldAddress, old);
  }
  if (newAddress != 0) {
    const bool disable = (next.flags & SS_DISABLE_FLAG) != 0;
    // Rounded down to a multiple of 4: 0x1003 becomes 0x1000. The size is kept as given, and a
    // disabled stack is stored with address and size 0.
    context->setSubjectSignalStackPointer(disable ? 0 : next.stackPointer & ~3u);
    context->setSubjectSignalStackSize(disable ? 0 : next.size);
    context->setSubjectSignalStackFlags(next.flags);
  }
  return 0;
}

std::uint32_t alarmSecondsLeft(const struct itimerval& previous) {
  const std::uint32_t seconds = static_cast<std::uint32_t>(previous.it_value.tv_sec);
  const long microseconds = previous.it_value.tv_usec;
  // 2.5 seconds left answers 3 and 2.499999 answers 2. With 0.3 left, seconds is 0 and the last
  // line answers 1, so 0 is returned only when no time was left.
  if (microseconds > 499999) return seconds + 1;
  if (seconds != 0) return seconds;
  return microseconds > 0 ? 1 : 0;
}

SyscallReturn SyscallHandler::alarm(ThreadContext* context, SyscallCall call, SyscallError error) {
  struct itimerval next;
  // The zero interval makes the timer fire once. With an argument of 0 the whole value is zero,
  // which disarms the timer, and the call still answers the time left.
  std::memset(&next, 0, sizeof next);
  next.it_value.tv_sec = static_cast<time_t>(call.argument(1));
  struct itimerval previous;
  std::memset(&previous, 0, sizeof previous);
  if (hostCall(SYS_setitimer, ITIMER_REAL, &next, &previous) != 0) return error.fail(errno);
  return static_cast<SyscallReturn>(alarmSecondsLeft(previous));
}

SyscallReturn doSignalfd(ThreadContext* context, SyscallError error, int fd, std::uint32_t mask, std::uint32_t size,
                         int flags) {
  if (size != I386_SIGSET_BYTES) return error.fail(EINVAL);
  if (!readable(context, mask, size)) return error.fail(EFAULT);
  sigset_t wanted;
  getSubjectSignalSet(&wanted, mask, size);
  // The descriptor will not report the reserved signals, even if the subject listed them; no error
  // tells it so.
  removeReservedSignalsFromMask(&wanted, SIG_SETMASK);
  const long result = hostCall(SYS_signalfd4, static_cast<long>(fd), &wanted, static_cast<long>(size),
                               static_cast<long>(flags));
  if (result == -1) return error.fail(errno);
  // A descriptor that existed only takes the new mask.
  if (fd != -1) return static_cast<SyscallReturn>(result);
  const int descriptor = static_cast<int>(result);
  // A new descriptor must also be recorded as a signal descriptor in the translator's own table;
  // if that fails, the subject gets EMFILE.
  if (!registerSubjectDescriptor(context, descriptor, FDT_SIGNAL, nullptr)) return error.fail(EMFILE);
  return descriptor;
}

SyscallReturn SyscallHandler::signalfd(ThreadContext* context, SyscallCall call, SyscallError error) {
  // The older call has no flags argument and is served as signalfd4 with flags 0.
  return doSignalfd(context, error, static_cast<int>(call.argument(1)), call.argument(2),
                    call.argument(3), 0);
}

SyscallReturn SyscallHandler::signalfd4(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doSignalfd(context, error, static_cast<int>(call.argument(1)), call.argument(2),
                    call.argument(3), static_cast<int>(call.argument(4)));
}
