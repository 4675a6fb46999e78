/* Writes to both streams and exits with a status that depends on its arguments. */
#include <stdio.h>

int main(int argc, char** argv) {
#ifdef OTHER_GREETING
  printf("goodbye, %d arguments\n", argc - 1);
  fprintf(stderr, "other stderr\n");
  return argc + 2;
#else
  printf("hello, %d arguments\n", argc - 1);
  fprintf(stderr, "stderr of %s\n", argc > 1 ? argv[1] : "nothing");
  return argc;
#endif
}
