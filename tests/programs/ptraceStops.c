// A tracer of the tracees in ptraceTracees.S, each forked and traced through PTRACE_TRACEME:
// prints every wait status and event message in a table of cases. With the argument "exit7"
// it is the program a tracee executes (it exits 7); with "threads" a tracee that starts a
// second thread and prints the memory-consistency line of its process.
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ptraceChildren.h"

void traceeStopAndExit(void);
void traceeCalls(void);
void traceeSignals(void);
void traceeExec(const char* path);
void traceeFork(void);
void traceeVfork(void);
void traceeForkAndWait(void);
void traceeGoesOn(void);

static const char* self;

static void resume(int request, pid_t pid, int signal) {
  fflush(stdout);
  if (ptrace(request, pid, 0, (void*)(long)signal) != 0) printf("ptrace %d: errno %d\n", request, errno);
}

static void options(pid_t pid, long value) {
  if (ptrace(PTRACE_SETOPTIONS, pid, 0, (void*)value) != 0) printf("SETOPTIONS: errno %d\n", errno);
}

static unsigned long eventMessage(pid_t pid) {
  unsigned long message = 0;
  if (ptrace(PTRACE_GETEVENTMSG, pid, 0, &message) != 0) printf("GETEVENTMSG: errno %d\n", errno);
  return message;
}

// Resumes with request until the tracee has ended, printing every stop.
static void untilTheEnd(const char* who, pid_t pid, int request) {
  for (;;) {
    resume(request, pid, 0);
    const int status = report(who, pid);
    if (status < 0 || !WIFSTOPPED(status)) return;
  }
}

static void stopThenContinue(void) {
  printf("case: stop and continue\n");
  const pid_t pid = start(traceeStopAndExit);
  report("tracee", pid);
  untilTheEnd("tracee", pid, PTRACE_CONT);
}

static void systemCalls(long sysgood) {
  printf("case: system calls%s\n", sysgood ? ", TRACESYSGOOD" : "");
  const pid_t pid = start(traceeCalls);
  report("tracee", pid);
  if (sysgood) options(pid, PTRACE_O_TRACESYSGOOD);
  untilTheEnd("tracee", pid, PTRACE_SYSCALL);
}

static void signals(void) {
  printf("case: signals\n");
  const pid_t pid = start(traceeSignals);
  report("tracee", pid);
  resume(PTRACE_CONT, pid, 0);
  report("tracee", pid);
  resume(PTRACE_CONT, pid, SIGUSR1);
  report("tracee", pid);
  resume(PTRACE_CONT, pid, 0);
  report("tracee", pid);
}

static void execStop(void) {
  printf("case: exec\n");
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    traceeExec(self);
    _exit(99);
  }
  report("tracee", pid);
  options(pid, PTRACE_O_TRACEEXEC);
  untilTheEnd("tracee", pid, PTRACE_CONT);
}

// The tracee forks or vforks under options: its event stop names the new process, which
// starts stopped, traced too, and ends when continued (a vfork parent's vfork-done stop
// waits for that end). The tracee blocks SIGCHLD, whose stop would otherwise come when its
// tracer reaps the child.
static void newProcessStops(const char* name, void (*tracee)(void), long traceOptions) {
  printf("case: %s\n", name);
  const pid_t pid = start(tracee);
  report("tracee", pid);
  options(pid, traceOptions);
  resume(PTRACE_CONT, pid, 0);
  report("tracee", pid);
  const pid_t child = (pid_t)eventMessage(pid);
  printf("event message names a new process: %d\n", child > 0 && child != pid);
  report("its child", child);
  resume(PTRACE_CONT, child, 0);
  report("its child", child);
  untilTheEnd("tracee", pid, PTRACE_CONT);
}

// What a debugger does at its start: the child stops itself and forks under TRACEFORK;
// both are killed.
static void debuggerStart(void) {
  printf("case: debugger start\n");
  const pid_t pid = start(traceeForkAndWait);
  report("tracee", pid);
  options(pid, PTRACE_O_TRACEFORK);
  resume(PTRACE_CONT, pid, 0);
  report("tracee", pid);
  const pid_t child = (pid_t)eventMessage(pid);
  report("its child", child);
  resume(PTRACE_KILL, child, 0);
  report("its child", child);
  resume(PTRACE_KILL, pid, 0);
  report("tracee", pid);
}

// The tracer ends while its tracee is stopped: the tracee goes on. The tracee holds the
// write end of a pipe, whose end shows that it is gone.
static void tracerEnds(void) {
  printf("case: the tracer ends\n");
  fflush(stdout);
  int ends[2];
  if (pipe(ends) != 0) return;
  const pid_t tracer = fork();
  if (tracer == 0) {
    const pid_t pid = start(traceeGoesOn);
    close(ends[1]);
    report("tracee", pid);
    _exit(0);
  }
  close(ends[1]);
  int status = 0;
  waitpid(tracer, &status, 0);
  char byte;
  while (read(ends[0], &byte, 1) > 0) {
  }
  close(ends[0]);
}

static void* idle(void* argument) { return argument; }

// A traced process with a second thread: its memory-consistency mode is neither exclusive
// nor affinity.
static void secondThread(void) {
  printf("case: a second thread\n");
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    ptrace(PTRACE_TRACEME, 0, 0, 0);
    raise(SIGSTOP);
    pthread_t thread;
    pthread_create(&thread, NULL, idle, NULL);
    pthread_join(thread, NULL);
    FILE* file = fopen("/proc/self/brannok-vexa", "r");
    char line[256];
    while (file != NULL && fgets(line, sizeof line, file) != NULL) {
      if (strncmp(line, "MC:", 3) == 0) {
        const int mode = atoi(line + 3);
        const int exclusive = mode == 1 || mode == 2;
        printf("mode 1 or 2: %d\n", exclusive);
      }
    }
    fflush(stdout);
    _exit(0);
  }
  report("tracee", pid);
  untilTheEnd("tracee", pid, PTRACE_CONT);
}

int main(int argc, char** argv) {
  self = argv[0];
  if (argc > 1 && strcmp(argv[1], "exit7") == 0) return 7;
  if (argc > 1 && strcmp(argv[1], "threads") == 0) {
    secondThread();
    return 0;
  }
  stopThenContinue();
  systemCalls(0);
  systemCalls(1);
  signals();
  execStop();
  newProcessStops("fork", traceeFork, PTRACE_O_TRACEFORK);
  newProcessStops("vfork", traceeVfork, PTRACE_O_TRACEVFORK | PTRACE_O_TRACEVFORKDONE);
  debuggerStart();
  tracerEnds();
  return 0;
}
