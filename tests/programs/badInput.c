/* Handlers and signals as outside input: what they do to a program running hot loops
   must end as on i386, never in an internal error or a hang. Rows:
   - a handler sets EIP to an unmapped address: SIGSEGV at that EIP;
   - a handler sets EIP into the middle of an instruction: the bytes from there run;
   - a handler returns a thousand times without repairing its fault, then leaves by
     siglongjmp;
   - the program sends itself SIGSEGV with kill, tkill and sigqueue in a hot loop: each is
     taken as an asynchronous signal with its si_code, and the loop goes on;
   - a signal raised inside a handler, a signal ending a blocking read, and a timer
     signal while two hundred threads are created and exit, others looping.
   With the argument "selectors", against the output Linux gives (qemu-i386 fails an
   assertion there): a handler that puts a null stack or code selector into its frame and
   returns; sigreturn refuses it and the return faults at the restored state (SIGSEGV,
   SI_KERNEL), whose frame the handler repairs.
   The threads are bare clones sharing the first thread's TLS (under qemu-i386 a signal
   would otherwise leave the first thread with the newest thread's TLS). */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/sched.h>
#include <sched.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <ucontext.h>
#include <unistd.h>

unsigned faultingLoad(const unsigned* pointer);
unsigned loadThenMiddle(const unsigned* pointer);
extern const char loadSite[], middleSite[], middleBytes[];
__asm__(
    ".text\n"
    ".globl faultingLoad\n"
    "faultingLoad:\n"
    "  movl 4(%esp), %ecx\n"
    ".globl loadSite\n"
    "loadSite:\n"
    "  movl (%ecx), %eax\n"
    "  ret\n"
    ".globl loadThenMiddle\n"
    "loadThenMiddle:\n"
    "  movl 4(%esp), %ecx\n"
    "  movl $5, %eax\n"
    ".globl middleSite\n"
    "middleSite:\n"
    "  movl (%ecx), %edx\n"
    "  ret\n"
    ".globl middleBytes\n"
    "middleBytes:\n"
    "  .byte 0xb8, 0x40, 0xc3, 0x00, 0x00\n" /* movl $0xc340, %eax; from +1: incl %eax; ret */
    "  ret\n");

enum Mode { TO_UNMAPPED, TO_MIDDLE, UNREPAIRED, ASYNCHRONOUS, NULL_SELECTOR };
static volatile int mode;
static sigjmp_buf back;
static volatile unsigned seenAddress, seenEip, returns;
static volatile int codes[3], taken;
static int selectorRegister;
static greg_t goodSelector, firstEip;
static volatile unsigned refusedEntries, refusedEip, refusedSelector;
static volatile int refusedCode;
#define UNMAPPED 0xdead0000u

static void onSegv(int signal, siginfo_t* info, void* context) {
  (void)signal;
  greg_t* registers = ((ucontext_t*)context)->uc_mcontext.gregs;
  switch (mode) {
    case TO_UNMAPPED:
      if ((unsigned)registers[REG_EIP] == UNMAPPED) {
        seenAddress = (unsigned)(unsigned long)info->si_addr;
        seenEip = (unsigned)registers[REG_EIP];
        siglongjmp(back, 1);
      }
      registers[REG_EIP] = (greg_t)UNMAPPED;
      return;
    case TO_MIDDLE:
      registers[REG_EIP] = (greg_t)(unsigned long)(middleBytes + 1);
      return;
    case UNREPAIRED:
      if (++returns == 1000) siglongjmp(back, 1);
      return;
    case ASYNCHRONOUS:
      codes[taken++] = info->si_code;
      return;
    case NULL_SELECTOR:
      /* First the load's fault: a null selector goes into the frame, and the return skips
         the load. Then the return's own fault: the frame is put right. */
      if (++refusedEntries == 1) {
        goodSelector = registers[selectorRegister];
        firstEip = registers[REG_EIP];
        registers[selectorRegister] = 0;
        registers[REG_EIP] += 2;
        return;
      }
      refusedCode = info->si_code;
      refusedEip = (unsigned)(registers[REG_EIP] - firstEip);
      refusedSelector = (unsigned)registers[selectorRegister] & 0xffff;
      registers[selectorRegister] = goodSelector;
      return;
  }
}

static unsigned hot(unsigned seed) {
  unsigned sum = seed;
  for (unsigned i = 0; i < 3000; ++i) {
    sum = sum * 31 + i;
    if ((sum & 7) == 3) sum ^= 0x5a5a;
  }
  return sum;
}

static void handlerRows(const unsigned* good) {
  unsigned sum = 0;
  for (int i = 0; i < 20000; ++i) sum += faultingLoad(good) + loadThenMiddle(good);
  printf("hot sum %08x\n", sum);

  mode = TO_UNMAPPED;
  if (sigsetjmp(back, 1) == 0) faultingLoad(NULL);
  printf("EIP set to an unmapped address: SIGSEGV at %#x, EIP %#x\n", seenAddress, seenEip);

  mode = TO_MIDDLE;
  printf("EIP set into an instruction: the call answers %u\n", loadThenMiddle(NULL));

  mode = UNREPAIRED;
  if (sigsetjmp(back, 1) == 0) faultingLoad(NULL);
  printf("unrepaired fault: %u returns, then siglongjmp\n", returns);

  mode = ASYNCHRONOUS;
  pid_t pid = getpid();
  unsigned total = 0;
  for (int round = 0; round < 3; ++round) {
    total += hot((unsigned)round);
    if (round == 0) kill(pid, SIGSEGV);
    if (round == 1) syscall(SYS_tkill, (int)syscall(SYS_gettid), SIGSEGV);
    if (round == 2) sigqueue(pid, SIGSEGV, (union sigval){.sival_int = 7});
    total += hot((unsigned)round + 3);
  }
  printf("SIGSEGV sent by kill, tkill, sigqueue: si_code %d %d %d, the loop went on: %08x\n", codes[0], codes[1],
         codes[2], total);
}

