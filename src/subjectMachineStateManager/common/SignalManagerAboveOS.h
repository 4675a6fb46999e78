#pragma once

#include <csignal>

class ThreadContext;

// The signal manager of the process. These operations carry ignored dispositions across
// an execve: each covers signals 1 to `lastSignal` and skips the two real-time signals
// the host C library reserves for itself (32 and 33).
class SignalManagerAboveOS {
 public:
  // Marks every signal the host ignores now as ignored by the subject (start-up).
  static void inheritIgnoredSignals(ThreadContext* context, int lastSignal);
  // Gives every signal the subject ignores (but SIGKILL and SIGSTOP) a host SIG_IGN
  // action, keeping the previous host action in previous[signal] (before an execve).
  static void installIgnoredSignals(ThreadContext* context, struct sigaction* previous, int lastSignal);
  // Puts back the host actions kept by installIgnoredSignals (after a failed execve).
  static void restoreIgnoredSignalActions(ThreadContext* context, struct sigaction* previous, int lastSignal);
};
