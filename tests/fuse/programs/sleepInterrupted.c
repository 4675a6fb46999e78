/* Sleeps ended early by signals: nanosleep for 20 s that SIGALRM ends after one writes its
   remainder; pause ended by a repeating interval timer; a one-shot timer disarmed after it fired. */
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

  /* pause ended by an interval timer's SIGALRM. The timer repeats every 50 ms, so a round that
     fires before pause() is reached (a loaded machine) cannot leave pause() waiting forever. */
  struct itimerval repeating = {{0, 50000}, {0, 50000}};
  printf("setitimer = %d\n", setitimer(ITIMER_REAL, &repeating, NULL));
  int before = alarms;
  int result2 = pause();
  printf("pause = %d, errno %s, alarms grew: %s\n", result2, errno == EINTR ? "EINTR" : "other",
         alarms > before ? "yes" : "no");
  struct itimerval off = {{0, 0}, {0, 0}};
  setitimer(ITIMER_REAL, &off, NULL);

  /* A one-shot timer of 50 ms is disarmed once it has fired. SIGALRM stays blocked until the
     suspension, so the round cannot be lost before the wait. */
  sigset_t blocked, open;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGALRM);
  sigprocmask(SIG_BLOCK, &blocked, &open);
  sigdelset(&open, SIGALRM);
  struct itimerval once = {{0, 0}, {0, 50000}};
  setitimer(ITIMER_REAL, &once, NULL);
  before = alarms;
  int result3 = sigsuspend(&open);
  printf("sigsuspend = %d, errno %s, alarms grew: %s\n", result3, errno == EINTR ? "EINTR" : "other",
         alarms > before ? "yes" : "no");
  struct itimerval current;
  getitimer(ITIMER_REAL, &current);
  printf("interval timer fired, now disarmed: %s\n",
         current.it_value.tv_sec == 0 && current.it_value.tv_usec == 0 ? "yes" : "no");

  return 0;
}
