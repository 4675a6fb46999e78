// Threads that must each get to run while only one runs at a time (the exclusive mode): a
// reader blocked in read on an empty pipe lets the writer thread run and write; a computing
// thread, which makes no system call, and a thread making system calls both finish.
// With the argument "holders": four threads compute and make system calls, and then the
// translator's own count of the turn's holders is printed (the most at once), from its
// /proc file.
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static int pipeEnds[2];

static void* reader(void* unused) {
  char byte = 0;
  const ssize_t got = read(pipeEnds[0], &byte, 1);
  printf("reader: read %d byte '%c'\n", (int)got, byte);
  return NULL;
}

static void blockedReader(void) {
  pipe(pipeEnds);
  pthread_t thread;
  pthread_create(&thread, NULL, reader, NULL);
  // The writer computes before it writes, while the reader waits in the kernel.
  volatile unsigned sum = 0;
  for (unsigned i = 0; i < 2000000; ++i) sum += i;
  write(pipeEnds[1], "w", 1);
  pthread_join(thread, NULL);
  printf("writer: done, sum %u\n", sum);
}

static volatile unsigned computed;

static void* compute(void* unused) {
  unsigned value = 1;
  for (unsigned i = 0; i < 30000000; ++i) value = value * 1664525u + 1013904223u;
  computed = value;
  return NULL;
}

static void* callSystem(void* unused) {
  long calls = 0;
  for (int i = 0; i < 2000; ++i) calls += syscall(SYS_getpid) > 0;
  printf("system calls made: %ld\n", calls);
  return NULL;
}

static void computingAndCalling(void) {
  pthread_t computing, calling;
  pthread_create(&computing, NULL, compute, NULL);
  pthread_create(&calling, NULL, callSystem, NULL);
  pthread_join(calling, NULL);
  pthread_join(computing, NULL);
  printf("computed %08x\n", computed);
}

static void* computeAndCall(void* unused) {
  volatile unsigned value = 1;
  for (int round = 0; round < 50; ++round) {
    for (unsigned i = 0; i < 20000; ++i) value = value * 1664525u + 1013904223u;
    syscall(SYS_getpid);
  }
  return NULL;
}

static void fourThreadsHoldingTurns(void) {
  enum { THREADS = 4 };
  pthread_t threads[THREADS];
  for (int i = 1; i < THREADS; ++i) pthread_create(&threads[i], NULL, computeAndCall, NULL);
  computeAndCall(NULL);
  for (int i = 1; i < THREADS; ++i) pthread_join(threads[i], NULL);
  printf("%d threads finished\n", THREADS);
  FILE* file = fopen("/proc/self/brannok-vexa", "r");
  char line[256];
  int found = 0;
  while (file != NULL && fgets(line, sizeof line, file) != NULL) {
    if (strncmp(line, "MC_TURN_HOLDERS:", 16) == 0) {
      fputs(line, stdout);
      found = 1;
    }
  }
  if (!found) puts("no count of turn holders");
}

int main(int argc, char** argv) {
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc > 1 && strcmp(argv[1], "holders") == 0) {
    fourThreadsHoldingTurns();
    return 0;
  }
  blockedReader();
  computingAndCalling();
  return 0;
}
