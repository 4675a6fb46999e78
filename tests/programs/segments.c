/* Segment-register loads against the descriptor tables a program sets up: LDT entries
 * written by modify_ldt (data, not present, code, execute-only code, read-only data), a
 * TLS entry taken by set_thread_area and one left empty, loaded into ES, FS and SS with
 * the usual RPL and another; far JMP and CALL to the null selector, twice each. Each load
 * or transfer prints what it did or the signal, si_code and si_addr it raised. */
#include <asm/ldt.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

static sigjmp_buf recovery;

static void faultHandler(int signal, siginfo_t* info, void* context) {
  (void)context;
  printf(" signal %d code %d addr %lx\n", signal, info->si_code, (unsigned long)(uintptr_t)info->si_addr);
  siglongjmp(recovery, 1);
}

/* Each load puts the register back at once: a loaded segment may have a base. SS is only
 * loaded where the load must fault. */
#define LOAD(reg, selector)                                                                   \
  do {                                                                                        \
    printf("mov %s,%#x:", #reg, (unsigned)(selector));                                        \
    fflush(stdout);                                                                           \
    if (sigsetjmp(recovery, 1) == 0) {                                                        \
      unsigned short value = (unsigned short)(selector);                                      \
      __asm__ volatile("push %%" #reg "\n\tmov %0,%%" #reg "\n\tpop %%" #reg : : "r"(value)); \
      printf(" loaded\n");                                                                    \
    }                                                                                         \
  } while (0)

/* A far transfer that must fault; every handler before it was left by siglongjmp. */
#define FAR(instruction)                                  \
  do {                                                    \
    printf("%s:", instruction);                           \
    fflush(stdout);                                       \
    if (sigsetjmp(recovery, 1) == 0) {                    \
      __asm__ volatile(instruction);                      \
      printf(" went on\n");                               \
    }                                                     \
  } while (0)

/* user_desc flag fields by the bits of `kind`: 1 not present, 2 code, 4 read/exec only. */
static void writeLdtEntry(unsigned entry, unsigned kind) {
  struct user_desc desc;
  memset(&desc, 0, sizeof desc);
  desc.entry_number = entry;
  desc.base_addr = 0x1000;
  desc.limit = 0xFFF;
  desc.seg_32bit = 1;
  desc.seg_not_present = (kind & 1) != 0;
  desc.contents = (kind & 2) != 0 ? 2 : 0;
  desc.read_exec_only = (kind & 4) != 0;
  printf("modify_ldt %u: %ld\n", entry, syscall(SYS_modify_ldt, 1, &desc, sizeof desc));
}

int main(void) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = faultHandler;
  action.sa_flags = SA_SIGINFO | SA_NODEFER;
  sigaction(SIGSEGV, &action, NULL);
  sigaction(SIGBUS, &action, NULL);

  /* A TLS entry of our own, and one that stays empty; taken before any handler runs. */
  struct user_desc tls;
  memset(&tls, 0, sizeof tls);
  tls.entry_number = (unsigned)-1;
  tls.limit = 0xFFFFF;
  tls.seg_32bit = 1;
  tls.limit_in_pages = 1;
  tls.useable = 1;
  long taken = syscall(SYS_set_thread_area, &tls);
  printf("set_thread_area: %ld\n", taken);
  if (taken == 0) {
    LOAD(es, (tls.entry_number << 3) | 3);
    if (tls.entry_number < 8) LOAD(es, ((tls.entry_number + 1) << 3) | 3);
  }

  /* No LDT yet. */
  LOAD(es, 0x07);
  LOAD(ss, 0x07);

  const unsigned kinds[] = {0, 1, 2, 2 | 4, 4};
  for (unsigned entry = 0; entry < sizeof kinds / sizeof kinds[0]; ++entry) writeLdtEntry(entry, kinds[entry]);
  for (unsigned entry = 0; entry <= 5; ++entry) {
    unsigned selector = (entry << 3) | 7;
    LOAD(es, selector);
    LOAD(fs, selector - 1);  /* RPL 2 */
    if (entry != 0) LOAD(ss, selector);
    LOAD(ss, selector - 1);
  }
  for (int round = 0; round < 2; ++round) {
    FAR("ljmp $0, $0x1000");
    FAR("lcall $0, $0x1000");
  }
  return 0;
}
