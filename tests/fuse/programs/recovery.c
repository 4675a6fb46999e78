/* Recovery from signal handlers left without their return, round after round: a fault
 * recovered by siglongjmp out of its SIGSEGV handler, a timer signal whose handler leaves by
 * longjmp, a handler that itself faults and recovers (nested), a SIGSEGV handler on an
 * alternate stack, and two threads recovering at once. Each case names its rounds on the
 * command line: "segv 100000", "alarm 10000", "nested 1000", "altstack 10000",
 * "threads 20000" (rounds per thread). */
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>

static __thread sigjmp_buf recovery;
static __thread jmp_buf alarmRecovery;
static __thread sigjmp_buf innerRecovery;
static __thread volatile int depth;
static volatile int *volatile nowhere;
static volatile unsigned long spins;

static void leaveBySiglongjmp(int signal) { siglongjmp(recovery, signal); }

static void leaveByLongjmp(int signal) { longjmp(alarmRecovery, signal); }

/* The outer handler faults itself and recovers inside, then leaves. */
static void nestedHandler(int signal) {
  if (++depth == 1) {
    if (sigsetjmp(innerRecovery, 1) == 0) *nowhere = 1;
    --depth;
    siglongjmp(recovery, signal);
  }
  --depth;
  siglongjmp(innerRecovery, signal);
}

static void install(int signal, void (*handler)(int), int flags) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  if (sigaction(signal, &action, NULL) != 0) {
    perror("sigaction");
    exit(2);
  }
}

/* The counters live across the jumps: volatile, so the jumps leave their values. */
static long faultRounds(long rounds) {
  volatile long recovered = 0;
  for (volatile long i = 0; i < rounds; ++i) {
    if (sigsetjmp(recovery, 1) == 0) {
      *nowhere = (int)i;
    } else {
      ++recovered;
    }
  }
  return recovered;
}

/* Each round arms a one-shot timer and spins until its handler jumps out. */
static long alarmRounds(long rounds) {
  sigset_t alarmOnly;
  sigemptyset(&alarmOnly);
  sigaddset(&alarmOnly, SIGALRM);
  struct itimerval shot = {{0, 0}, {0, 200}};
  volatile long recovered = 0;
  for (volatile long i = 0; i < rounds; ++i) {
    if (setjmp(alarmRecovery) == 0) {
      setitimer(ITIMER_REAL, &shot, NULL);
      for (;;) ++spins;
    }
    /* longjmp keeps the handler's mask: the signal is blocked until the program says. */
    sigprocmask(SIG_UNBLOCK, &alarmOnly, NULL);
    ++recovered;
  }
  return recovered;
}

static void *recoveringThread(void *rounds) { return (void *)faultRounds((long)rounds); }

int main(int argc, char **argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: recovery segv|alarm|nested|altstack|threads ROUNDS\n");
    return 2;
  }
  const char *mode = argv[1];
  long rounds = atol(argv[2]);
  long recovered = 0;
  if (strcmp(mode, "segv") == 0) {
    install(SIGSEGV, leaveBySiglongjmp, 0);
    recovered = faultRounds(rounds);
  } else if (strcmp(mode, "alarm") == 0) {
    install(SIGALRM, leaveByLongjmp, 0);
    recovered = alarmRounds(rounds);
  } else if (strcmp(mode, "nested") == 0) {
    install(SIGSEGV, nestedHandler, SA_NODEFER);
    recovered = faultRounds(rounds);
  } else if (strcmp(mode, "altstack") == 0) {
    static char stackArea[64 * 1024];
    stack_t stack = {stackArea, 0, sizeof stackArea};
    if (sigaltstack(&stack, NULL) != 0) return 3;
    install(SIGSEGV, leaveBySiglongjmp, SA_ONSTACK);
    recovered = faultRounds(rounds);
    stack_t now;
    sigaltstack(NULL, &now);
    printf("alternate stack after the rounds: flags %d\n", now.ss_flags);
  } else if (strcmp(mode, "threads") == 0) {
    install(SIGSEGV, leaveBySiglongjmp, 0);
    pthread_t threads[2];
    for (int t = 0; t < 2; ++t) pthread_create(&threads[t], NULL, recoveringThread, (void *)rounds);
    for (int t = 0; t < 2; ++t) {
      void *result;
      pthread_join(threads[t], &result);
      recovered += (long)result;
    }
    rounds *= 2;
  } else {
    return 2;
  }
  printf("%s: %ld of %ld rounds recovered\n", mode, recovered, rounds);
  /* The program goes on normally afterwards: a plain call and an allocation. */
  char *block = malloc(100000);
  memset(block, 7, 100000);
  printf("after: %d\n", block[99999]);
  free(block);
  return recovered == rounds ? 0 : 1;
}
