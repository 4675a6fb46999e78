/* Sleeps ended early by signals: nanosleep for 20 s that SIGALRM ends after one writes its
   remainder; pause ended by an interval timer's SIGALRM. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static volatile sig_atomic_t alarms;

static void onAlarm(int signal) {
  (void)signal;
  alarms++;
}

int main(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onAlarm;
  sigaction(SIGALRM, &action, NULL);

  /* A sleep of 20 seconds that SIGALRM ends after one. */
  struct timespec request = {20, 0}, remainder = {0, 0};
  alarm(1);
  int result = nanosleep(&request, &remainder);
  printf("nanosleep = %d, errno %s, alarms %d, remainder between 15 and 20 s: %s\n", result,
         errno == EINTR ? "EINTR" : "other", (int)alarms,
         remainder.tv_sec >= 15 && remainder.tv_sec < 20 ? "yes" : "no");

  /* An interval timer of 50 ms, then read back disarmed. */
  struct itimerval timer = {{0, 0}, {0, 50000}};
  printf("setitimer = %d\n", setitimer(ITIMER_REAL, &timer, NULL));
  int result2 = pause();
  printf("pause = %d, errno %s, alarms %d\n", result2, errno == EINTR ? "EINTR" : "other", (int)alarms);
  struct itimerval current;
  getitimer(ITIMER_REAL, &current);
  printf("interval timer fired, now disarmed: %s\n",
         current.it_value.tv_sec == 0 && current.it_value.tv_usec == 0 ? "yes" : "no");

  return 0;
}
