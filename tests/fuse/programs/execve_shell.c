/* system() and popen(): both run /bin/sh through execve. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

static void report(const char* what, int status) {
  printf("%s: exited %d, status %d\n", what, WIFEXITED(status) ? 1 : 0, WEXITSTATUS(status));
  fflush(stdout);
}

int main(void) {
  fflush(stdout);
  report("system", system("echo hi; exit 3"));
  /* The shell's printf gets \n as two characters and makes the line breaks itself, so the lines
     read are <b> and <a>. */
  FILE* pipe = popen("printf 'b\\na\\n' | while read x; do echo \"<$x>\"; done; exit 5", "r");
  if (pipe == NULL) return 2;
  char line[64];
  while (fgets(line, sizeof line, pipe) != NULL) printf("popen: %s", line);
  /* Waits for the shell and returns its wait status, here carrying 5. */
  report("pclose", pclose(pipe));
  return 0;
}
