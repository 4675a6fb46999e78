/* Runs the program named by its argument (execve_child) and scripts in the ways a shell
   and the C library do: fork and execve with chosen arguments and environment, a null
   argument array, an ignored SIGHUP, vfork and execve, posix_spawn, scripts, the errors of
   a missing, a non-executable and a data file, and argument lists near the host's limit. */
#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

static char* environment[] = {"GREETING=hi", "PATH=/nowhere", NULL};

static void report(const char* what, int status) {
  if (WIFEXITED(status))
    printf("%s: exited 1, status %d\n", what, WEXITSTATUS(status));
  else
    printf("%s: signal %d\n", what, WTERMSIG(status));
  fflush(stdout);
}

/* fork, then execve in the child; a failed execve prints its errno and exits 100. */
static void run(const char* what, const char* path, char** argv, int ignoreHup) {
  fflush(stdout);
  const pid_t pid = fork();
  if (pid == 0) {
    if (ignoreHup) signal(SIGHUP, SIG_IGN);
    execve(path, argv, environment);
    printf("%s: execve failed: %s\n", what, strerror(errno));
    fflush(stdout);
    _exit(100);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  report(what, status);
}

/* vfork, then execve in the child with every signal as the parent left it, as busybox's
   spawn does; a failed execve exits 100 at once. */
static void runByVfork(const char* what, const char* path, char** argv) {
  fflush(stdout);
  const pid_t pid = vfork();
  if (pid == 0) {
    execve(path, argv, environment);
    _exit(100);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  report(what, status);
}

static void writeFile(const char* path, const char* text, mode_t mode) {
  FILE* file = fopen(path, "w");
  fputs(text, file);
  fclose(file);
  chmod(path, mode);
}

static void many(const char* what, const char* child, int count, size_t length) {
  char** argv = calloc((size_t)count + 2, sizeof *argv);
  char* big = malloc(length + 1);
  memset(big, 'x', length);
  big[length] = '\0';
  argv[0] = (char*)"execve_child";
  for (int i = 1; i <= count; ++i) argv[i] = big;
  run(what, child, argv, 0);
  free(big);
  free(argv);
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* child = argv[1];

  char* arguments[] = {"execve_child", "a", "b c", "", NULL};
  run("arguments", child, arguments, 0);
  run("null argv", child, NULL, 0);
  char* plain[] = {"execve_child", NULL};
  run("SIGHUP ignored", child, plain, 1);

  runByVfork("vfork", child, plain);
  runByVfork("vfork of a missing program", "/nowhere/missing", plain);

  pid_t pid;
  int status = 0;
  char* spawned[] = {"execve_child", "spawned", NULL};
  if (posix_spawn(&pid, child, NULL, NULL, spawned, environment) == 0) {
    waitpid(pid, &status, 0);
    report("posix_spawn", status);
  }
  char* missing[] = {"missing", NULL};
  const int result = posix_spawn(&pid, "/nowhere/missing", NULL, NULL, missing, environment);
  printf("posix_spawn of a missing program: %d\n", result);
  if (result == 0) {
    waitpid(pid, &status, 0);
    report("posix_spawn of a missing program", status);
  }

  char directory[] = "/tmp/execve_parent.XXXXXX";
  if (mkdtemp(directory) == NULL || chdir(directory) != 0) return 3;
  writeFile("script", "#!/bin/sh\nexit 6\n", 0755);
  char* script[] = {"script", NULL};
  run("a shell script", "./script", script, 0);
  char line[4200];
  snprintf(line, sizeof line, "#!%s -opt\n", child);
  writeFile("childscript", line, 0755);
  char* childScript[] = {"childscript", "x", NULL};
  run("a script run by the child", "./childscript", childScript, 0);
  run("a missing file", "./none", plain, 0);
  writeFile("readable", "#!/bin/sh\nexit 7\n", 0644);
  run("a file without execute permission", "./readable", plain, 0);
  writeFile("data", "just some text\n", 0755);
  run("a data file", "./data", plain, 0);
  unlink("script");
  unlink("childscript");
  unlink("readable");
  unlink("data");
  if (chdir("/") != 0 || rmdir(directory) != 0) return 3;

  many("10 arguments of 110000 bytes", child, 10, 110000);
  many("28 arguments of 120000 bytes", child, 28, 120000);
  /* One string may take 131072 bytes with its NUL, also where the list is long. */
  many("9 arguments of 131071 bytes", child, 9, 131071);
  many("9 arguments of 131072 bytes", child, 9, 131072);
  return 0;
}
