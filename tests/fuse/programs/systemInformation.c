/* What a program learns of the machine and its resources, printed only where it must agree
   between machines: the system and machine names (never the release), the core-file limit
   set and read back through both limit calls, a resource number out of range, the
   file-creation mask, and memory totals that are present. */
#include <errno.h>
#include <stdio.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

static void printLimit(const char* label, const struct rlimit* limit) {
  printf("%s: ", label);
  if (limit->rlim_cur == RLIM_INFINITY) printf("unlimited/"); else printf("%lu/", (unsigned long)limit->rlim_cur);
  if (limit->rlim_max == RLIM_INFINITY) printf("unlimited\n"); else printf("%lu\n", (unsigned long)limit->rlim_max);
}

int main(void) {
  struct utsname names;
  if (uname(&names) != 0) return 1;
  printf("sysname %s, machine %s\n", names.sysname, names.machine);

  struct rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
  printf("setrlimit(RLIMIT_CORE, unlimited) = %d\n", setrlimit(RLIMIT_CORE, &limit));
  if (getrlimit(RLIMIT_CORE, &limit) != 0) return 2;
  printLimit("core", &limit);
  limit.rlim_cur = 4096;
  limit.rlim_max = 8192;
  printf("setrlimit(RLIMIT_CORE, 4096/8192) = %d\n", setrlimit(RLIMIT_CORE, &limit));
  limit.rlim_cur = limit.rlim_max = 0;
  if (getrlimit(RLIMIT_CORE, &limit) != 0) return 3;
  printLimit("core", &limit);
  limit.rlim_cur = 16384;
  errno = 0;
  int result = setrlimit(RLIMIT_CORE, &limit);
  printf("raising the soft limit above the hard one: %d, errno %d\n", result, errno);
  errno = 0;
  result = getrlimit(16, &limit);
  printf("getrlimit(16) = %d, errno %d\n", result, errno);

  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0) return 4;
  printf("descriptor limit present: %s\n", files.rlim_cur > 3 && files.rlim_cur <= files.rlim_max ? "yes" : "no");

  umask(027);
  printf("umask(022) gives %03o\n", (unsigned)umask(022));
  printf("umask(0) gives %03o\n", (unsigned)umask(0));

  struct sysinfo info;
  if (sysinfo(&info) != 0) return 5;
  // qemu-i386, the reference, cuts the memory counts to 32 bits without a larger unit, so
  // their sizes depend on the machine's memory and how much of it is free at the moment;
  // the scaling into a larger unit is checked by the resource-limit unit tests.
  printf("memory unit set: %s, processes counted: %s\n", info.mem_unit >= 1 ? "yes" : "no",
         info.procs > 0 ? "yes" : "no");
  struct rusage usage;
  printf("getrusage(RUSAGE_SELF) = %d\n", getrusage(RUSAGE_SELF, &usage));
  return 0;
}
