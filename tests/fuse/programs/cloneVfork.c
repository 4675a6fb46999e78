/* A raw clone(CLONE_VM | CLONE_VFORK | SIGCHLD) on a stack of its own, as the C library's
   posix_spawn, system and popen make it; the child ends with _exit(7). */
#define _GNU_SOURCE
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

static char childStack[65536] __attribute__((aligned(16)));

static int child(void* argument) {
  (void)argument;
  _exit(7);
}

int main(void) {
  pid_t pid = clone(child, childStack + sizeof childStack, CLONE_VM | CLONE_VFORK | SIGCHLD, NULL);
  if (pid < 0) return 2;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return 4;
  printf("clone child exited %d\n", WEXITSTATUS(status));
  return 0;
}
