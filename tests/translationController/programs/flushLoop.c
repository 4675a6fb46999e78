/* A hot loop that makes a system call on every pass: its checksum and the number of calls. */
#include <stdio.h>
#include <unistd.h>

int main(void) {
  unsigned sum = 0;
  int calls = 0;
  for (unsigned i = 0; i < 400; ++i) {
    sum = sum * 31 + i;
    if ((sum & 7) == 3) sum ^= 0x5a5a;
    if (getppid() > 0) ++calls;
  }
  printf("sum %08x after %d calls\n", sum, calls);
  return 0;
}