static volatile int order[4], ordered;

static void onUsr2(int signal) { order[ordered++] = signal; }

static void onUsr1(int signal) {
  order[ordered++] = signal;
  raise(SIGUSR2);
  order[ordered++] = signal;
}

static volatile int readEnded;

static void onAlarmDuringRead(int signal) {
  (void)signal;
  /* Until the read has ended: a signal taken before it blocked ends nothing. */
  if (!readEnded) {
    struct itimerval shot = {{0, 0}, {0, 10000}};
    setitimer(ITIMER_REAL, &shot, NULL);
  }
}

enum { CLONES = 200, AT_ONCE = 4, STACK = 32 * 1024 };
static char stacks[AT_ONCE][STACK] __attribute__((aligned(16)));
static int childTids[AT_ONCE], parentTids[AT_ONCE];
static unsigned cloneSums[CLONES];
static volatile int alarms;

static void onAlarmCounting(int signal) {
  (void)signal;
  ++alarms;
}

static int cloneBody(void* argument) {
  int index = (int)(long)argument;
  cloneSums[index] = hot((unsigned)index);
  syscall(SYS_exit, 0);
  return 0;
}

static void waitForExit(int slot) {
  while (__atomic_load_n(&childTids[slot], __ATOMIC_SEQ_CST) != 0) syscall(SYS_sched_yield);
}

static void signalRows(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onUsr2;
  sigaction(SIGUSR2, &action, NULL);
  action.sa_handler = onUsr1;
  sigaction(SIGUSR1, &action, NULL);
  raise(SIGUSR1);
  printf("a signal raised inside a handler: %d %d %d\n", order[0], order[1], order[2]);

  action.sa_handler = onAlarmDuringRead;
  sigaction(SIGALRM, &action, NULL);
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) return;
  char byte;
  struct itimerval shot = {{0, 0}, {0, 10000}};
  setitimer(ITIMER_REAL, &shot, NULL);
  ssize_t got = read(pipeEnds[0], &byte, 1);
  int error = errno;
  readEnded = 1;
  printf("a signal inside a blocking read: %zd %s\n", got, error == EINTR ? "EINTR" : strerror(error));

  action.sa_handler = onAlarmCounting;
  action.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &action, NULL);
  sigset_t alarm, before;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  struct itimerval timer = {{0, 1000}, {0, 1000}};
  setitimer(ITIMER_REAL, &timer, NULL);
  const int flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM |
                    CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
  unsigned own = 0;
  for (int index = 0; index < CLONES; ++index) {
    int slot = index % AT_ONCE;
    waitForExit(slot);
    childTids[slot] = -1;
    /* The clones leave the timer's signals to this thread, which loops meanwhile. */
    sigprocmask(SIG_BLOCK, &alarm, &before);
    int made = clone(cloneBody, stacks[slot] + STACK, flags, (void*)(long)index, &parentTids[slot], NULL,
                     &childTids[slot]);
    sigprocmask(SIG_SETMASK, &before, NULL);
    if (made == -1) {
      printf("clone failed\n");
      return;
    }
    own += hot((unsigned)index) & 1;
  }
  for (int slot = 0; slot < AT_ONCE; ++slot) waitForExit(slot);
  struct itimerval off = {{0, 0}, {0, 0}};
  setitimer(ITIMER_REAL, &off, NULL);
  unsigned sum = 0;
  for (int index = 0; index < CLONES; ++index) sum = sum * 31 + cloneSums[index];
  printf("%d threads made and ended under a timer: sum %08x, own %u\n", CLONES, sum, own);
}

static void selectorRows(void) {
  static const struct {
    const char* name;
    int slot;
  } rows[] = {{"stack", REG_SS}, {"code", REG_CS}};
  mode = NULL_SELECTOR;
  for (unsigned i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
    selectorRegister = rows[i].slot;
    refusedEntries = 0;
    /* hot() first: the load runs in translated code as well as cold. */
    for (int round = 0; round < 2; ++round) {
      unsigned sum = hot(round), value;
      refusedEntries = 0;
      __asm__ volatile("xorl %%ecx, %%ecx\n\tmovl (%%ecx), %%eax\n\tmovl %%eax, %0"
                       : "=r"(value)
                       : "0"(sum)
                       : "eax", "ecx", "memory");
      printf("a null %s selector sigreturn refuses: %u faults, SIGSEGV code %d at EIP +%u, frame selector %#x\n",
             rows[i].name, refusedEntries, refusedCode, refusedEip, refusedSelector);
    }
  }
}

int main(int argc, char** argv) {
  static unsigned good = 3;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = onSegv;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigaction(SIGSEGV, &action, NULL);
  setvbuf(stdout, NULL, _IONBF, 0);
  if (argc > 1 && strcmp(argv[1], "selectors") == 0) {
    selectorRows();
    return 0;
  }
  handlerRows(&good);
  signalRows();
  return 0;
}
