#pragma once

#include <csignal>

// The raw rt_sigprocmask system call on the C library's 128-byte sigset_t (how is
// SIG_BLOCK, SIG_UNBLOCK or SIG_SETMASK; either set may be null). Unlike sigprocmask it
// also blocks the signals the C library keeps for itself. The kernel reads and writes
// only the first 8 bytes of each set. Returns 0, or -1 with errno.
int setHostSignalMaskRaw(int how, const sigset_t* set, sigset_t* old);
