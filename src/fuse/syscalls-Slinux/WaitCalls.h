#pragma once

#include <cstdint>

#include "fuse/syscalls-Slinux/SyscallHandler.h"

// The shared bodies of the wait calls. Unwritable status, rusage or siginfo addresses are
// EFAULT before any host call (each checked over its whole extent); the host call runs
// through the native wrapper, so a pending subject signal answers EINTR at once; nothing is
// written back while the call is to be issued again.

// waitpid and wait4: the host wait4, with the ptrace emulation serving the thread's tracees
// first and taking the events of traced children. The child's pid (0 with WNOHANG); the
// host's status word and the i386 rusage written back.
SyscallReturn doWait4(ThreadContext* context, SyscallError error, std::int32_t pid, std::uint32_t statusAddress,
                      std::uint32_t options, std::uint32_t rusageAddress);
// waitid: the host waitid; the siginfo in the i386 layout with the child's times cleared.
SyscallReturn doWaitid(ThreadContext* context, SyscallError error, std::uint32_t idType, std::int32_t id,
                       std::uint32_t infoAddress, std::uint32_t options, std::uint32_t rusageAddress);
