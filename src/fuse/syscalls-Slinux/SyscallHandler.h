#pragma once

#include <cstdint>

class ThreadContext;

// A system-call handler's result: the value, or a positive errno when the handler set the
// error byte (which the dispatcher clears before the call).
using SyscallReturn = std::int64_t;
using SyscallError = std::uint8_t*;

// The i386 system-call table: one handler per call number.
class SyscallHandler {
 public:
  using Entry = SyscallReturn (*)(ThreadContext* context, SyscallError error);
  static constexpr std::uint32_t CALL_COUNT = 333;

  // Calls the handler of the number in orig_eax and hands its result to the subject
  // conventions (setSyscallResult). A number of CALL_COUNT or more answers ENOSYS.
  static void dispatchSyscall(ThreadContext* context);

  // The handlers; a null entry answers ENOSYS.
  static Entry entries[CALL_COUNT];
};

// The process-wide local descriptor table: 8192 records in the set_thread_area layout
// {entry number, base, limit, flags}, each word little-endian; all zero at start.
constexpr std::uint32_t LOCAL_DESCRIPTOR_COUNT = 8192;
extern std::uint32_t localDescriptorTable[LOCAL_DESCRIPTOR_COUNT][4];
