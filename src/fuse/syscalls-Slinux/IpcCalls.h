#pragma once

#include <cstdint>

#include "fuse/syscalls-Slinux/IpcSharedMemory.h"
#include "fuse/syscalls-Slinux/IpcSupport.h"
#include "fuse/vocabulary/SyscallError.h"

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

namespace IpcLinks {
// The host's listing of the semaphore sets: "/proc/sysvipc/sem".
extern const char* semaphoreListing;
// The host's limits: "/proc/sys/kernel/sem" (its third number bounds a semop's
// operations) and "/proc/sys/kernel/msgmax" (a message's largest text); read at the first
// call that needs them.
extern const char* semaphoreLimits;
extern const char* messageLimit;
}  // namespace IpcLinks
