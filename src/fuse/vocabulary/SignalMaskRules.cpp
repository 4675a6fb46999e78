/*
 * Turns a subject's sigaction flags into the host's.
 */
#include "fuse/vocabulary/SignalMaskRules.h"

#include <csignal>

#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

std::uint32_t makeTargetSigactionFlags(std::uint32_t subjectFlags, int signal) {
  // The subject's bits keep their places in the host's word.
  std::uint32_t flags = (subjectFlags & ~(SUBJECT_SA_RESTORER | SUBJECT_SA_NODEFER)) | SA_SIGINFO | SA_ONSTACK;
  // With SA_RESETHAND kept, the host would drop its handler at the first signal, and a second
  // SIGSEGV would meet the default action.
  if (signal == SIGSEGV || signal == SIGBUS || preciseMechanismActive)
    flags &= ~static_cast<std::uint32_t>(SA_RESETHAND);
  return flags;
}
