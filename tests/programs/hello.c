/* The demo's own x86 program: who it is, what it was given and what machine it sees. */
#include <stdio.h>
#include <sys/utsname.h>

int main(int argc, char** argv) {
  struct utsname machine;
  if (uname(&machine) != 0) return 1;
  printf("hello, %s, on %s", argc > 1 ? argv[1] : "world", machine.machine);
  printf(" (%d-bit pointers, %d-byte long double)\n", (int)(8 * sizeof(void*)), (int)sizeof(long double));
  return 0;
}
