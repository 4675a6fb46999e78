#pragma once

#include <csignal>

// The subject may not take over the host signals the translator relies on: the thread
// interrupt (INTERP_ONLY_SIGNAL) and the two fault signals, and under the fully precise
// mechanism SIGTRAP, which translated code's alignment trap raises.

// For SIG_BLOCK and SIG_SETMASK removes INTERP_ONLY_SIGNAL, SIGBUS and SIGSEGV (and SIGTRAP
// under the fully precise mechanism) from the set; SIG_UNBLOCK (and any other how) leaves it
// as it is.
void removeReservedSignalsFromMask(sigset_t* set, int how);
