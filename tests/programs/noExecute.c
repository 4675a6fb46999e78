/* Code fetched from pages the program may not execute: SIGSEGV with SEGV_ACCERR naming the
 * first byte fetched there, the frame's EIP at the instruction that fetched it. The handler
 * makes the page executable and returns, and the instruction runs again. Each case enters
 * its code cold and, on the same bytes, after a few thousand runs with every page
 * executable (hot code, translated where the build translates). Then code on the stack,
 * which runs only when the program was linked with an executable stack, and handlers
 * installed without a restorer, whose return code the stack holds too. An instruction that
 * runs onto the next page keeps faulting there when that page is a mapping of its own
 * (another range of code) and loses execute permission after the code ran hot. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

typedef int (*Routine)(void);

static unsigned char* area;  /* the code the cases run; addresses are shown from here */
static long page;

static void onFault(int signal, siginfo_t* info, void* context) {
  const ucontext_t* frame = context;
  unsigned char* address = info->si_addr;
  printf("  signal %d code %d at area+%ld, EIP area+%ld\n", signal, info->si_code, (long)(address - area),
         (long)((unsigned char*)frame->uc_mcontext.gregs[REG_EIP] - area));
  void* first = (void*)((uintptr_t)address & ~(uintptr_t)(page - 1));
  mprotect(first, page, PROT_READ | PROT_WRITE | PROT_EXEC);
}

/* Page 0 starts with mov $42, %eax; ret, and ends in four NOPs that run onto page 1, which
 * starts with mov $9, %eax; ret. Page 1 ends in mov $7, %eax, whose immediate runs onto
 * page 2; its ret is there. */
static const unsigned char fortyTwo[] = {0xb8, 42, 0, 0, 0, 0xc3};
static void layOut(void) {
  static const unsigned char nine[] = {0xb8, 9, 0, 0, 0, 0xc3};
  static const unsigned char seven[] = {0xb8, 7, 0, 0, 0, 0xc3};
  memcpy(area, fortyTwo, sizeof fortyTwo);
  memset(area + page - 4, 0x90, 4);
  memcpy(area + page, nine, sizeof nine);
  memcpy(area + 2 * page - 2, seven, sizeof seven);
}

static void onSignal(int signal) { printf("signal %d handled\n", signal); }

struct Case {
  const char* what;
  long entry;  /* bytes from the area's start */
  int page;    /* the page that loses execute permission */
  int access;  /* what is left of it */
  int apart;   /* that page was read-execute, as a mapping of its own, while the code ran */
};

static const struct Case cases[] = {
    {"a call into a read-write page", 0, 0, PROT_READ | PROT_WRITE},
    {"a call into a read-only page", 0, 0, PROT_READ},
    {"a call into an inaccessible page", 0, 0, PROT_NONE},
    {"running off the end of an executable page", -4, 1, PROT_READ | PROT_WRITE},
    {"an instruction crossing onto a read-write page", -2, 2, PROT_READ | PROT_WRITE},
    {"an instruction crossing onto another mapping made read-write", -2, 2, PROT_READ | PROT_WRITE, 1},
};

static void run(const struct Case* one, int hot) {
  const long entry = one->entry < 0 ? one->page * page + one->entry : one->entry;
  Routine routine = (Routine)(area + entry);
  mprotect(area, 3 * page, PROT_READ | PROT_WRITE | PROT_EXEC);
  if (one->apart) mprotect(area + one->page * page, page, PROT_READ | PROT_EXEC);
  int total = 0;
  if (hot) {
    for (int i = 0; i < 3000; i++) total += routine();
  }
  mprotect(area + one->page * page, page, one->access);
  printf("%s%s\n", one->what, hot ? ", hot" : "");
  printf("  returned %d (%d before)\n", routine(), total);
}

int main(void) {
  setvbuf(stdout, NULL, _IONBF, 0);
  page = sysconf(_SC_PAGESIZE);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = onFault;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, NULL);
  area = mmap(NULL, 3 * page, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  layOut();
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    run(&cases[i], 0);
    run(&cases[i], 1);
  }
  /* Code written into a page that never was executable. */
  unsigned char* data = mmap(NULL, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(area, 3 * page);
  area = data;
  memcpy(area, fortyTwo, sizeof fortyTwo);
  printf("a fresh read-write mapping\n");
  printf("  returned %d\n", ((Routine)area)());
  munmap(data, page);

  unsigned char onStack[16];
  memcpy(onStack, fortyTwo, sizeof fortyTwo);
  area = onStack;
  printf("code on the stack\n");
  printf("  returned %d\n", ((Routine)(void*)onStack)());

  /* The kernel's records of a handler's action, without SA_RESTORER. */
  struct {
    void (*handler)(int);
    unsigned long flags;
    void (*restorer)(void);
    unsigned long mask[2];
  } rtAction = {onSignal, 0, NULL, {0, 0}};
  struct {
    void (*handler)(int);
    unsigned long mask;
    unsigned long flags;
    void (*restorer)(void);
  } plainAction = {onSignal, 0, 0, NULL};
  syscall(SYS_rt_sigaction, SIGUSR1, &rtAction, NULL, 8);
  syscall(SYS_sigaction, SIGUSR2, &plainAction, NULL);
  raise(SIGUSR1);
  raise(SIGUSR2);
  printf("both handlers returned\n");
  return 0;
}
