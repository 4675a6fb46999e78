#pragma once

#include <csignal>
#include <cstdint>

#include "subjectMachineStateManager/exceptions/common/ReservedSignals.h"

// The host action flags for a subject action's flags: SA_RESTORER and SA_NODEFER cleared,
// SA_SIGINFO and SA_ONSTACK added; SA_RESETHAND cleared for SIGSEGV and SIGBUS, and for
// the other signals while the fully precise mechanism runs (it resets the subject's
// disposition itself).
std::uint32_t makeTargetSigactionFlags(std::uint32_t subjectFlags, int signal);
