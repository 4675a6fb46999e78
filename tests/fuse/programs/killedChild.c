// A parent signals a child of its own and waits for it: the SIGCHLD that the kill brings
// back reaches a handler while the parent sits in sigsuspend, and a plain wait of a killed
// child returns with the signal's status.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static volatile sig_atomic_t reaped;
static volatile sig_atomic_t reapedStatus;

static void onChild(int signal) {
  (void)signal;
  int status = 0;
  if (waitpid(-1, &status, WNOHANG) > 0) {
    reaped = 1;
    reapedStatus = status;
  }
}

static pid_t pausingChild(void) {
  pid_t child = fork();
  if (child == 0) {
    for (;;) pause();
  }
  return child;
}

// The child is killed with SIGCHLD blocked, then sigsuspend opens the mask: the handler
// reaps it.
static void suspendForChild(int signal) {
  sigset_t blocked, old, open;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGCHLD);
  sigprocmask(SIG_BLOCK, &blocked, &old);
  reaped = 0;
  pid_t child = pausingChild();
  kill(child, signal);
  sigemptyset(&open);
  while (!reaped) sigsuspend(&open);
  sigprocmask(SIG_SETMASK, &old, NULL);
  printf("sigsuspend after kill %d: signaled %d by %d\n", signal, WIFSIGNALED(reapedStatus),
         WTERMSIG(reapedStatus));
}

// The child is killed with SIGCHLD open and a handler that reaps nothing: wait returns it.
static void nothing(int signal) { (void)signal; }

static void plainWait(int signal) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = nothing;
  sigaction(SIGCHLD, &action, NULL);
  pid_t child = pausingChild();
  kill(child, signal);
  int status = 0;
  pid_t got = wait(&status);
  printf("wait after kill %d: same child %d, signaled %d by %d\n", signal, got == child, WIFSIGNALED(status),
         WTERMSIG(status));
}

int main(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onChild;
  sigaction(SIGCHLD, &action, NULL);
  const int signals[] = {SIGTERM, SIGKILL};
  for (unsigned i = 0; i < sizeof signals / sizeof signals[0]; ++i) suspendForChild(signals[i]);
  for (unsigned i = 0; i < sizeof signals / sizeof signals[0]; ++i) plainWait(signals[i]);
  return 0;
}
