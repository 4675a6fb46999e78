#pragma once

#include <csetjmp>
#include <csignal>
#include <cstdint>

// Reads that may touch unmapped memory: while a guard is armed, a SIGSEGV or SIGBUS
// raised by the arming thread returns to the guard's point (made with sigsetjmp on
// returnPoint(), which then answers non-zero) instead of ending the process. Faults of
// other threads meanwhile wait. One guard at a time in the process.
class FaultGuard {
 public:
  // Installs the fault actions, unblocks the two signals and arms the guard for the
  // calling thread.
  FaultGuard();
  // Puts the previous actions back and disarms.
  ~FaultGuard();
  FaultGuard(const FaultGuard&) = delete;
  FaultGuard& operator=(const FaultGuard&) = delete;

  static sigjmp_buf& returnPoint();

 private:
  struct sigaction previousSegv;
  struct sigaction previousBus;
};

// The 8-byte word at address, or false when it cannot be read.
bool readWordGuarded(const void* address, std::uint64_t* value);
