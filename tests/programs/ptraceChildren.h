// The tracers' shared steps: a tracee forked to run one routine, and what a wait for it reports.
#pragma once

#include <errno.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

// Forks a child that runs tracee, then exits 99 if it returns.
static pid_t start(void (*tracee)(void)) {
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    tracee();
    _exit(99);
  }
  return pid;
}

// Waits for pid and prints what the wait reports.
static int report(const char* who, pid_t pid) {
  int status = 0;
  const pid_t got = waitpid(pid, &status, __WALL);
  if (got != pid) {
    printf("%s: waitpid %d errno %d\n", who, (int)got, errno);
    return -1;
  }
  if (WIFSTOPPED(status))
    printf("%s: stopped, status 0x%x\n", who, status);
  else if (WIFEXITED(status))
    printf("%s: exited %d\n", who, WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    printf("%s: killed by %d\n", who, WTERMSIG(status));
  fflush(stdout);
  return status;
}
