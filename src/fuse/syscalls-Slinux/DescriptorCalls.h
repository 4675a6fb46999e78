#pragma once

#include <cstdint>

#include "fuse/syscalls-Slinux/SyscallHandler.h"

class ThreadContext;

// The shared bodies of the descriptor calls.

// Every fcntl command, and the commands of fcntl64 on 32-bit lock records: F_DUPFD and
// F_DUPFD_CLOEXEC share the entry, F_GETFL and F_SETFL translate the open flags between
// i386 and host values, the lock commands convert i386 struct flock (F_SETLKW through the
// interruptible wrapper), F_SETSIG refuses numbers outside 1 to 64 and ends the process for
// a signal below 32 other than SIGIO; an unknown command gets the host's EINVAL.
SyscallReturn performFcntl(ThreadContext* context, SyscallError error, int fd, std::uint32_t command,
                           std::uint32_t argument);

// eventfd and eventfd2: a host event descriptor recorded as an event entry with a fresh
// identity; EMFILE (descriptor closed) when it lies beyond the subject's table.
SyscallReturn doEventfd(ThreadContext* context, SyscallError error, std::uint32_t initialValue, int flags);
