#pragma once

#include <csignal>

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
};

// The process's emulation object; null until the translator creates it.
extern BaseFuse* theFuse;
