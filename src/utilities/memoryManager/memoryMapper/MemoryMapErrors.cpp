/*
 * Translates host errno values into the small result codes of three groups of operations: mapping,
 * protection change and shared memory attach. The tables disagree on purpose, so a code means
 * nothing without its converter: ENOMEM gives 5, 6 and 2 in turn.
 */
#include "utilities/memoryManager/memoryMapper/MemoryMapErrors.h"

#include <cerrno>

std::uint32_t memoryMapErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return 0;
    case EBADF:
      return 1;
    case EINVAL:
      return 2;
    case ENOMEM:
      return 5;
    case ENODEV:
      return 6;
    case EACCES:
      return 8;
    case EAGAIN:
      return 9;
    case EFAULT:
      return 10;
    case EPERM:
      return 11;
    default:
      // EEXIST, 17 on Linux, leaves here as 0x10011, from which passedThroughErrno gets 17 back.
      return ERRNO_PASS_THROUGH + static_cast<std::uint32_t>(error);
  }
}

std::uint32_t memoryProtectErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return 0;
    case EINVAL:
      return 2;
    case EACCES:
      return 4;
    case EFAULT:
      return 5;
    case ENOMEM:
      return 6;
    default:
      return ERRNO_PASS_THROUGH + static_cast<std::uint32_t>(error);
  }
}

std::uint32_t sharedMemoryAttachErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return 0;
    case EACCES:
      return 1;
    case ENOMEM:
      return 2;
    case EINVAL:
      return 3;
    default:
      return ERRNO_PASS_THROUGH + static_cast<std::uint32_t>(error);
  }
}
