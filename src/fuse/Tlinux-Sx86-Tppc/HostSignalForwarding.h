#pragma once

#include <csignal>

struct ExceptionState;

// Hands a host signal to the exception mechanism of the calling thread.
void forwardSignalToExceptionMechanism(int signal, siginfo_t* info, ExceptionState* state);

// Where forwarded signals go: the exception mechanism's dispatch, once it is set up.
// Until then forwarded signals are dropped.
extern void (*hostSignalDispatch)(int signal, siginfo_t* info, ExceptionState* state);
