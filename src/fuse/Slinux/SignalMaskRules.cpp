/*
 * Keeps SIGSEGV, SIGBUS and the interpreter's own signal out of masks that would block them, and
 * turns a subject's sigaction flags into the host's.
 */
#include "fuse/Slinux/SignalMaskRules.h"

#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"

namespace {

constexpr std::uint32_t HOST_SA_SIGINFO = 0x00000004;
constexpr std::uint32_t HOST_SA_RESTORER = 0x04000000;
constexpr std::uint32_t HOST_SA_ONSTACK = 0x08000000;
constexpr std::uint32_t HOST_SA_NODEFER = 0x40000000;
constexpr std::uint32_t HOST_SA_RESETHAND = 0x80000000;

}  // namespace

void removeReservedSignalsFromMask(sigset_t* set, int how) {
  // SIG_UNBLOCK needs no filtering, since it cannot block a signal.
  if (how != SIG_BLOCK && how != SIG_SETMASK) return;
  HostSignalSet::remove(*set, INTERP_ONLY_SIGNAL);
  HostSignalSet::remove(*set, SIGBUS);
  HostSignalSet::remove(*set, SIGSEGV);
}

std::uint32_t makeTargetSigactionFlags(std::uint32_t subjectFlags, int signal) {
  std::uint32_t flags = (subjectFlags & ~(HOST_SA_RESTORER | HOST_SA_NODEFER)) | HOST_SA_SIGINFO | HOST_SA_ONSTACK;
  // With SA_RESETHAND the host would drop its handler after one delivery; here the handler has to
  // stay installed.
  if (signal == SIGSEGV || signal == SIGBUS || preciseMechanismActive) flags &= ~HOST_SA_RESETHAND;
  return flags;
}
