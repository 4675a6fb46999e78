/* The ids of a root process, their 16-bit forms, the group list and a few scheduling
   answers; then setuid(65534) drops root and the program goes on computing in code it
   ran before the change. Output goes through write; nothing printed depends on the
   machine beyond CPU 0 being usable. */
#define _GNU_SOURCE
#include <errno.h>
#include <grp.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

static void say(const char* format, long a, long b, long c) {
  char line[160];
  snprintf(line, sizeof line, format, a, b, c);
  if (write(1, line, strlen(line)) < 0) _exit(99);
}

/* Code that runs before and after the change of user. */
static unsigned long mix(unsigned long seed) {
  unsigned long value = seed;
  for (int i = 0; i < 20000; ++i) value = value * 1103515245ul + 12345ul + (value >> 7);
  return value;
}

int main(void) {
  uid_t r, e, s;
  if (getresuid(&r, &e, &s) != 0) return 2;
  say("uids %ld %ld %ld\n", (long)r, (long)e, (long)s);
  say("gid %ld egid %ld\n", (long)getgid(), (long)getegid(), 0);

  /* An effective id beyond 16 bits shows as 65534 through the old calls. */
  if (setresuid(-1, 70000, -1) != 0) return 3;
  say("euid %ld euid16 %ld uid16 %ld\n", (long)geteuid(), syscall(49), syscall(24));
  unsigned short old[3];
  if (syscall(165, &old[0], &old[1], &old[2]) != 0) return 4;
  say("getresuid16 %ld %ld %ld\n", old[0], old[1], old[2]);
  if (setresuid(-1, 0, -1) != 0) return 5;

  const gid_t groups[] = {5, 70000};
  if (setgroups(2, groups) != 0) return 6;
  gid_t back[4];
  const int count = getgroups(4, back);
  say("groups %ld: %ld %ld\n", count, (long)back[0], (long)back[1]);
  unsigned short narrow[4];
  const long narrowCount = syscall(80, 4, narrow);
  say("groups16 %ld: %ld %ld\n", narrowCount, narrow[0], narrow[1]);

  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) return 7;
  say("cpu 0 usable %ld, policy %ld, fifo max %ld\n", CPU_ISSET(0, &cpus), sched_getscheduler(0),
      sched_get_priority_max(SCHED_FIFO));
  errno = 0;
  say("nice %ld priority %ld errno %ld\n", nice(0), getpriority(PRIO_PROCESS, 0), errno);

  const unsigned long before = mix(1);
  if (setuid(65534) != 0) return 8;
  if (getresuid(&r, &e, &s) != 0) return 9;
  say("after setuid: uids %ld %ld %ld\n", (long)r, (long)e, (long)s);
  say("same code, same result: %ld\n", mix(1) == before, 0, 0);
  errno = 0;
  const int again = setuid(0);
  say("setuid(0) again: %ld errno %ld\n", again, errno, 0);
  return 0;
}
