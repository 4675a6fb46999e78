#pragma once

#include <cstdint>

#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"
#include "fuse/vocabulary/SyscallError.h"

class ThreadContext;

// What the System V calls share: the host's ipc multiplexer and the control commands that
// move one record between subject memory and the host.

// The host's ipc call at once, for the operations that do not block: the result, or the
// errno with the call's flag set. IPC_64_COMMAND marks a control command's 64-form records.
constexpr std::uint32_t IPC_SHMCTL = 24;
constexpr std::int32_t IPC_64_COMMAND = 0x100;
SyscallReturn hostIpcCall(SyscallError error, std::uint32_t call, long first, long second, long third,
                          const void* pointer);
// msgctl's and shmctl's commands that move a record: from the subject (checked readable,
// converted, handed to the host in host) or to it (checked writable, the host's answer
// written back after a success).
SyscallReturn controlFromSubject(ThreadContext* context, SyscallError error, std::uint32_t call, std::int32_t id,
                                 std::int32_t command, const I386Record& form, std::uint32_t buffer, void* host);
SyscallReturn controlToSubject(ThreadContext* context, SyscallError error, std::uint32_t call, std::int32_t id,
                               std::int32_t command, const I386Record& form, std::uint32_t buffer, void* host);
