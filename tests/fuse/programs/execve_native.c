/* Runs a native command through the launcher with descriptors 3 to 9 open: the launcher
   must close the translator's descriptors, not the command's standard input. Then the
   readable copy of the launcher, which the translator refuses. */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int main(void) {
  for (int fd = 3; fd <= 9; ++fd) dup2(open("/dev/null", O_RDONLY), fd);
  char* arguments[] = {"zindo", "--", "/bin/sh", "-c",
                       "read l && echo \"read: $l\"; printenv GREETING PATH; exit 9", NULL};
  char* environment[] = {"GREETING=hi", "PATH=/usr/bin", NULL};
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    execve("/usr/bin/zindo", arguments, environment);
    printf("execve failed: %s\n", strerror(errno));
    _exit(100);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  printf("native: exited %d, status %d\n", WIFEXITED(status) ? 1 : 0, WEXITSTATUS(status));
  execve("/usr/bin/zindo-readable", arguments, environment);
  printf("readable launcher: %s\n", strerror(errno));
  return 0;
}
