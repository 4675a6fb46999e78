/* Children end by the default actions of SIGTERM, SIGQUIT and signal 34; the parent reports
   how each ended. */
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(void) {
  const int signals[] = {SIGTERM, SIGQUIT, 34};
  struct rlimit none = {0, 0};
  setrlimit(RLIMIT_CORE, &none);
  for (unsigned i = 0; i < sizeof signals / sizeof signals[0]; ++i) {
    pid_t child = fork();
    if (child < 0) return 2;
    if (child == 0) {
      kill(getpid(), signals[i]);
      _exit(50);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 3;
    printf("signal %d: signalled %d by %d\n", signals[i], WIFSIGNALED(status),
           WIFSIGNALED(status) ? WTERMSIG(status) : -1);
  }
  return 0;
}
