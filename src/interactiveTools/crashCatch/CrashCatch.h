#pragma once

#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "utilities/common/RawSignalMask.h"

struct ExceptionState;

// Set once start-up has built the subject's machine state and recorded the first
// thread's start state; the crash report describes the subject only from then on.
extern bool subjectStarted;

// The fatal-signal catcher.
class CrashCatch {
 public:
  // Writes the crash report into the log: its heading, then the settings the
  // configuration file and the environment made, between their two marker lines.
  static void writeCrashReport();

  // Ends the process for a fatal host signal. Until crash reports and core files are
  // written, it ends the host's way: the signal's default action with the signal
  // unblocked; should that not end it, exit status 128 + signal.
  static void catchSignals(int signal, siginfo_t* info, ExceptionState* state) {
    struct sigaction fallback;
    std::memset(&fallback, 0, sizeof fallback);
    fallback.sa_handler = SIG_DFL;
    sigaction(signal, &fallback, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    syscall(SYS_tkill, syscall(SYS_gettid), signal);
    setHostSignalMaskRaw(SIG_UNBLOCK, &only, nullptr);
    terminateProcess(128 + signal);
  }
};
