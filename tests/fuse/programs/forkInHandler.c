/* A fork inside a signal handler: the child returns from the handler into the code the
 * signal interrupted, takes a signal of its own (handler, then mask and pending) and ends; the parent does the same after the child, and reports the child's
 * status. Once from a handler left by its return, once from one left by siglongjmp. */
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile pid_t child = -1;
static volatile int usr2Seen;
static sigjmp_buf recovery;
static volatile int leaveByJump;

static void onUsr2(int signal) {
  (void)signal;
  ++usr2Seen;
}

static void onUsr1(int signal) {
  (void)signal;
  child = fork();
  if (leaveByJump) siglongjmp(recovery, 1);
}

/* What each process does once the handler is left. */
static int afterTheHandler(const char *who) {
  usr2Seen = 0;
  raise(SIGUSR2);
  sigset_t blocked, pending;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  sigprocmask(SIG_BLOCK, &blocked, NULL);
  syscall(SYS_tkill, syscall(SYS_gettid), SIGUSR2);
  sigpending(&pending);
  int wasPending = sigismember(&pending, SIGUSR2);
  sigprocmask(SIG_UNBLOCK, &blocked, NULL);
  printf("%s: SIGUSR2 handled %d time(s), pending while blocked %d, own thread id %s\n", who, usr2Seen, wasPending,
         syscall(SYS_gettid) == getpid() ? "is the process id" : "differs");
  return usr2Seen == 2 && wasPending ? 0 : 1;
}

int main(void) {
  setvbuf(stdout, NULL, _IONBF, 0);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onUsr1;
  sigaction(SIGUSR1, &action, NULL);
  action.sa_handler = onUsr2;
  sigaction(SIGUSR2, &action, NULL);

  for (leaveByJump = 0; leaveByJump <= 1; ++leaveByJump) {
    const char *how = leaveByJump ? "siglongjmp" : "return";
    if (sigsetjmp(recovery, 1) == 0) raise(SIGUSR1);
    if (child == 0) {
      int failed = afterTheHandler("child");
      _exit(failed ? 3 : 4);
    }
    int status = 0;
    waitpid(child, &status, 0);
    printf("after a fork in a handler left by %s: child status %d\n", how,
           WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    if (afterTheHandler("parent") != 0) return 1;
  }
  return 0;
}
