#pragma once

#include <cstdint>

#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"
#include "fuse/vocabulary/SyscallError.h"
#include "utilities/memoryManager/memoryMapper/MemoryMapErrors.h"

class ThreadContext;

// System V semaphores and message queues behind the ipc call: the host's own objects,
// shared with every process on the machine, the i386 records converted on the way.

// semctl: semid, semnum, the command (IPC_64 selecting the 64-forms) and the address of
// the subject's semun word.
SyscallReturn doSemctl(ThreadContext* context, SyscallError error, std::int32_t semid, std::int32_t semnum,
                       std::int32_t command, std::uint32_t argument);
// The number of semaphores in a set; when the caller may alter the set but not read its
// status, from the host's listing of the sets. EACCES when the listing has no line for it.
SyscallReturn getSemaphoreCount(std::int32_t semid, SyscallError error);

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

// Shared memory. shmctl converts the segment and limits records in the form the command
// names (the 64-form's limits clamped to 32 bits). shmat places the segment at the
// subject's address (rounded down with SHM_RND) or, for 0, where a mapping without a
// hint would go, and stores the address at raddr; shmdt detaches the segment attached
// at address: false when none starts there.
SyscallReturn doShmctl(ThreadContext* context, SyscallError error, std::int32_t shmid, std::int32_t command,
                       std::uint32_t buffer);
SyscallReturn doShmat(ThreadContext* context, SyscallError error, std::int32_t shmid, std::uint32_t shmaddr,
                      std::int32_t flags, std::uint32_t raddr);
bool doShmdt(ThreadContext* context, std::uint32_t address);
// The errno of an attach result: 1 EACCES, 2 ENOMEM, 3 EINVAL, a passed-through host errno
// handed on, any other EINVAL.
int convertSharedMemoryAttachErrorToErrno(SharedMemoryAttachError error);

namespace IpcLinks {
// The host's listing of the semaphore sets: "/proc/sysvipc/sem".
extern const char* semaphoreListing;
// The host's limits: "/proc/sys/kernel/sem" (its third number bounds a semop's
// operations) and "/proc/sys/kernel/msgmax" (a message's largest text); read at the first
// call that needs them.
extern const char* semaphoreLimits;
extern const char* messageLimit;
}  // namespace IpcLinks
