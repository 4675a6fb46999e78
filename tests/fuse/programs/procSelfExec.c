// A program that runs itself again through /proc/self/exe with one more argument, and, when
// its first argument is "descriptor", that run again through /proc/self/fd/N of a descriptor
// on its own file, as an execve of that path or fexecve makes: every run prints its
// arguments (the name it was started by left out, which the runners give differently), the
// run through the descriptor ends with status 3.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  printf("run with %d arguments:", argc - 1);
  for (int i = 1; i < argc; ++i) printf(" [%s]", argv[i]);
  printf("\n");
  fflush(stdout);
  const char* last = argc > 1 ? argv[argc - 1] : "";
  if (strcmp(last, "through its descriptor") == 0) {
    printf("executed through its descriptor\n");
    return 3;
  }
  const int again = strcmp(last, "again") == 0;
  if (again && (argc < 2 || strcmp(argv[1], "descriptor") != 0)) return 0;
  char* arguments[64];
  int count = 0;
  for (int i = 0; i < argc && count < 62; ++i) arguments[count++] = argv[i];
  arguments[count++] = again ? "through its descriptor" : "again";
  arguments[count] = NULL;
  if (!again) {
    execv("/proc/self/exe", arguments);
    printf("execv: %s\n", strerror(errno));
    return 1;
  }
  const int fd = open(argv[0], O_RDONLY);
  if (fd < 0) {
    printf("open: %s\n", strerror(errno));
    return 1;
  }
  char path[32];
  snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  execv(path, arguments);
  printf("execv %s: %s\n", path, strerror(errno));
  return 1;
}
