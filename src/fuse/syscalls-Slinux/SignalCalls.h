#pragma once

#include <sys/time.h>

#include <csignal>

#include <cstdint>

#include "fuse/syscalls-Slinux/SyscallHandler.h"

// The shared bodies of the signal calls.

// sigaction and rt_sigaction: signal 1 to 64, the subject addresses of the new and the
// old i386 action (0 for none).
SyscallReturn doSigaction(ThreadContext* context, SyscallError error, int signal, std::uint32_t newAction,
                          std::uint32_t oldAction);
// sigprocmask and rt_sigprocmask: how, the set and old-set addresses, the set size.
SyscallReturn doSigprocmask(ThreadContext* context, SyscallError error, int how, std::uint32_t set,
                            std::uint32_t oldSet, std::uint32_t size);
// sigsuspend and rt_sigsuspend: waits for a signal with the mask in force (the host's
// without the signals the translator relies on); EINTR once a signal ended the wait.
SyscallReturn doSigsuspend(ThreadContext* context, SyscallError error, const sigset_t& mask);
// signalfd and signalfd4: descriptor (-1 for a new one), mask address and size, flags.
SyscallReturn doSignalfd(ThreadContext* context, SyscallError error, int fd, std::uint32_t mask,
                         std::uint32_t size, int flags);

// What alarm answers for the time the previous alarm had left: its seconds, one more when
// at least half a second remains, and 1 for any time below a second.
std::uint32_t alarmSecondsLeft(const struct itimerval& previous);
