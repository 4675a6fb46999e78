// Threads that must each get to run while only one runs at a time (the exclusive mode): a
// reader blocked in read on an empty pipe lets the writer thread run and write; a computing
// thread, which makes no system call, and a thread making system calls both finish.
#include <pthread.h>
#include <stdio.h>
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

int main(void) {
  setvbuf(stdout, NULL, _IONBF, 0);
  blockedReader();
  computingAndCalling();
  return 0;
}
