/* Signal return with no handler frame: rt_sigreturn or sigreturn (argument "rt" or
 * "plain") on a stack of zeros. Linux restores what the stack holds, a null code segment
 * among it, and the process dies by SIGSEGV. */
#include <stdio.h>
#include <string.h>

static unsigned char zeros[16384] __attribute__((aligned(16)));

int main(int argc, char** argv) {
  const int number = argc > 1 && strcmp(argv[1], "plain") == 0 ? 119 : 173;
  printf("returning from no handler with %d\n", number);
  fflush(stdout);
  __asm__ volatile("movl %0, %%esp\n\tmovl %1, %%eax\n\tint $0x80\n\t"
                   :
                   : "r"(zeros + 8192), "r"(number)
                   : "memory");
  puts("still running");
  return 0;
}
