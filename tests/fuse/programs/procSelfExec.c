// A program that runs itself again through /proc/self/exe with one more argument: both
// runs print their arguments (the name it was started by left out, which the runners give
// differently).
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  printf("run with %d arguments:", argc - 1);
  for (int i = 1; i < argc; ++i) printf(" [%s]", argv[i]);
  printf("\n");
  fflush(stdout);
  if (argc > 1 && strcmp(argv[argc - 1], "again") == 0) return 0;
  char* arguments[64];
  int count = 0;
  for (int i = 0; i < argc && count < 62; ++i) arguments[count++] = argv[i];
  arguments[count++] = "again";
  arguments[count] = NULL;
  execv("/proc/self/exe", arguments);
  printf("execv: %s\n", strerror(errno));
  return 1;
}
