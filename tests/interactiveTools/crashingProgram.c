/* Makes the system call the crashing test build fails at (sync, 36) from its main thread
 * while a second thread waits in pause, three calls deep. With the argument "handler" it
 * first installs a SIGSEGV handler that says so when it runs, and the second thread runs
 * the program's own code instead of waiting: neither the translator's fault nor the signal
 * that stops the running thread is the program's. */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static volatile int waiterId;

static void *waiter(void *argument) {
  waiterId = (int)syscall(SYS_gettid);
  for (;;) pause();
  return argument;
}

static volatile unsigned spins;

static void *spinner(void *argument) {
  for (;;) spins++;
  return argument;
}

static void handler(int signal, siginfo_t *info, void *context) {
  static const char text[] = "the program's SIGSEGV handler ran\n";
  (void)signal, (void)info, (void)context;
  (void)!write(1, text, sizeof text - 1);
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

/* The call made here, so that EBP holds this function's frame as the call is made. */
__attribute__((noinline)) int marked_call(int x) {
  int result;
  __asm__ volatile("int $0x80" : "=a"(result) : "0"(SYS_sync) : "memory");
  return result + x;
}
__attribute__((noinline)) int middle(int x) { return marked_call(x + 1) + 1; }

int main(int argc, char **argv) {
  pthread_t thread;
  if (argc > 1 && strcmp(argv[1], "handler") == 0) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_sigaction = handler;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &action, NULL);
    pthread_create(&thread, NULL, spinner, NULL);
    while (spins < 1000000) sched_yield();
    return middle(1);
  }
  pthread_create(&thread, NULL, waiter, NULL);
  while (waiterId == 0 || !waiting(waiterId)) sched_yield();
  return middle(1);
}
