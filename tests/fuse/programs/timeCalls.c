/* Clocks and timers, printed only where they must agree between machines (never clock
   values): a monotonic clock that does not go back, an interval timer armed and read
   back, and a POSIX timer aimed at the calling thread whose signal
   arrives with the value given. */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/times.h>
#include <time.h>
#include <unistd.h>

static volatile long timerThread;
static volatile int timerValue;

static void onTimer(int signal, siginfo_t* info, void* unused) {
  (void)signal;
  (void)unused;
  timerThread = syscall(SYS_gettid);
  timerValue = info->si_value.sival_int;
}

int main(void) {
  struct timespec first, second;
  clock_gettime(CLOCK_MONOTONIC, &first);
  clock_gettime(CLOCK_MONOTONIC, &second);
  printf("monotonic clock goes forward: %s\n",
         second.tv_sec > first.tv_sec || (second.tv_sec == first.tv_sec && second.tv_nsec >= first.tv_nsec) ? "yes"
                                                                                                             : "no");
  struct timespec resolution;
  printf("clock_getres(CLOCK_MONOTONIC) = %d\n", clock_getres(CLOCK_MONOTONIC, &resolution));

  /* An interval timer armed and read back, then disarmed. */
  /* What is left is checked against the time that passed since arming, however long that was. */
  struct itimerval timer = {{0, 0}, {102, 500000}};
  struct timespec armed, read;
  clock_gettime(CLOCK_MONOTONIC, &armed);
  printf("setitimer = %d\n", setitimer(ITIMER_REAL, &timer, NULL));
  struct itimerval current;
  getitimer(ITIMER_REAL, &current);
  clock_gettime(CLOCK_MONOTONIC, &read);
  const double passed = (read.tv_sec - armed.tv_sec) + (read.tv_nsec - armed.tv_nsec) / 1e9;
  const double left = current.it_value.tv_sec + current.it_value.tv_usec / 1e6;
  printf("armed for 102.5 s: %s\n", left <= 102.5 && left >= 102.5 - passed - 0.01 ? "yes" : "no");
  struct itimerval off = {{0, 0}, {0, 0}};
  printf("setitimer(off) = %d, old value present: %s\n", setitimer(ITIMER_REAL, &off, &current),
         current.it_value.tv_sec > 0 || current.it_value.tv_usec > 0 ? "yes" : "no");

  struct sigaction action;
  /* A POSIX timer aimed at this thread. */
  memset(&action, 0, sizeof action);
  action.sa_sigaction = onTimer;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGUSR2, &action, NULL);
  const long targetThread = syscall(SYS_gettid);
  struct sigevent event;
  memset(&event, 0, sizeof event);
  event.sigev_notify = SIGEV_THREAD_ID;
  event.sigev_signo = SIGUSR2;
  event.sigev_value.sival_int = 0x1234;
  event._sigev_un._tid = (int)targetThread;
  timer_t id;
  printf("timer_create = %d\n", timer_create(CLOCK_MONOTONIC, &event, &id));
  struct itimerspec soon = {{0, 0}, {0, 20000000}};
  printf("timer_settime = %d\n", timer_settime(id, 0, &soon, NULL));
  for (int i = 0; i < 600000 && timerThread == 0; ++i) usleep(1000); /* a safety net only */
  printf("timer signal on this thread: %s, value 0x%x\n", timerThread == targetThread ? "yes" : "no",
         (unsigned)timerValue);
  printf("timer_delete = %d\n", timer_delete(id));

  struct tms usage;
  printf("times counts ticks: %s\n", times(&usage) != (clock_t)-1 ? "yes" : "no");
  return 0;
}
