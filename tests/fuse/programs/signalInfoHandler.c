/* A SA_SIGINFO handler for SIGUSR1, raised by raise: the handler sees the signal, who sent
   it and how, and the program goes on after it. */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static volatile sig_atomic_t taken;
static volatile int seenSignal, seenCode, seenPidIsOwn;

static void handler(int signal, siginfo_t* info, void* context) {
  (void)context;
  seenSignal = signal;
  seenCode = info->si_code;
  seenPidIsOwn = info->si_pid == getpid();
  taken = 1;
}

int main(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  if (sigaction(SIGUSR1, &action, NULL) != 0) return 2;
  struct sigaction back;
  if (sigaction(SIGUSR1, NULL, &back) != 0 || back.sa_sigaction != handler) return 3;
  if (raise(SIGUSR1) != 0) return 4;
  printf("taken %d signal %d code %d own pid %d\n", taken, seenSignal, seenCode, seenPidIsOwn);
  return 0;
}
