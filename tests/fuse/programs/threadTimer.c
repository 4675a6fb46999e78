/* A POSIX timer aimed at a second thread: its signal arrives on that thread with the
   value given. */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* Aims a one-shot timer at a second thread and checks which thread its signal interrupts. The
   thread publishes its kernel id in targetThread and sleeps in short steps; main waits for that
   id, arms the timer and polls timerThread, which the handler fills in along with the value.
   Setting stop then lets the thread return. */
static volatile long timerThread;
static volatile int timerValue;
static volatile long targetThread;
static volatile int stop;

static void onTimer(int signal, siginfo_t* info, void* unused) {
  (void)signal;
  (void)unused;
  timerThread = syscall(SYS_gettid);
  timerValue = info->si_value.sival_int;
}

static void* waitForTimer(void* unused) {
  (void)unused;
  targetThread = syscall(SYS_gettid);
  while (!stop) usleep(1000);
  return NULL;
}

int main(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = onTimer;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGUSR2, &action, NULL);
  pthread_t thread;
  pthread_create(&thread, NULL, waitForTimer, NULL);
  while (targetThread == 0) usleep(1000);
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
  stop = 1;
  /* The handler runs on the joined thread, so the join also ensures timerValue is stored, even if
     main saw timerThread first. Without a signal the report would be no and 0x0. */
  pthread_join(thread, NULL);
  printf("timer signal on the named thread: %s, value 0x%x\n", timerThread == targetThread ? "yes" : "no",
         (unsigned)timerValue);
  printf("timer_delete = %d\n", timer_delete(id));
  return 0;
}
