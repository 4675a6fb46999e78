/* Calls the system does not serve, each once with harmless arguments: the program goes on
 * after every one and prints the answer. The numbers are the i386 kernel's. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static void report(const char* name, long result) {
  printf("%s: %s\n", name, result == -1 ? strerror(errno) : "served");
}

int main(void) {
  static const struct {
    const char* name;
    long number;
  } calls[] = {
      {"restart_syscall", 0}, {"signal", 48},       {"uselib", 86},      {"vm86old", 113},
      {"init_module", 128},   {"delete_module", 129}, {"bdflush", 134},  {"vm86", 166},
      {"pivot_root", 217},    {"lookup_dcookie", 253}, {"kexec_load", 283},
  };
  for (unsigned i = 0; i < sizeof calls / sizeof calls[0]; ++i)
    report(calls[i].name, syscall(calls[i].number, 0, 0, 0, 0, 0, 0));
  /* unshare, and a clone without CLONE_VM sharing odd parts: the system serves neither. */
  report("unshare", syscall(310, 0));
  report("unshare files", syscall(310, 0x400));
  report("clone 0xc0001000", syscall(120, 0xc0001000, 0, 0, 0, 0));
  puts("still running");
  return 0;
}
