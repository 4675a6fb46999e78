/* SIGSEGV blocked, then a fault: the process still dies by SIGSEGV. */
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

int main(void) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGSEGV);
  if (sigprocmask(SIG_BLOCK, &set, NULL) != 0) return 2;
  sigset_t now;
  sigprocmask(SIG_SETMASK, NULL, &now);
  printf("SEGV blocked %d\n", sigismember(&now, SIGSEGV));
  fflush(stdout);
  volatile int* volatile nowhere = (volatile int*)16;
  *nowhere = 1;
  printf("survived\n");
  return 3;
}
