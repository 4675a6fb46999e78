#pragma once

#include <cerrno>
#include <cstdint>

// A system-call handler's result, signed 32 bits: while the call's error flag is clear,
// the value the subject sees in EAX; while it is set, a positive errno, handed to the
// subject unchanged.
using SyscallReturn = std::int32_t;

// The error flag of one system call, handed by value to the handler beside the call
// (SyscallCall) and on to the routines and native wrappers it calls. The flag (0 clear,
// 1 set) lives in the dispatcher's frame for the one call. Whoever detects a failure sets
// it and returns the errno; nobody clears a flag a callee has set.
struct SyscallError {
  int* flag;
  // Handed on unread, as the native wrappers' unused argument.
  void* passedOn;

  bool isSet() const { return *flag != 0; }
  // Sets the flag; returns number, the errno the handler then returns.
  SyscallReturn fail(int number) const {
    *flag = 1;
    return number;
  }
  // A host C library call's answer: its value, or for -1 the errno, flag set.
  SyscallReturn fromHost(long value) const {
    if (value == -1) return fail(errno);
    return static_cast<SyscallReturn>(value);
  }
  // A native wrapper's answer: its value, or with failed set the errno it holds, flag set.
  SyscallReturn fromNative(bool failed, long value) const {
    if (failed) return fail(static_cast<int>(value));
    return static_cast<SyscallReturn>(value);
  }
  // An errno or 0 as the call's answer.
  SyscallReturn fromErrno(int number) const { return number != 0 ? fail(number) : 0; }
};
