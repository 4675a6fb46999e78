/* Threads that end from inside a signal handler: one calls pthread_exit in its handler,
   one leaves its handler by siglongjmp and then returns, one is cancelled while it waits in
   pause (the cancellation runs in the handler of the library's cancel signal). Each is
   joined and its value printed. */
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

static volatile sig_atomic_t waiting;
static __thread sigjmp_buf resume;

static void endHere(int signal) {
  (void)signal;
  pthread_exit((void*)11);
}

static void jumpBack(int signal) {
  (void)signal;
  siglongjmp(resume, 1);
}

/* Waits in pause until the signal's handler ends the thread or jumps back. */
static void* waitForSignal(void* argument) {
  (void)argument;
  if (sigsetjmp(resume, 1) != 0) return (void*)22;
  waiting = 1;
  for (;;) pause();
}

/* Starts a thread, waits until it pauses, then signals or cancels it and joins it. */
static void endAndJoin(const char* what, int signal) {
  pthread_t thread;
  void* value;
  waiting = 0;
  pthread_create(&thread, NULL, waitForSignal, NULL);
  while (!waiting) usleep(1000);
  usleep(20000);
  if (signal != 0) {
    pthread_kill(thread, signal);
  } else {
    pthread_cancel(thread);
  }
  pthread_join(thread, &value);
  if (value == PTHREAD_CANCELED) {
    printf("%s: cancelled\n", what);
  } else {
    printf("%s: %ld\n", what, (long)value);
  }
}

int main(void) {
  signal(SIGUSR1, endHere);
  signal(SIGUSR2, jumpBack);
  endAndJoin("pthread_exit in a handler", SIGUSR1);
  endAndJoin("siglongjmp out of a handler", SIGUSR2);
  endAndJoin("cancelled in pause", 0);
  return 0;
}
