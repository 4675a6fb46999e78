/* FLDENV and FLD m80 faulting in translated code after running hot: the handler prints
   whether the EIP its frame holds is the faulting instruction's. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>

void loadEnvironment(const void* pointer);
void loadExtended(const void* pointer);
extern const char fldenvSite[], fldtSite[];
/* Each site label stands on the load itself, after the movl that fetches the argument, so its
   address is the EIP a fault should report. The fstp pops the loaded value; without it repeated
   calls would fill the x87 stack. */
__asm__(
    ".text\n"
    ".globl loadEnvironment\n"
    "loadEnvironment:\n"
    "  movl 4(%esp), %ecx\n"
    ".globl fldenvSite\n"
    "fldenvSite:\n"
    "  fldenv (%ecx)\n"
    "  ret\n"
    ".globl loadExtended\n"
    "loadExtended:\n"
    "  movl 4(%esp), %ecx\n"
    ".globl fldtSite\n"
    "fldtSite:\n"
    "  fldt (%ecx)\n"
    "  fstp %st(0)\n"
    "  ret\n");

static sigjmp_buf back;
static unsigned seenEip;

static void onFault(int signal, siginfo_t* info, void* context) {
  (void)signal;
  (void)info;
  /* The EIP is saved before jumping out; returning normally would run the faulting load again. */
  seenEip = (unsigned)((ucontext_t*)context)->uc_mcontext.gregs[REG_EIP];
  siglongjmp(back, 1);
}

static void run(const char* name, void (*load)(const void*), const void* good, const void* bad, const char* site) {
  for (int i = 0; i < 20000; ++i) load(good);
  seenEip = 0;
  /* The nonzero argument saves the signal mask, so the jump out of the handler unblocks SIGSEGV
     for the next run. */
  if (sigsetjmp(back, 1) == 0) {
    load(bad);
    printf("%s: no fault\n", name);
    return;
  }
  printf("%s: EIP at the instruction: %s\n", name, seenEip == (unsigned)(unsigned long)site ? "yes" : "no");
}

int main(void) {
  char* page = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return 1;
  /* The second page allows no access, so a load from its first byte faults. */
  mprotect(page + 4096, 4096, PROT_NONE);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = onFault;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, NULL);
  /* Stores a valid environment for FLDENV to reload; its 28 bytes end before the value at offset
     64. */
  __asm__ volatile("fnstenv (%0)" : : "r"(page) : "memory");
  long double value = 1.5L;
  memcpy(page + 64, &value, 10);
  run("FLDENV", loadEnvironment, page, page + 4096, fldenvSite);
  run("FLD m80", loadExtended, page + 64, page + 4096, fldtSite);
  return 0;
}
