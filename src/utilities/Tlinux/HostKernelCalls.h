#pragma once

#include <csignal>
#include <cstdint>
#include <ctime>

// The host kernel's calls taken raw, where the C library's wrappers would answer otherwise
// or are missing: the calling thread's and process's ids as the kernel knows them now (never
// a cached copy, so right after a clone too), a signal to one thread, the futex word, and the
// signal calls on the kernel's own 8-byte set, which also reach the two real-time signals the
// C library keeps for itself. The floors above reach the host kernel through these; the
// process emulation's own calls take its host-call floor. Each answers as the kernel does:
// the result, or -1 with errno set.

int hostThreadId();
int hostProcessId();
int hostThreadKill(int thread, int signal);
long hostFutexCall(std::uint32_t* word, int operation, std::uint32_t value, const struct timespec* timeout);

// The kernel's signal-action record: handler, flags, restorer and the 64-signal mask.
struct HostKernelSignalAction {
  void* handler;
  unsigned long flags;
  void* restorer;
  unsigned long mask;
};
int hostSignalAction(int signal, const HostKernelSignalAction* action, HostKernelSignalAction* old);
// The signal sets are the C library's sigset_t, of which the kernel reads and writes the
// first 8 bytes; how is SIG_BLOCK, SIG_UNBLOCK or SIG_SETMASK; either set may be null.
int hostSignalMask(int how, const sigset_t* set, sigset_t* old);
int hostPendingSignals(sigset_t* pending);
// rt_sigtimedwait: the number of a signal of wanted taken from the pending ones.
int hostTakePendingSignal(const sigset_t* wanted, siginfo_t* info, const struct timespec* timeout);

// mremap, whose fifth argument the C library passes only with MREMAP_FIXED, and
// remap_file_pages, which it no longer declares.
long hostRemapMemory(std::uint64_t oldAddress, std::uint64_t oldSize, std::uint64_t newSize, int flags,
                     std::uint64_t newAddress);
int hostRemapFilePages(std::uint64_t address, std::uint64_t length, std::uint64_t filePage);

// sched_getaffinity as the kernel answers it: the number of bytes of the mask it wrote (its
// own CPU count rounded up to whole words, at most size), where the C library answers 0.
int hostGetAffinity(int pid, unsigned long size, void* mask);
