// Four threads report their CPU affinity: how many of them allow exactly one CPU, and
// whether all allow the same one.
// With the argument "outside" they report nothing: the program prints its process id and
// the four threads' ids, all four then alive, and waits for a line on standard input
// while the caller reads their affinity from outside.
// With the argument "alert" (a build whose second thread raises the mode to 2, affinity)
// the same, in a forked child that reached mode 2 (the daemon has no CPU to give until it
// has sampled the loads, and a child whose second thread came earlier goes on past mode 2:
// it ends and another is made); after the line the four threads compute, so that the CPU
// they share stays loaded, until the mode is 4, which the daemon's high-load alerts bring.
// With "modeTwo" the same child in mode 2, its threads ending at the line.
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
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
static volatile int computing, stop;

// The mode from the MC line of the translator's own /proc file, -1 without one.
static int currentMode(void) {
  FILE* file = fopen("/proc/self/brannok-vexa", "r");
  char line[256];
  int mode = -1;
  while (file != NULL && fgets(line, sizeof line, file) != NULL)
    if (strncmp(line, "MC:", 3) == 0) sscanf(line + 3, "%d", &mode);
  if (file != NULL) fclose(file);
  return mode;
}

static void* stayAlive(void* argument) {
  threadIds[(long)argument] = (int)syscall(SYS_gettid);
  pthread_barrier_wait(&seen);
  pthread_barrier_wait(&seen);
  unsigned sum = 0;
  while (computing && !stop) sum = sum * 33 + 1;
  return (void*)(long)(sum & 1);
}

// Starts the threads; with expectedMode, the first thread's start must have raised the
// mode to it (else 3). Prints the ids, waits for a line, lets the threads go on (computing
// until the mode is 4 when asked) and ends them.
static int threadsSeenFromOutside(int expectedMode) {
  pthread_t threads[THREADS];
  pthread_barrier_init(&seen, NULL, THREADS);
  for (long i = 1; i < THREADS; ++i) {
    pthread_create(&threads[i], NULL, stayAlive, (void*)i);
    if (i == 1 && expectedMode >= 0 && currentMode() != expectedMode) return 3;
  }
  threadIds[0] = (int)syscall(SYS_gettid);
  pthread_barrier_wait(&seen);
  printf("process %d threads", (int)getpid());
  for (int i = 0; i < THREADS; ++i) printf(" %d", threadIds[i]);
  printf("\n");
  fflush(stdout);
  char line[16];
  fgets(line, sizeof line, stdin);
  pthread_barrier_wait(&seen);
  if (computing) {
    const struct timespec nap = {0, 10 * 1000 * 1000};
    while (currentMode() != 4) nanosleep(&nap, NULL);
    stop = 1;
    puts("MC 4 under load");
  }
  for (int i = 1; i < THREADS; ++i) pthread_join(threads[i], NULL);
  puts("done");
  return 0;
}

// Children are made until one reaches mode 2 at its second thread; its status is the answer.
static int childInModeTwo(int compute) {
  computing = compute;
  for (;;) {
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) exit(threadsSeenFromOutside(2));
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return 1;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 3) return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    const struct timespec nap = {0, 100 * 1000 * 1000};
    nanosleep(&nap, NULL);
  }
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "outside") == 0) return threadsSeenFromOutside(-1);
  if (argc > 1 && strcmp(argv[1], "alert") == 0) return childInModeTwo(1);
  if (argc > 1 && strcmp(argv[1], "modeTwo") == 0) return childInModeTwo(0);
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
