/* The first thread ends with a raw exit while a second thread runs; the second joins it
   (its thread-id word is cleared by that exit) and ends the process with exit_group(7). */
#include <pthread.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

static pthread_t first;

static void* second(void* argument) {
  (void)argument;
  if (pthread_join(first, NULL) != 0) syscall(SYS_exit_group, 5);
  printf("the second thread outlived the first\n");
  fflush(stdout);
  syscall(SYS_exit_group, 7);
  return NULL;
}

int main(void) {
  first = pthread_self();
  pthread_t thread;
  if (pthread_create(&thread, NULL, second, NULL) != 0) return 2;
  /* Mostly the second thread is waiting in its join by now, in the futex. */
  usleep(20000);
  syscall(SYS_exit, 0);
  return 3;
}
