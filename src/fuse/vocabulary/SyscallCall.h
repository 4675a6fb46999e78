#pragma once

#include <cstdint>

// The system call being served, as the dispatcher read it: its six arguments, read once
// through the subject conventions and kept in the dispatcher's frame for the one call
// (null outside a dispatched call). A handler takes it beside the call's error road
// (SyscallError) and hands it on to the routines that read arguments.
struct SyscallCall {
  const std::uint32_t* arguments = nullptr;

  // Argument index (1 to 6).
  std::uint32_t argument(int index) const { return arguments[index - 1]; }
  // The same argument read as the signed 32-bit value the subject passed: descriptors
  // (AT_FDCWD among them), process ids, clock and timer ids, signed counts and lengths.
  std::int32_t signedArgument(int index) const { return static_cast<std::int32_t>(argument(index)); }
  // A 64-bit value the subject passes in two arguments: `low` holds its low half, `high`
  // its high half.
  std::int64_t joinedArguments(int low, int high) const {
    return static_cast<std::int64_t>(std::uint64_t{argument(high)} << 32 | argument(low));
  }
};
