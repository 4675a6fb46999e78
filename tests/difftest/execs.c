/* Replaces itself with the program its first argument names, giving it the rest. */
#include <stdio.h>
#include <string.h>
#include <errno.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  execv(argv[1], argv + 1);
  printf("execv: %s\n", strerror(errno));
  return 127;
}
