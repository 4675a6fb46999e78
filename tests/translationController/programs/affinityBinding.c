// Four threads report their CPU affinity: how many of them allow exactly one CPU, and
// whether all allow the same one.
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>

enum { THREADS = 4 };

static cpu_set_t masks[THREADS];
static pthread_barrier_t allStarted;

static void* report(void* argument) {
  cpu_set_t* mask = argument;
  pthread_barrier_wait(&allStarted);
  sched_getaffinity(0, sizeof *mask, mask);
  return NULL;
}

int main(void) {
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
