#pragma once

// A host handler that does nothing, installed without SA_RESTART, so that a signal sent to
// a thread only ends its host wait or sleep with EINTR.

#include <csignal>
#include <cstring>

inline void takeWaitEndingSignal(int) {}

inline void installHostHandler(int signal) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = &takeWaitEndingSignal;
  sigaction(signal, &action, nullptr);
}
