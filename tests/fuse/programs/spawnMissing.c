/* posix_spawn of a program that does not exist: the child cannot execute it and ends with
   status 127. */
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>

extern char** environ;

int main(void) {
  char* arguments[] = {"missing", NULL};
  pid_t pid = 0;
  int result = posix_spawn(&pid, "/no/such/program", NULL, NULL, arguments, environ);
  printf("posix_spawn gave %d\n", result);
  if (result != 0) return 0;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return 4;
  printf("spawned child exited %d\n", WEXITSTATUS(status));
  return 0;
}
