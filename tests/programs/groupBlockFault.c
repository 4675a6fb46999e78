/* A fault inside a group block between two writes of one register: the first write is
   dead in the group (the second overwrites it) unless the fault comes between them. The
   hot calls make the group; the last call faults, and the handler prints the EIP and EBX
   its frame holds: the faulting load's address and the first value. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>

unsigned groupCase(const unsigned* pointer);
extern const char groupFaultSite[];
__asm__(
    ".text\n"
    ".globl groupCase\n"
    "groupCase:\n"
    "  pushl %ebx\n"
    "  movl 8(%esp), %ecx\n"
    "  movl $0x11111111, %ebx\n" /* the first write */
    "  jmp 1f\n"
    "1:\n"
    ".globl groupFaultSite\n"
    "groupFaultSite:\n"
    "  movl (%ecx), %eax\n"
    "  movl $0x22222222, %ebx\n" /* overwrites it */
    "  addl %ebx, %eax\n"
    "  popl %ebx\n"
    "  ret\n");

static sigjmp_buf back;
static unsigned seenEip, seenEbx;

static void onFault(int signal, siginfo_t* info, void* context) {
  (void)signal;
  (void)info;
  greg_t* registers = ((ucontext_t*)context)->uc_mcontext.gregs;
  seenEip = (unsigned)registers[REG_EIP];
  seenEbx = (unsigned)registers[REG_EBX];
  siglongjmp(back, 1);
}

int main(void) {
  unsigned* page = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return 1;
  mprotect((char*)page + 4096, 4096, PROT_NONE);
  page[0] = 5;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = onFault;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, NULL);
  unsigned sum = 0;
  for (int i = 0; i < 20000; ++i) sum += groupCase(page);
  if (sigsetjmp(back, 1) == 0) {
    groupCase((const unsigned*)((char*)page + 4096));
    printf("no fault\n");
    return 1;
  }
  printf("sum %08x\n", sum);
  printf("EIP at the load: %s\n", seenEip == (unsigned)(unsigned long)groupFaultSite ? "yes" : "no");
  printf("EBX %08x\n", seenEbx);
  return 0;
}
