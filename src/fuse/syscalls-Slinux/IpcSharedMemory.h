#pragma once

#include <cstdint>

#include "fuse/vocabulary/SyscallError.h"
#include "utilities/memoryManager/memoryMapper/MemoryMapErrors.h"

class ThreadContext;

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
