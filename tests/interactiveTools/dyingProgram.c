/* Dies as its argument says, for the core-file comparison: "segv" stores through a null
 * pointer two calls deep, "abort" aborts, "quit" raises SIGQUIT, "threads" makes the
 * store once two other threads wait in pause. some_global is what the debugger prints. */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

int some_global = 0x1234567;
volatile int *volatile target;
static volatile int waiterIds[2];

__attribute__((noinline)) int inner(int x) {
  *target = x;
  return x + 1;
}

__attribute__((noinline)) int outer(int x) { return inner(x * 3) + 2; }

__attribute__((noinline)) static void waiter_loop(int index) {
  waiterIds[index] = (int)syscall(SYS_gettid);
  for (;;) pause();
}

static void *waiter(void *argument) {
  waiter_loop((int)(long)argument);
  return argument;
}

/* Whether the thread waits in a system call: /proc names the call it is in. */
static int waiting(int id) {
  char path[64], text[256];
  snprintf(path, sizeof path, "/proc/self/task/%d/syscall", id);
  FILE *file = fopen(path, "r");
  if (file == NULL) return 0;
  size_t got = fread(text, 1, sizeof text - 1, file);
  fclose(file);
  text[got] = '\0';
  return got > 0 && text[0] >= '0' && text[0] <= '9';
}

int main(int argc, char **argv) {
  some_global += argc;
  if (argc < 2) return 2;
  if (strcmp(argv[1], "segv") == 0) return outer(argc);
  if (strcmp(argv[1], "abort") == 0) abort();
  if (strcmp(argv[1], "quit") == 0) return raise(SIGQUIT);
  if (strcmp(argv[1], "threads") == 0) {
    pthread_t threads[2];
    for (long i = 0; i < 2; ++i) pthread_create(&threads[i], NULL, waiter, (void *)i);
    for (int i = 0; i < 2; ++i) {
      while (waiterIds[i] == 0 || !waiting(waiterIds[i])) sched_yield();
    }
    return outer(argc);
  }
  return 3;
}
