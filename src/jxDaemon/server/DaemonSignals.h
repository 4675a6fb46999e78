#pragma once

#include <pthread.h>

#include <csignal>

// The daemon's signal handlers only note a signal: they write its number into a pipe
// that the receive loop polls, and the loop acts on it (SIGTERM stops the daemon).

// Creates the pipe and installs the handlers: signalHandler1 for every signal below
// SIGRTMAX, signalHandler2 for SIGILL, SIGSEGV and SIGBUS.
void registerSignalHandlers();

void signalHandler1(int signal);
void signalHandler2(int signal, siginfo_t* info, void* context);

// The descriptor the receive loop polls (-1 before registerSignalHandlers).
int signalPipeDescriptor();

// Acts on every signal noted since the last call: logs the ignored ones; for SIGTERM
// stops the services and ends the process with status 1.
void processPendingSignals();

// The thread that runs the receive loop (a fault elsewhere is passed to it as SIGTERM).
extern pthread_t daemonMainThread;
