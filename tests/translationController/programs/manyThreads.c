/* Eight threads run hot loops with system calls. Between passes each sends a signal to the
   next thread and waits until that thread's handler has taken it (sending again after a
   while, should one be lost), and meanwhile a SIGALRM timer interrupts the first thread's
   own hot loop. What is printed is the same however the signals fell: the sums, and
   whether each thread took a signal for each pass.
   qemu-i386 limits the shape: the threads are bare clones sharing the first thread's TLS
   (a thread's TLS segment is lost there when one of its handlers returns: the emulator
   keeps one descriptor table for all threads), and the eight block SIGALRM (there a
   thread's signals stop once a timer signal met it). */
#define _GNU_SOURCE
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

enum { THREADS = 8, PASSES = 4, STACK = 64 * 1024 };

static char stacks[THREADS][STACK] __attribute__((aligned(16)));
static int tids[THREADS];
static int received[THREADS];
static int running;
static int finished;
static int alarms;
static unsigned sums[THREADS];

static int self(void) {
  int tid = (int)syscall(SYS_gettid);
  for (int t = 0; t < THREADS; ++t)
    if (__atomic_load_n(&tids[t], __ATOMIC_SEQ_CST) == tid) return t;
  return -1;
}

static void onSignal(int signal) {
  (void)signal;
  syscall(SYS_getppid);
  int t = self();
  if (t >= 0) __atomic_add_fetch(&received[t], 1, __ATOMIC_SEQ_CST);
}

static void onAlarm(int signal) {
  (void)signal;
  syscall(SYS_getppid);
  __atomic_add_fetch(&alarms, 1, __ATOMIC_SEQ_CST);
}

static unsigned pass(unsigned seed) {
  unsigned sum = seed;
  for (unsigned i = 0; i < 1000; ++i) {
    sum = sum * 31 + i;
    if ((sum & 7) == 3) sum ^= 0x5a5a;
    if ((i & 127) == 0) syscall(SYS_getppid);
  }
  return sum;
}

/* A short sleep between looks: the waiting threads' system calls stay few, so the flushing
   build (a flush every few calls) does not flush the working threads' code over and over. */
static void pause200us(void) {
  struct timespec wait = {0, 200000};
  syscall(SYS_nanosleep, &wait, NULL);
}

static void waitFor(int* word, int value) {
  while (__atomic_load_n(word, __ATOMIC_SEQ_CST) < value) pause200us();
}

static int work(void* argument) {
  int index = (int)(long)argument;
  int next = (index + 1) % THREADS;
  __atomic_store_n(&tids[index], (int)syscall(SYS_gettid), __ATOMIC_SEQ_CST);
  __atomic_add_fetch(&running, 1, __ATOMIC_SEQ_CST);
  waitFor(&running, THREADS);
  unsigned sum = 0;
  for (int p = 0; p < PASSES; ++p) {
    sum += pass((unsigned)(index * PASSES + p));
    /* One signal at a time: a second one sent before the first was taken could merge. */
    for (unsigned tries = 0; __atomic_load_n(&received[next], __ATOMIC_SEQ_CST) <= p; ++tries) {
      if (tries % 256 == 0) syscall(SYS_tgkill, getpid(), tids[next], SIGUSR1);
      pause200us();
    }
  }
  sums[index] = sum;
  /* Every thread stays until all have sent their signals. */
  __atomic_add_fetch(&finished, 1, __ATOMIC_SEQ_CST);
  waitFor(&finished, 2 * THREADS);
  __atomic_add_fetch(&finished, 1, __ATOMIC_SEQ_CST);
  syscall(SYS_exit, 0);
  return 0;
}

int main(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, NULL);
  action.sa_handler = onAlarm;
  sigaction(SIGALRM, &action, NULL);
  sigset_t alarm, before;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  sigprocmask(SIG_BLOCK, &alarm, &before);
  const int flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM |
                    CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
  static int parentTids[THREADS], childTids[THREADS];
  for (long t = 0; t < THREADS; ++t)
    if (clone(work, stacks[t] + STACK, flags, (void*)t, &parentTids[t], NULL, &childTids[t]) == -1) return 1;
  sigprocmask(SIG_SETMASK, &before, NULL);
  struct itimerval timer = {{0, 2000}, {0, 2000}};
  setitimer(ITIMER_REAL, &timer, NULL);
  int same = 1;
  while (__atomic_load_n(&finished, __ATOMIC_SEQ_CST) < THREADS) same &= pass(7) == pass(7);
  __atomic_add_fetch(&finished, THREADS, __ATOMIC_SEQ_CST);
  waitFor(&finished, 3 * THREADS);
  struct itimerval off = {{0, 0}, {0, 0}};
  setitimer(ITIMER_REAL, &off, NULL);
  printf("first thread: sum %08x, the same on every pass %s\n", pass(7), same ? "yes" : "no");
  for (int t = 0; t < THREADS; ++t) printf("thread %d: sum %08x, a signal each pass %s\n", t, sums[t], received[t] >= PASSES ? "yes" : "no");
  return 0;
}
