/* Processes: fork and the wait statuses, execve of another program, system(), popen,
 * a #! script, and process groups. Needs /bin/sh in the world. */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

/* Starts children one at a time and decodes the wait status each leaves; waitpid, system and
   pclose all return the same encoding. Every child is reaped before the next one starts, and the
   check for no children left depends on that. The program is also its own exec target: with
   "child" as first argument it prints its arguments and exits with 17. */
static void report(const char* what, int status) {
  if (WIFEXITED(status)) printf("%s: exited with %d\n", what, WEXITSTATUS(status));
  else if (WIFSIGNALED(status)) printf("%s: killed by signal %d\n", what, WTERMSIG(status));
  else printf("%s: status %#x\n", what, status);
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "child") == 0) {
    printf("exec'd child: argc %d, last argument '%s'\n", argc, argv[argc - 1]);
    return 17;
  }
  /* Unbuffered, so a fork never copies pending text that both processes would then print. */
  setvbuf(stdout, NULL, _IONBF, 0);

  int status;
  pid_t child = fork();
  if (child == 0) _exit(3);
  printf("waitpid returns the child: %s\n", waitpid(child, &status, 0) == child ? "yes" : "no");
  report("fork then _exit(3)", status);
  child = fork();
  if (child == 0) { raise(SIGKILL); _exit(0); }
  waitpid(child, &status, 0);
  report("fork then SIGKILL", status);
  child = fork();
  if (child == 0) { usleep(200000); _exit(0); }
  /* The child sleeps 200 ms, so this normally returns 0 at once and the next waitpid does the
     reaping. */
  printf("WNOHANG while running: %d\n", waitpid(child, &status, WNOHANG));
  waitpid(child, &status, 0);
  errno = 0;
  int none = waitpid(-1, &status, WNOHANG);
  printf("no children left: %d, %s\n", none, strerror(errno));

  child = fork();
  if (child == 0) {
    char* arguments[] = {argv[0], "child", "one", "two", NULL};
    /* This link finds the running program whatever argv[0] or the directory is. 99 shows only if
       the exec fails. */
    execv("/proc/self/exe", arguments);
    _exit(99);
  }
  waitpid(child, &status, 0);
  report("execv of this program", status);
  child = fork();
  if (child == 0) {
    execl("/no/such/program", "x", (char*)NULL);
    printf("exec of a missing program: %s\n", strerror(errno));
    _exit(98);
  }
  waitpid(child, &status, 0);
  report("exec of a missing program", status);

  report("system(\"exit 5\")", system("exit 5"));
  report("system with a pipe", system("echo one two three | tr ' ' '\\n' | sort -r"));
  FILE* reader = popen("for i in 1 2 3 4; do echo line $i; done", "r");
  char line[64];
  int lines = 0;
  while (fgets(line, sizeof line, reader) != NULL) lines++;
  report("popen for reading", pclose(reader));
  printf("popen gave %d lines\n", lines);
  FILE* writer = popen("wc -c", "w");
  fputs("twelve bytes", writer);
  /* pclose closes the pipe, which gives wc its end of file, then waits for it. */
  report("popen for writing", pclose(writer));

  FILE* script = fopen("corpus-script", "w");
  fputs("#!/bin/sh\necho \"script got $# arguments: $*\"\nexit 4\n", script);
  /* Must come before the exec: it flushes the text, and a file still open for writing cannot be
     executed. */
  fclose(script);
  chmod("corpus-script", 0755);
  child = fork();
  if (child == 0) {
    /* "b c" stays one argument, so the script counts 2. */
    execl("./corpus-script", "corpus-script", "a", "b c", (char*)NULL);
    _exit(97);
  }
  waitpid(child, &status, 0);
  report("a #! script", status);
  unlink("corpus-script");

  /* Process groups: a child in a group of its own, signalled through the group. */
  int gate[2];
  pipe(gate);
  child = fork();
  if (child == 0) {
    setpgid(0, 0);
    close(gate[0]);
    write(gate[1], "g", 1);
    for (;;) pause();
  }
  char ready;
  close(gate[1]);
  /* Waits until the child has called setpgid; before that its group would still be ours and killpg
     could find no such group. */
  read(gate[0], &ready, 1);
  printf("child leads its own group: %s\n", getpgid(child) == child ? "yes" : "no");
  printf("our group differs from it: %s\n", getpgrp() != child ? "yes" : "no");
  killpg(child, SIGTERM);
  waitpid(child, &status, 0);
  report("killpg of the child's group", status);
  return 0;
}
