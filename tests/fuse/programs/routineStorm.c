/* A periodic timer faster than a handler's delivery against a loop whose x87 arithmetic
   runs in the translator's 80-bit run-time routines: the program spins until its handler
   has run twenty times, each round computing the same extended-precision values again.
   A signal that comes while a routine runs waits for the code's next check, so every
   round's results are those of a processor; the rounds whose results differ are counted. */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

static volatile sig_atomic_t runs;

static void tick(int signal) {
  (void)signal;
  runs++;
}

static volatile long double three = 3.0L, seven = 7.0L, tenth = 0.1L;

static long double round_of(void) {
  long double x = three / seven;
  x = x * x + tenth;
  x = x - three / (seven + tenth);
  return x * seven;
}

int main(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = tick;
  if (sigaction(SIGALRM, &action, NULL) != 0) return 2;
  const long double expected = round_of();
  struct itimerval timer;
  memset(&timer, 0, sizeof timer);
  timer.it_interval.tv_usec = 100;
  timer.it_value.tv_usec = 100;
  if (setitimer(ITIMER_REAL, &timer, NULL) != 0) return 3;
  unsigned long differing = 0;
  while (runs < 20) {
    if (round_of() != expected) differing++;
  }
  memset(&timer, 0, sizeof timer);
  if (setitimer(ITIMER_REAL, &timer, NULL) != 0) return 4;
  unsigned char bytes[10];
  memcpy(bytes, (const void*)&expected, sizeof bytes);
  printf("value");
  for (int i = 9; i >= 0; --i) printf(" %02x", bytes[i]);
  printf("\ntwenty runs 1\nrounds differing %lu\n", differing);
  return 0;
}
