/* fork, then the parent waits for its child and reports the child's status. Output goes
   through write so that nothing buffered is written twice. */
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static void say(const char* text) {
  if (write(1, text, strlen(text)) < 0) _exit(99);
}

int main(void) {
  pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    say("child runs\n");
    _exit(3);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 4;
  char line[64];
  snprintf(line, sizeof line, "child exited %d, status word 0x%x\n", WEXITSTATUS(status), status);
  say(line);
  return 0;
}
