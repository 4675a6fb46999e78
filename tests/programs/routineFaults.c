/* Instructions whose memory operand runs from a readable page into one the program may not
 * touch: a masked byte store, the x87 and SSE state saves, the x87 state restore and an
 * 80-bit store. The handler notes the fault's code, its offset from the boundary and the
 * instruction's offset in its routine, opens the page and jumps back; the bytes across the
 * boundary then show what the instruction wrote before its fault. Each case runs many
 * times so that it also runs as translated code; only the first run prints, the later ones
 * count what differs from it. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#define RUNS 64

static unsigned char* region;
static unsigned char* boundary;
static long page;
static char report[128];
static volatile sig_atomic_t faults;
static unsigned long routineStart;
static sigjmp_buf back;

static void openSecondPage(void) { mprotect(boundary, page, PROT_READ | PROT_WRITE); }
static void protectSecondPage(void) { mprotect(boundary, page, PROT_NONE); }
static void closeSecondPage(void) {
  openSecondPage();
  memset(boundary - 1024, 0xAA, 2048);
  protectSecondPage();
}

static void opened(int signo, siginfo_t* info, void* context) {
  const ucontext_t* uc = (const ucontext_t*)context;
  snprintf(report, sizeof report, "  signal %d code %d at boundary%+ld eip routine%+ld", signo, info->si_code,
           (long)((unsigned char*)info->si_addr - boundary), (long)(uc->uc_mcontext.gregs[REG_EIP] - routineStart));
  ++faults;
  openSecondPage();
  siglongjmp(back, 1);
}

static const int32_t number = 12345;

typedef void (*Case)(unsigned char* operand);

static void maskmovdqu(unsigned char* operand) {
  static const uint8_t data[16] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                   0x99, 0xA0, 0xB1, 0xC2, 0xD3, 0xE4, 0xF5, 0x06};
  static const uint8_t mask[16] = {0x80, 0, 0x81, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x80};
  __asm__ volatile("movdqu %1, %%xmm1\n\tmovdqu %2, %%xmm2\n\tmaskmovdqu %%xmm2, %%xmm1"
                   :
                   : "D"(operand), "m"(data), "m"(mask)
                   : "xmm1", "xmm2", "memory");
}

static void fxsave(unsigned char* operand) {
  __asm__ volatile("pxor %%xmm4, %%xmm4\n\tpxor %%xmm5, %%xmm5\n\tfninit\n\tfld1\n\tfildl %1\n\tfxsave (%0)\n\tfninit"
                   :
                   : "r"(operand), "m"(number)
                   : "xmm4", "xmm5", "memory");
}

static void fnsave(unsigned char* operand) {
  __asm__ volatile("fninit\n\tfld1\n\tfldz\n\tfildl %1\n\tfnsave (%0)" : : "r"(operand), "m"(number) : "memory");
}

static void frstor(unsigned char* operand) {
  openSecondPage();
  __asm__ volatile("fninit\n\tfld1\n\tfildl %1\n\tfldz\n\tfnsave (%0)" : : "r"(operand), "m"(number) : "memory");
  protectSecondPage();
  __asm__ volatile("frstor (%0)\n\tfninit" : : "r"(operand) : "memory");
}

static void fnstenv(unsigned char* operand) {
  __asm__ volatile("fninit\n\tfildl %1\n\tfnstenv (%0)\n\tfninit" : : "r"(operand), "m"(number) : "memory");
}

static void fstpt(unsigned char* operand) {
  __asm__ volatile("fninit\n\tfildl %1\n\tfstpt (%0)" : : "r"(operand), "m"(number) : "memory");
}

// Shown: the bytes from `from` (below the boundary) to 16 past it; of the floating-point
// environment the x87 saves only the control, status and tag words (the last instruction's
// and operand's pointers are not kept).
static void run(const char* name, Case routine, long offset, int from) {
  char first[128] = "";
  char firstAfter[512] = "";
  int differing = 0;
  for (int i = 0; i < RUNS; ++i) {
    closeSecondPage();
    faults = 0;
    report[0] = 0;
    routineStart = (unsigned long)routine;
    if (sigsetjmp(back, 1) == 0) routine(boundary - offset);
    openSecondPage();
    char after[512];
    int length = snprintf(after, sizeof after, "  %d fault(s), across:", (int)faults);
    for (int j = -from; j < 16 && length < (int)sizeof after - 4; ++j) {
      length += snprintf(after + length, sizeof after - length, " %02x", boundary[j]);
    }
    if (i == 0) {
      snprintf(first, sizeof first, "%s", report);
      snprintf(firstAfter, sizeof firstAfter, "%s", after);
    } else if (strcmp(first, report) != 0 || strcmp(firstAfter, after) != 0) {
      ++differing;
    }
  }
  printf("%s at boundary-%ld\n%s\n%s\n  later runs differing: %d\n", name, offset, first, firstAfter, differing);
}

int main(void) {
  page = sysconf(_SC_PAGESIZE);
  region = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return 1;
  boundary = region + page;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = opened;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, NULL);

  run("maskmovdqu", maskmovdqu, 8, 24);
  run("fxsave", fxsave, 256, 24);
  run("fnsave", fnsave, 48, 20);
  run("frstor", frstor, 48, 20);
  run("fnstenv", fnstenv, 16, 0);
  run("fnstenv", fnstenv, 12, 12);
  run("fstpt", fstpt, 8, 8);
  return 0;
}
