#pragma once

#include <cstdint>

// Results of the mapping operations. A host errno outside an enumeration's table travels
// as ERRNO_PASS_THROUGH + errno, so that the system-call converters can hand it on to the
// subject instead of treating it as an internal error.
constexpr std::uint32_t ERRNO_PASS_THROUGH = 0x10000;

inline bool isPassedThroughErrno(std::uint32_t error) {
  return error > ERRNO_PASS_THROUGH && error < 2 * ERRNO_PASS_THROUGH;
}
// The errno carried by a passed-through result (0 for a table code).
inline int passedThroughErrno(std::uint32_t error) {
  return isPassedThroughErrno(error) ? static_cast<int>(error - ERRNO_PASS_THROUGH) : 0;
}

// Mapping a file, committing memory, remapping: 0 success, 1 EBADF, 2 EINVAL, 5 ENOMEM or
// no room for a redirected window, 6 ENODEV, 8 EACCES, 9 EAGAIN, 10 EFAULT, 11 EPERM.
typedef std::uint32_t MemoryMapError;
std::uint32_t memoryMapErrorFromErrno(int error);

// Changing protection: 0 success, 2 EINVAL, 4 EACCES, 5 EFAULT, 6 ENOMEM.
typedef std::uint32_t MemoryProtectError;
std::uint32_t memoryProtectErrorFromErrno(int error);

// Attaching a shared memory segment: 0 success, 1 EACCES, 2 ENOMEM or no room for a
// redirected window, 3 EINVAL.
typedef std::uint32_t SharedMemoryAttachError;
std::uint32_t sharedMemoryAttachErrorFromErrno(int error);

// Remapping file pages: 0 success, 5 the file range is not shown at the subject range.
typedef std::uint32_t RemapFilePagesError;
