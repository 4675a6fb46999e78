/* Interrupts user code may raise, and IRET, run often enough that their blocks are
   translated: CD 03 (the breakpoint trap, SIGTRAP), CD 04 (the overflow trap), CD 21 (a
   protection fault at the instruction), an IRET whose popped flags set DF followed by MOVSB,
   which must then copy downwards, and the segment loads only translated code checks: a
   selector the platform refuses, LFS with a register operand and MOV to CS. Each handler
   prints the signal and moves on past the instruction (not the frame's trap number, which
   the reference emulator leaves at -1 where an i386 kernel fills it). */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <ucontext.h>

static volatile int seen;

static void handler(int signal, siginfo_t* info, void* context) {
  ucontext_t* uc = context;
  unsigned char* at = (unsigned char*)uc->uc_mcontext.gregs[REG_EIP];
  (void)info;
  if (seen < 3) printf("signal %d\n", signal);
  /* A fault leaves EIP at the instruction: step over CD xx, 8E /r and 0F B4 /r. */
  if (signal != SIGTRAP && (at[0] == 0xCD || at[0] == 0x8E)) uc->uc_mcontext.gregs[REG_EIP] += 2;
  if (signal != SIGTRAP && at[0] == 0x0F) uc->uc_mcontext.gregs[REG_EIP] += 3;
  ++seen;
}

static void copyAfterIret(char* destination, const char* source) {
  __asm__ volatile(
      "pushfl\n\t"
      "orl $0x400, (%%esp)\n\t"
      "pushl %%cs\n\t"
      "pushl $1f\n\t"
      "iret\n"
      "1:\n\t"
      "movsb\n\t"
      "movsb\n\t"
      "cld\n\t"
      : "+S"(source), "+D"(destination)
      :
      : "memory", "cc");
}

int main(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGTRAP, &action, NULL);
  sigaction(SIGSEGV, &action, NULL);
  sigaction(SIGILL, &action, NULL);
  for (int round = 0; round < 3; ++round) {
    seen = 0;
    for (int i = 0; i < 2000; ++i) __asm__ volatile(".byte 0xCD, 0x03");
    printf("int 3: %d\n", seen);
    seen = 0;
    for (int i = 0; i < 2000; ++i) __asm__ volatile("movb $0x7f, %%al\n\taddb $1, %%al\n\t.byte 0xCD, 0x04" ::: "eax", "cc");
    printf("int 4 with OF: %d\n", seen);
    seen = 0;
    for (int i = 0; i < 2000; ++i) __asm__ volatile(".byte 0xCD, 0x21");
    printf("int 0x21: %d\n", seen);
    seen = 0;
    for (int i = 0; i < 2000; ++i) __asm__ volatile("movl $0x1234, %%eax\n\tmovl %%eax, %%es" ::: "eax");
    printf("refused selector: %d\n", seen);
    seen = 0;
    for (int i = 0; i < 2000; ++i) __asm__ volatile(".byte 0x0F, 0xB4, 0xC0" ::: "eax");
    printf("lfs eax,eax: %d\n", seen);
    seen = 0;
    for (int i = 0; i < 2000; ++i) __asm__ volatile(".byte 0x8E, 0xC8");
    printf("mov cs,ax: %d\n", seen);
  }
  char text[] = "abcdef", copy[] = "......";
  for (int i = 0; i < 2000; ++i) copyAfterIret(copy + 3, text + 3);
  printf("after iret: %s\n", copy);
  return 0;
}
