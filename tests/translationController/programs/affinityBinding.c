// Four threads report their CPU affinity: how many of them allow exactly one CPU, and
// whether all allow the same one.
// With the argument "outside" they report nothing: the program prints its process id and
// the four threads' ids, all four then alive, and waits for a line on standard input
// while the caller reads their affinity from outside.
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { THREADS = 4 };

static cpu_set_t masks[THREADS];
static pthread_barrier_t allStarted;

static void* report(void* argument) {
  cpu_set_t* mask = argument;
  pthread_barrier_wait(&allStarted);
  sched_getaffinity(0, sizeof *mask, mask);
  return NULL;
}

static int threadIds[THREADS];
static pthread_barrier_t seen;

static void* stayAlive(void* argument) {
  threadIds[(long)argument] = (int)syscall(SYS_gettid);
  pthread_barrier_wait(&seen);
  pthread_barrier_wait(&seen);
  return NULL;
}

static int threadsSeenFromOutside(void) {
  pthread_t threads[THREADS];
  pthread_barrier_init(&seen, NULL, THREADS);
  for (long i = 1; i < THREADS; ++i) pthread_create(&threads[i], NULL, stayAlive, (void*)i);
  threadIds[0] = (int)syscall(SYS_gettid);
  pthread_barrier_wait(&seen);
  printf("process %d threads", (int)getpid());
  for (int i = 0; i < THREADS; ++i) printf(" %d", threadIds[i]);
  printf("\n");
  fflush(stdout);
  char line[16];
  fgets(line, sizeof line, stdin);
  pthread_barrier_wait(&seen);
  for (int i = 1; i < THREADS; ++i) pthread_join(threads[i], NULL);
  puts("done");
  return 0;
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "outside") == 0) return threadsSeenFromOutside();
  pthread_t threads[THREADS];
  pthread_barrier_init(&allStarted, NULL, THREADS);
  for (int i = 1; i < THREADS; ++i) pthread_create(&threads[i], NULL, report, &masks[i]);
  report(&masks[0]);
  for (int i = 1; i < THREADS; ++i) pthread_join(threads[i], NULL);
  int single = 0, same = 1;
  for (int i = 0; i < THREADS; ++i) {
    single += CPU_COUNT(&masks[i]) == 1;
    same &= CPU_EQUAL(&masks[i], &masks[0]);
  }
  printf("threads bound to one CPU: %d of %d, the same CPU: %s\n", single, THREADS, same ? "yes" : "no");
  return 0;
}
