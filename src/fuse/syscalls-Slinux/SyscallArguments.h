#pragma once

#include <cstdint>

#include "fuse/Slinux-Sx86/SubjectConventions.h"

// Argument index (1 to 6) of the calling thread's system call, as the process's conventions
// give it.
inline std::uint32_t syscallArgument(ThreadContext* context, int index) {
  return theSubjectConventions->getSyscallArgument(context, index);
}

// The same argument read as the signed 32-bit value the subject passed: descriptors
// (AT_FDCWD among them), process ids, clock and timer ids, signed counts and lengths.
inline std::int32_t signedSyscallArgument(ThreadContext* context, int index) {
  return static_cast<std::int32_t>(syscallArgument(context, index));
}

// A 64-bit value the subject passes in two arguments: `low` holds its low half, `high`
// its high half.
inline std::int64_t joinedSyscallArguments(ThreadContext* context, int low, int high) {
  return static_cast<std::int64_t>(std::uint64_t{syscallArgument(context, high)} << 32 | syscallArgument(context, low));
}
