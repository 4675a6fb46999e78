/* A raw clone thread with CLONE_CHILD_CLEARTID: the parent polls the child-tid word until
   the thread's exit has cleared it. The thread touches nothing of the C library. */
#define _GNU_SOURCE
#include <sched.h>
#include <stdio.h>

static char threadStack[65536] __attribute__((aligned(16)));
static volatile int parentTid;
static volatile int childTid = -1;
static volatile int threadRan;

static int thread(void* argument) {
  threadRan = *(int*)argument;
  return 0;
}

int main(void) {
  int value = 42;
  int flags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM |
              CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
  int id = clone(thread, threadStack + sizeof threadStack, flags, &value, &parentTid, NULL, &childTid);
  if (id < 0) return 2;
  while (childTid != 0) sched_yield();
  printf("thread ran with %d, its id was stored: %s\n", threadRan, parentTid == id ? "yes" : "no");
  return 0;
}
