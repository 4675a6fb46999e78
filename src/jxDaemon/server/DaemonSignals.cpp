/*
 * Defers the handling of signals to the receive loop. A handler writes one byte into a
 * non-blocking pipe, the loop's poll wakes on it, and processPendingSignals reads the bytes back
 * until the pipe is empty and acts on each. A fault raised by the daemon's own code does not take
 * this route but is dealt with in signalHandler2.
 */
#include "jxDaemon/server/DaemonSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "jxDaemon/server/DaemonReport.h"
#include "jxDaemon/server/services/ServiceSlots.h"

pthread_t daemonMainThread;

namespace {

int signalPipe[2] = {-1, -1};

// A fault signal sent by another process is noted with this bit added.
constexpr unsigned char SENT_BY_PROCESS = 0x80;

// The interrupted code may be about to read errno, so it is put back after the write. When the
// pipe is full the signal is dropped, as the handler must not block.
void noteSignal(unsigned char value) {
  int savedErrno = errno;
  if (signalPipe[1] != -1) {
    [[maybe_unused]] ssize_t ignored = write(signalPipe[1], &value, 1);
  }
  errno = savedErrno;
}

void installFaultHandler(int signal) {
  struct sigaction action {};
  action.sa_sigaction = signalHandler2;
  // SA_RESETHAND restores the default action on delivery, so a second fault of the same kind
  // inside the handler ends the process instead of entering it again.
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
}

}  // namespace

int signalPipeDescriptor() { return signalPipe[0]; }

void signalHandler1(int signal) { noteSignal(static_cast<unsigned char>(signal)); }

void signalHandler2(int signal, siginfo_t* info, void*) {
  if (info->si_code < 1) {
    noteSignal(static_cast<unsigned char>(signal | SENT_BY_PROCESS));
    return;
  }
  // A fault of the daemon itself.
  daemonLog("Caught SIGNAL %d\n", signal);
  daemonLog("si_addr = %p\n", info->si_addr);
  if (pthread_equal(pthread_self(), daemonMainThread)) std::exit(1);
  pthread_kill(daemonMainThread, SIGTERM);
  pthread_exit(nullptr);
}

void registerSignalHandlers() {
  if (signalPipe[0] == -1) {
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
      daemonReport(REPORT_INTERNAL_ERROR, "pipe() FAILED %d", errno);
    }
  }
  for (int signal = 1; signal < SIGRTMAX; ++signal) {
    struct sigaction action {};
    action.sa_handler = signalHandler1;
    sigemptyset(&action.sa_mask);
    // EINVAL is expected for signals that cannot be caught, such as SIGKILL and SIGSTOP.
    if (sigaction(signal, &action, nullptr) != 0 && errno != EINVAL) {
      daemonReport(REPORT_INTERNAL_ERROR, "Warning: Could not register sigaction for %d, errno=%d\n", signal, errno);
    }
  }
  // Must follow the loop, which has just given these three signalHandler1.
  installFaultHandler(SIGILL);
  installFaultHandler(SIGSEGV);
  installFaultHandler(SIGBUS);
}

void processPendingSignals() {
  unsigned char value;
  while (signalPipe[0] != -1 && read(signalPipe[0], &value, 1) == 1) {
    // A SIGSEGV (11) sent by a process arrives as 139, that is 11 + 128; clearing the bit gives 11
    // again.
    int signal = value & ~SENT_BY_PROCESS;
    if ((value & SENT_BY_PROCESS) != 0) {
      daemonReport(REPORT_LOG_RECORD, "Caught SIGNAL %d\n", signal);
      daemonReport(REPORT_LOG_RECORD, "Caught SIGNAL %d SI_USER - ignoring\n", signal);
      // Delivery has reset the signal to its default action, so the handler must be put back or
      // the next one would end the daemon.
      installFaultHandler(signal);
    } else if (signal == SIGTERM) {
      stopServices();
      daemonReport(REPORT_INTERNAL_ERROR, "Caught SIGTERM\n");
    } else {
      daemonReport(REPORT_LOG_RECORD, "Caught SIGNAL %d, ignored\n", signal);
    }
  }
}
