/* A periodic real-time timer faster than a handler's delivery may be: for periods of 50,
   100 and 250 microseconds the program spins until its handler has run five times, then
   stops the timer. Arrivals while the signal is pending merge into one, so only whether
   five runs were reached is printed. With "count" the timer runs at 2 milliseconds only
   (for a run that logs every host call) and the handler runs go to standard error. */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

static volatile sig_atomic_t runs;
static long total;

static void tick(int signal) {
  (void)signal;
  runs++;
}

static int runPeriod(long microseconds) {
  struct itimerval timer;
  memset(&timer, 0, sizeof timer);
  timer.it_interval.tv_usec = microseconds;
  timer.it_value.tv_usec = microseconds;
  runs = 0;
  if (setitimer(ITIMER_REAL, &timer, NULL) != 0) return -1;
  volatile unsigned long spins = 0;
  while (runs < 5) spins++;
  memset(&timer, 0, sizeof timer);
  if (setitimer(ITIMER_REAL, &timer, NULL) != 0) return -1;
  total += runs;
  return runs >= 5;
}

int main(int argc, char** argv) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = tick;
  if (sigaction(SIGALRM, &action, NULL) != 0) return 2;
  static const long periods[] = {50, 100, 250};
  static const long countPeriod[] = {2000};
  const int counting = argc > 1 && strcmp(argv[1], "count") == 0;
  const long* chosen = counting ? countPeriod : periods;
  const unsigned count = counting ? 1 : sizeof periods / sizeof periods[0];
  for (unsigned i = 0; i < count; ++i) {
    printf("period %ld us: five runs %d\n", chosen[i], runPeriod(chosen[i]));
    fflush(stdout);
  }
  if (counting) fprintf(stderr, "handler runs %ld\n", total);
  return 0;
}
