#pragma once

#include <csignal>
#include <cstddef>

#include "fuse/common/BaseFuse.h"
#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"

class ThreadContext;
struct ExceptionState;

// The process-emulation object. This form offers the host signal-action call; the process
// emulation's other operations join it.
class Fuse : public BaseFuse {
 public:
  int setTargetSigaction(int signal, const struct sigaction* action, struct sigaction* previous) override;

  // The subject's default action for a signal: termination (the host's way, so that the
  // parent sees the signal), a stop, or nothing for the signals whose default is to
  // ignore them.
  static HandleResponse sigHandlerDFL(siginfo_t* info, ExceptionState* state, ThreadContext* context);
  // The subject ignores the signal; for SIGCHLD one exited child is reaped first.
  static HandleResponse sigHandlerIGN(siginfo_t* info, ExceptionState* state, ThreadContext* context);

  // The name of the core file a signal's default action writes, as the host kernel would
  // form it from /proc/sys/kernel/core_pattern and core_uses_pid, placed inside the
  // subject's world. buffer holds 8 bytes of the caller's followed by a 4096-byte name area;
  // the result is that area, or null when no core file is to be written (a file that cannot
  // be read, a pattern that pipes to a program, a name that cannot be jailed). signal is
  // the number of the signal.
  char* getCoreFileName(char* buffer, ThreadContext* context, int* signal);

  // Expands a core pattern into out (size bytes, size 1 or more): %p, %u, %g, %s, %t, %h,
  // %e and %% as the kernel does, any other conversion dropped, ".PID" appended when
  // core_uses_pid asks for it and the pattern has no %p; every insertion is cut to the
  // room left. The result is jailed (a relative one against the working directory). False
  // when core_uses_pid cannot be read or the name cannot be jailed.
  bool expandCorePattern(const char* pattern, char* out, std::size_t size, ThreadContext* context, int* signal);
};

// The process's emulation object; null until the translator creates it.
extern BaseFuse* theFuse;
