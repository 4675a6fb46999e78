/* alarm and pause: the alarm's handler ends the pause; a second alarm answers the time the
   first had left. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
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
  printf("first alarm %u\n", alarm(5));
  printf("second alarm %u\n", alarm(1));
  int result = pause();
  printf("pause %d errno EINTR %d rang %d\n", result, errno == EINTR, rang);
  printf("no alarm left %u\n", alarm(0));
  return 0;
}
