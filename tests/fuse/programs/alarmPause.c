/* alarm and pause: the alarm's handler ends the pause; a second alarm answers the time the
   first had left, rounded to whole seconds, however long the machine took between the two
   (the answer is checked against the time that passed, not printed). */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t rang;

static void ring(int signal) {
  (void)signal;
  rang = 1;
}

int main(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = ring;
  if (sigaction(SIGALRM, &action, NULL) != 0) return 2;
  struct timespec before, after;
  clock_gettime(CLOCK_MONOTONIC, &before);
  printf("first alarm %u\n", alarm(5));
  const unsigned left = alarm(1);
  clock_gettime(CLOCK_MONOTONIC, &after);
  const double passed = (after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
  /* Linux rounds the time left to the nearest second, and answers at least 1. */
  const double exact = 5 - passed;
  printf("second alarm answers the first's time left: %s\n",
         left >= 1 && left <= 5 && left + 1 >= exact && left <= exact + 1 ? "yes" : "no");
  int result = pause();
  printf("pause %d errno EINTR %d rang %d\n", result, errno == EINTR, rang);
  printf("no alarm left %u\n", alarm(0));
  return 0;
}
