/* vfork; the child ends at once with _exit(5); the parent reports what waitpid sees. */
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

int main(void) {
  pid_t child = vfork();
  if (child < 0) return 2;
  if (child == 0) _exit(5);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 4;
  printf("vfork child exited %d\n", WEXITSTATUS(status));
  return 0;
}
