/* Pending signals and waiting for them: SIGUSR1 and SIGRTMIN, each sent twice while
 * blocked (SIGUSR1 by kill, SIGRTMIN by sigqueue with a value), show in sigpending;
 * sigwaitinfo takes them in the kernel's order (the standard signal once, the real-time
 * one twice, with si_code and si_value as sent), and sigtimedwait with a zero timeout then
 * answers EAGAIN. Once with the signals blocked by sigprocmask, once blocked only by the
 * mask of a running handler (whose sa_mask holds them). ssetmask's answer closes. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static void sendEachTwice(void) {
  kill(getpid(), SIGUSR1);
  union sigval value;
  value.sival_int = 1;
  sigqueue(getpid(), SIGRTMIN, value);
  kill(getpid(), SIGUSR1);
  value.sival_int = 2;
  sigqueue(getpid(), SIGRTMIN, value);
}

static void showAndTake(const char *when) {
  sigset_t pending;
  sigemptyset(&pending);
  sigpending(&pending);
  printf("%s: pending SIGUSR1 %d, SIGRTMIN %d, SIGUSR2 %d\n", when, sigismember(&pending, SIGUSR1),
         sigismember(&pending, SIGRTMIN), sigismember(&pending, SIGUSR2));
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGUSR1);
  sigaddset(&wanted, SIGRTMIN);
  for (int i = 0; i < 3; ++i) {
    siginfo_t info;
    memset(&info, 0, sizeof info);
    int signal = sigwaitinfo(&wanted, &info);
    printf("  took %s, code %d, value %d\n", signal == SIGUSR1 ? "SIGUSR1" : signal == SIGRTMIN ? "SIGRTMIN" : "?",
           info.si_code, signal == SIGRTMIN ? info.si_value.sival_int : 0);
  }
  struct timespec none = {0, 0};
  siginfo_t info;
  int left = sigtimedwait(&wanted, &info, &none);
  printf("  then: %d, %s\n", left, left < 0 && errno == EAGAIN ? "EAGAIN" : strerror(errno));
}

static void handler(int signal) {
  (void)signal;
  sendEachTwice();
  showAndTake("in a handler whose mask holds them");
}

int main(void) {
  setvbuf(stdout, NULL, _IONBF, 0);
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigaddset(&blocked, SIGRTMIN);
  sigprocmask(SIG_BLOCK, &blocked, &old);
  sendEachTwice();
  showAndTake("blocked by sigprocmask");
  sigprocmask(SIG_SETMASK, &old, NULL);

  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_mask = blocked;
  sigaction(SIGUSR2, &action, NULL);
  raise(SIGUSR2);

  /* ssetmask answers the old mask (the set's first word). */
  long first = syscall(SYS_ssetmask, 1L << (SIGUSR1 - 1));
  long second = syscall(SYS_ssetmask, 0L);
  printf("ssetmask: %ld then %#lx\n", first, second);
  return 0;
}
