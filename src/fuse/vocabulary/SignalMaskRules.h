#pragma once

#include <csignal>
#include <cstdint>

// The subject may not take over the host signals the translator relies on: the thread
// interrupt (INTERP_ONLY_SIGNAL) and the two fault signals.

// For SIG_BLOCK and SIG_SETMASK removes INTERP_ONLY_SIGNAL, SIGBUS and SIGSEGV from the
// set; SIG_UNBLOCK (and any other how) leaves it as it is.
void removeReservedSignalsFromMask(sigset_t* set, int how);

// The host action flags for a subject action's flags: SA_RESTORER and SA_NODEFER cleared,
// SA_SIGINFO and SA_ONSTACK added; SA_RESETHAND cleared for SIGSEGV and SIGBUS, and for
// the other signals while the fully precise mechanism runs (it resets the subject's
// disposition itself).
std::uint32_t makeTargetSigactionFlags(std::uint32_t subjectFlags, int signal);
