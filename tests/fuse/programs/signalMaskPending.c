/* sigprocmask, sigpending and sigwait: a blocked SIGUSR1 waits, shows as pending and is
   taken by sigwait; SIGKILL cannot be blocked. */
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

int main(void) {
  sigset_t set, old, pending;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR1);
  sigaddset(&set, SIGKILL);
  if (sigprocmask(SIG_BLOCK, &set, &old) != 0) return 2;
  sigset_t now;
  if (sigprocmask(SIG_SETMASK, NULL, &now) != 0) return 3;
  printf("blocked USR1 %d KILL %d\n", sigismember(&now, SIGUSR1), sigismember(&now, SIGKILL));
  if (kill(getpid(), SIGUSR1) != 0) return 4;
  if (sigpending(&pending) != 0) return 5;
  printf("pending USR1 %d USR2 %d\n", sigismember(&pending, SIGUSR1), sigismember(&pending, SIGUSR2));
  int taken = 0;
  sigdelset(&set, SIGKILL);
  if (sigwait(&set, &taken) != 0) return 6;
  if (sigpending(&pending) != 0) return 7;
  printf("sigwait took %d, still pending %d\n", taken, sigismember(&pending, SIGUSR1));
  return 0;
}
