/* Run by execve_parent: prints what it was given and exits with status 4. Arguments of
   more than 40 bytes are shown by their length. */
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  size_t bytes = 0;
  for (int i = 0; i < argc; ++i) bytes += strlen(argv[i]) + 1;
  printf("child: argc %d, %zu argument bytes\n", argc, bytes);
  for (int i = 1; i < argc; ++i) {
    if (strlen(argv[i]) <= 40)
      printf("child: argv[%d] \"%s\"\n", i, argv[i]);
    else
      printf("child: argv[%d] of %zu bytes\n", i, strlen(argv[i]));
  }
  const char* greeting = getenv("GREETING");
  const char* path = getenv("PATH");
  printf("child: GREETING %s, PATH %s\n", greeting != NULL ? greeting : "(none)", path != NULL ? path : "(none)");
  struct sigaction action;
  sigaction(SIGHUP, NULL, &action);
  printf("child: SIGHUP %s\n", action.sa_handler == SIG_IGN ? "ignored" : "not ignored");
  return 4;
}
