/* Parent and child translate new code after a fork, each its own: the child takes a branch
   of a routine that ran before the fork for the first time, the parent then takes another
   branch of it for the first time and afterwards the child's branch. Each process must run
   its own code for each branch, whatever the other one made of its copy. Output goes
   through write so that nothing buffered is written twice. */
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static void say(const char* text) {
  if (write(1, text, strlen(text)) < 0) _exit(99);
}

__attribute__((noinline)) static unsigned childPath(unsigned x) {
  unsigned sum = 0;
  for (unsigned i = 0; i < x; ++i) sum = sum * 31 + (i ^ 0x55u);
  return sum + 1;
}

__attribute__((noinline)) static unsigned parentPath(unsigned x) {
  unsigned product = 1;
  for (unsigned i = 1; i <= x; ++i) product = product * (2 * i + 1) + (product >> 7);
  return product;
}

__attribute__((noinline)) static unsigned commonPath(unsigned x) { return x * x + 7; }

__attribute__((noinline)) static unsigned dispatch(unsigned which, unsigned x) {
  if (which == 1) return childPath(x) ^ 0x1000u;
  if (which == 2) return parentPath(x) ^ 0x2000u;
  return commonPath(x);
}

static void report(const char* who, unsigned which) {
  char line[96];
  unsigned total = 0;
  for (unsigned round = 0; round < 40; ++round) total += dispatch(which, round);
  snprintf(line, sizeof line, "%s branch %u: %u\n", who, which, total);
  say(line);
}

int main(void) {
  report("before", 3);
  pid_t child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    report("child", 1);
    report("child", 3);
    _exit(3);
  }
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 4;
  report("parent", 2);
  report("parent", 1);
  report("parent", 3);
  char line[64];
  snprintf(line, sizeof line, "child exited %d\n", WEXITSTATUS(status));
  say(line);
  return 0;
}
