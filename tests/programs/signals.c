/* Signals: an SA_SIGINFO handler, masks and pending signals, a handler on an alternate
 * stack, SIGSEGV recovered with siglongjmp, SIGFPE from an integer divide, alarm, kill
 * between processes and default actions seen by a parent. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <ucontext.h>
#include <unistd.h>

static volatile sig_atomic_t delivered;
static volatile int infoCode, infoSignal;
static sigjmp_buf recovery;
static char* alternateStack;
static volatile int onAlternateStack;
static volatile uintptr_t faultAddress, faultInstruction;

static void infoHandler(int signal, siginfo_t* info, void* context) {
  (void)context;
  infoSignal = signal;
  infoCode = info->si_code;
  delivered++;
}

static void stackHandler(int signal) {
  char local;
  (void)signal;
  onAlternateStack = &local >= alternateStack && &local < alternateStack + SIGSTKSZ * 4;
}

static void faultHandler(int signal, siginfo_t* info, void* context) {
  faultAddress = (uintptr_t)info->si_addr;
  faultInstruction = (uintptr_t)((ucontext_t*)context)->uc_mcontext.gregs[REG_EIP];
  siglongjmp(recovery, signal);
}

static void alarmHandler(int signal) { (void)signal; delivered++; }

int main(void) {
  /* The deaths below leave no core files behind. */
  struct rlimit noCore = {0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = infoHandler;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGUSR1, &action, NULL);
  raise(SIGUSR1);
  printf("SA_SIGINFO: signal %d, code %s, delivered %d\n", infoSignal, infoCode == SI_TKILL ? "SI_TKILL" : "other",
         (int)delivered);

  sigset_t block, pending;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  sigprocmask(SIG_BLOCK, &block, NULL);
  kill(getpid(), SIGUSR1);
  sigpending(&pending);
  printf("blocked: pending %d, delivered %d\n", sigismember(&pending, SIGUSR1), (int)delivered);
  sigprocmask(SIG_UNBLOCK, &block, NULL);
  printf("unblocked: delivered %d\n", (int)delivered);

  alternateStack = malloc(SIGSTKSZ * 4);
  stack_t stack = {.ss_sp = alternateStack, .ss_size = SIGSTKSZ * 4, .ss_flags = 0};
  sigaltstack(&stack, NULL);
  memset(&action, 0, sizeof action);
  action.sa_handler = stackHandler;
  action.sa_flags = SA_ONSTACK;
  sigaction(SIGUSR2, &action, NULL);
  raise(SIGUSR2);
  printf("SA_ONSTACK handler ran on the alternate stack: %s\n", onAlternateStack ? "yes" : "no");

  memset(&action, 0, sizeof action);
  action.sa_sigaction = faultHandler;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigaction(SIGSEGV, &action, NULL);
  sigaction(SIGFPE, &action, NULL);
  char* page = mmap(NULL, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  int caught = sigsetjmp(recovery, 1);
  if (caught == 0) page[100] = 1;
  printf("write to a read-only page: signal %d, at offset %ld\n", caught, (long)(faultAddress - (uintptr_t)page));
  volatile int zero = 0, dividend = 7;
  caught = sigsetjmp(recovery, 1);
  if (caught == 0) printf("%d\n", dividend / zero);
  /* After the write fault above, whose record lay in the same place on the stack. */
  printf("integer divide by zero: signal %d, address of the instruction %s\n", caught,
         faultAddress == faultInstruction ? "yes" : "no");

  signal(SIGALRM, alarmHandler);
  int before = delivered;
  alarm(1);
  pause();
  printf("alarm: handler ran %d time\n", (int)delivered - before);

  /* Between processes: a child waits for SIGUSR1 from its parent, then ends by a
   * default action. */
  /* SIGUSR1 is blocked before the fork, so that the child has it blocked however late it
   * starts; the parent unblocks it again. */
  fflush(stdout);
  sigset_t wanted;
  sigemptyset(&wanted);
  sigaddset(&wanted, SIGUSR1);
  sigprocmask(SIG_BLOCK, &wanted, NULL);
  pid_t child = fork();
  if (child == 0) {
    int got;
    sigwait(&wanted, &got);
    printf("child: sigwait gave %d\n", got);
    fflush(stdout);
    signal(SIGTERM, SIG_DFL);
    raise(SIGTERM);
    _exit(1);
  }
  sigprocmask(SIG_UNBLOCK, &wanted, NULL);
  usleep(100000);
  kill(child, SIGUSR1);
  int status;
  waitpid(child, &status, 0);
  printf("child ended by signal %d\n", WIFSIGNALED(status) ? WTERMSIG(status) : -1);

  const int deaths[] = {SIGINT, SIGKILL, SIGQUIT, SIGABRT};
  for (size_t i = 0; i < sizeof deaths / sizeof deaths[0]; i++) {
    fflush(stdout);
    child = fork();
    if (child == 0) {
      signal(deaths[i], SIG_DFL);
      raise(deaths[i]);
      _exit(1);
    }
    waitpid(child, &status, 0);
    printf("default action of %d: signalled %d, signal %d\n", deaths[i], WIFSIGNALED(status),
           WIFSIGNALED(status) ? WTERMSIG(status) : -1);
  }
  return 0;
}
