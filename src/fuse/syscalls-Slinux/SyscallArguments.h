#pragma once

#include <cstdint>

#include "fuse/vocabulary/SyscallError.h"

// Argument index (1 to 6) of the system call being served, as the dispatcher read it.
inline std::uint32_t syscallArgument(SyscallError error, int index) { return error.arguments[index - 1]; }

// The same argument read as the signed 32-bit value the subject passed: descriptors
// (AT_FDCWD among them), process ids, clock and timer ids, signed counts and lengths.
inline std::int32_t signedSyscallArgument(SyscallError error, int index) {
  return static_cast<std::int32_t>(syscallArgument(error, index));
}

// A 64-bit value the subject passes in two arguments: `low` holds its low half, `high`
// its high half.
inline std::int64_t joinedSyscallArguments(SyscallError error, int low, int high) {
  return static_cast<std::int64_t>(std::uint64_t{syscallArgument(error, high)} << 32 | syscallArgument(error, low));
}
