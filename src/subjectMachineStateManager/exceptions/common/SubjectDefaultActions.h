#pragma once

#include <csignal>

#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"

// The subject's default action for a signal: termination (the host's way, so that the
// parent sees the signal), a stop, or nothing for the signals whose default is to ignore
// them.
HandleResponse subjectDefaultAction(siginfo_t* info, ExceptionState* state, ThreadContext* context);

// The subject ignores the signal; for SIGCHLD one exited child is reaped first.
HandleResponse subjectIgnoreAction(siginfo_t* info, ExceptionState* state, ThreadContext* context);
