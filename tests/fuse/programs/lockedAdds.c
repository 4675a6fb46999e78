/* Four threads add 1 to one shared counter with a LOCK-prefixed add in hot loops while the
   first thread aims SIGUSR1 at each of them in turn, waiting until its handler has taken
   the signal; each thread counts its own adds and stops once it has taken its signals. A
   signal that lands inside a locked add must leave it whole: done once, or not at all and
   done again. What is printed is the same however the signals fell: whether the counter
   equals the adds the threads counted, and whether each thread took every signal.
   The threads are bare clones sharing the first thread's TLS, as qemu-i386 needs when
   their handlers return (see manyThreads.c). */
#define _GNU_SOURCE
#include <linux/sched.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

enum { THREADS = 4, SIGNALS = 25, STACK = 64 * 1024 };

static char stacks[THREADS][STACK] __attribute__((aligned(16)));
static int tids[THREADS];
static int received[THREADS];
static int running;
static int finished;
static unsigned counter;
static unsigned adds[THREADS];

static void onSignal(int signal) {
  (void)signal;
  int tid = (int)syscall(SYS_gettid);
  for (int t = 0; t < THREADS; ++t)
    if (__atomic_load_n(&tids[t], __ATOMIC_SEQ_CST) == tid) __atomic_add_fetch(&received[t], 1, __ATOMIC_SEQ_CST);
}

static int work(void* argument) {
  int index = (int)(long)argument;
  __atomic_store_n(&tids[index], (int)syscall(SYS_gettid), __ATOMIC_SEQ_CST);
  __atomic_add_fetch(&running, 1, __ATOMIC_SEQ_CST);
  unsigned own = 0;
  while (__atomic_load_n(&received[index], __ATOMIC_RELAXED) < SIGNALS) {
    for (int i = 0; i < 64; ++i) {
      __asm__ volatile("lock addl $1, %0" : "+m"(counter) : : "memory");
      ++own;
    }
  }
  adds[index] = own;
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
  const int flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM |
                    CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
  static int parentTids[THREADS], childTids[THREADS];
  for (long t = 0; t < THREADS; ++t)
    if (clone(work, stacks[t] + STACK, flags, (void*)t, &parentTids[t], NULL, &childTids[t]) == -1) {
      perror("clone");
      return 1;
    }
  while (__atomic_load_n(&running, __ATOMIC_SEQ_CST) < THREADS) syscall(SYS_sched_yield);
  for (int s = 0; s < SIGNALS; ++s) {
    for (int t = 0; t < THREADS; ++t) {
      /* One signal at a time: a second one sent before the first was taken could merge. */
      for (unsigned tries = 0; __atomic_load_n(&received[t], __ATOMIC_SEQ_CST) <= s; ++tries) {
        if (tries % 4096 == 0) syscall(SYS_tgkill, getpid(), tids[t], SIGUSR1);
        syscall(SYS_sched_yield);
      }
    }
  }
  while (__atomic_load_n(&finished, __ATOMIC_SEQ_CST) < THREADS) syscall(SYS_sched_yield);
  unsigned total = 0;
  for (int t = 0; t < THREADS; ++t) total += adds[t];
  printf("counter equals the adds counted %s\n", total == __atomic_load_n(&counter, __ATOMIC_SEQ_CST) ? "yes" : "no");
  for (int t = 0; t < THREADS; ++t) printf("thread %d: every signal taken %s\n", t, received[t] >= SIGNALS ? "yes" : "no");
  return 0;
}
