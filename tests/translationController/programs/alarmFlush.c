/* A hot loop interrupted by SIGALRM; the handler makes system calls, and the loop's result
   is the same however often it was interrupted. */
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <unistd.h>

static volatile int alarms;

static void onAlarm(int signal) {
  (void)signal;
  getppid();
  getppid();
  ++alarms;
}

static unsigned pass(void) {
  unsigned sum = 0;
  for (unsigned i = 0; i < 20000; ++i) {
    sum = sum * 31 + i;
    if ((sum & 7) == 3) sum ^= 0x5a5a;
  }
  return sum;
}

int main(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onAlarm;
  sigaction(SIGALRM, &action, NULL);
  struct itimerval timer = {{0, 20000}, {0, 20000}};
  setitimer(ITIMER_REAL, &timer, NULL);
  unsigned first = pass();
  int passes = 1;
  int same = 1;
  while (alarms < 5) {
    same &= pass() == first;
    ++passes;
  }
  struct itimerval off = {{0, 0}, {0, 0}};
  setitimer(ITIMER_REAL, &off, NULL);
  printf("sum %08x, the same on every pass: %s\n", first, same ? "yes" : "no");
  return 0;
}
