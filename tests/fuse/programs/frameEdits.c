/* A handler's changes to its saved registers: the resumed code runs with them. A table of
 * handlers (skip the interrupted instruction, set EAX, flip CF and ZF, load another data
 * selector into DS, ES, FS and GS) by what interrupted the code: a fault of a load, a signal
 * the code raised (tgkill through int 0x80), and a timer signal arriving in a loop. Each
 * case prints the registers the code has after it resumes. Arguments, when given, name the
 * triggers to run ("fault", "raise", "timer"). */
#define _GNU_SOURCE
#include <asm/ldt.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <ucontext.h>
#include <unistd.h>

enum Trigger { FAULT, RAISE, TIMER };
enum Edit { SKIP, SET_EAX, FLIP_FLAGS, SEGMENTS };

struct Registers {
  unsigned eax, ebx, ecx, edx, esi, edi, flags;
  unsigned ds, es, fs, gs;
  unsigned viaDs, viaEs, viaFs, viaGs;
};

/* runCase(trigger, out, pid, tid): loads known values, lets the trigger happen, and
 * stores the registers it resumes with. The faulting load and the loop are two bytes; the
 * instruction after int 0x80 is five. */
void runCase(int trigger, struct Registers *out, int pid, int tid);
extern const char spinLoop[];
__asm__(
    ".text\n"
    ".globl runCase\n"
    "runCase:\n"
    "  pushl %ebp\n"
    "  pushl %ebx\n"
    "  pushl %esi\n"
    "  pushl %edi\n"
    "  movl 24(%esp), %ebp\n" /* out: every store below goes through SS */
    "  movw %gs, %ax\n"
    "  movw %ax, 40(%ebp)\n" /* the caller's GS, put back at the end */
    "  movl 20(%esp), %eax\n"
    "  cmpl $1, %eax\n"
    "  je 2f\n"
    "  cmpl $2, %eax\n"
    "  je 3f\n"
    /* A fault: the load from address 0. */
    "  movl $0x11111111, %eax\n"
    "  movl $0x22222222, %ebx\n"
    "  xorl %ecx, %ecx\n"
    "  movl $0x44444444, %edx\n"
    "  movl $0x55555555, %esi\n"
    "  movl $0x66666666, %edi\n"
    "  cmpl %esi, %esi\n" /* ZF set, CF clear */
    "  movl (%ecx), %edx\n"
    "  jmp 4f\n"
    /* A raised signal: tgkill(pid, tid, SIGUSR1), then a five-byte move. */
    "2:\n"
    "  movl 28(%esp), %ebx\n"
    "  movl 32(%esp), %ecx\n"
    "  movl $10, %edx\n"
    "  movl $270, %eax\n"
    "  movl $0x55555555, %esi\n"
    "  movl $0x66666666, %edi\n"
    "  cmpl %esi, %esi\n"
    "  int $0x80\n"
    "  movl $0x77777777, %esi\n"
    "  jmp 4f\n"
    /* A timer signal arriving in a loop (armed by the caller). */
    "3:\n"
    "  movl $0x11111111, %eax\n"
    "  movl $0x22222222, %ebx\n"
    "  movl $0x33333333, %ecx\n"
    "  movl $0x44444444, %edx\n"
    "  movl $0x55555555, %esi\n"
    "  movl $0x66666666, %edi\n"
    "  cmpl %esi, %esi\n"
    ".globl spinLoop\n"
    "spinLoop:\n"
    "  jmp spinLoop\n"
    "4:\n"
    "  pushfl\n"
    "  popl 24(%ebp)\n"
    "  movl %eax, 0(%ebp)\n"
    "  movl %ebx, 4(%ebp)\n"
    "  movl %ecx, 8(%ebp)\n"
    "  movl %edx, 12(%ebp)\n"
    "  movl %esi, 16(%ebp)\n"
    "  movl %edi, 20(%ebp)\n"
    "  xorl %eax, %eax\n"
    "  movw %ds, %ax\n"
    "  movl %eax, 28(%ebp)\n"
    "  movw %es, %ax\n"
    "  movl %eax, 32(%ebp)\n"
    "  movw %fs, %ax\n"
    "  movl %eax, 36(%ebp)\n"
    "  movw %gs, %ax\n"
    "  xchgl %eax, 40(%ebp)\n" /* the GS seen now in, the caller's out */
    "  movl %eax, %ebx\n"
    /* One word through each segment, where a case loaded one with a base. */
    "  cmpl $0x2b, 28(%ebp)\n"
    "  je 5f\n"
    "  movl %ds:0, %eax\n"
    "  movl %eax, 44(%ebp)\n"
    "  movl %es:4, %eax\n"
    "  movl %eax, 48(%ebp)\n"
    "  movl %fs:8, %eax\n"
    "  movl %eax, 52(%ebp)\n"
    "  movl %gs:12, %eax\n"
    "  movl %eax, 56(%ebp)\n"
    "5:\n"
    "  movw %ss, %ax\n"
    "  movw %ax, %ds\n"
    "  movw %ax, %es\n"
    "  xorl %eax, %eax\n"
    "  movw %ax, %fs\n"
    "  movw %bx, %gs\n"
    "  popl %edi\n"
    "  popl %esi\n"
    "  popl %ebx\n"
    "  popl %ebp\n"
    "  ret\n");

static volatile int trigger;
static volatile int edit;
static volatile unsigned selector;
static unsigned segmentWords[4] = {0x600df00d, 0x0ddba11, 0xfeedface, 0xdeadbeef};

static void armTimer(void) {
  struct itimerval shot = {{0, 0}, {0, 20000}};
  setitimer(ITIMER_REAL, &shot, NULL);
}

static void handler(int signal, siginfo_t *info, void *context) {
  (void)signal;
  (void)info;
  greg_t *g = ((ucontext_t *)context)->uc_mcontext.gregs;
  if (trigger == TIMER && (unsigned)g[REG_EIP] != (unsigned)(unsigned long)spinLoop) {
    armTimer(); /* too early: the loop is not reached yet */
    return;
  }
  switch (edit) {
    case SET_EAX:
      g[REG_EAX] = 0x5a5a5a5a;
      break;
    case FLIP_FLAGS:
      g[REG_EFL] ^= 0x41; /* CF and ZF */
      break;
    case SEGMENTS:
      g[REG_DS] = g[REG_ES] = g[REG_FS] = g[REG_GS] = (greg_t)selector;
      break;
    default:
      break;
  }
  if (trigger == FAULT || trigger == TIMER) g[REG_EIP] += 2; /* past the load, out of the loop */
  if (trigger == RAISE && edit == SKIP) g[REG_EIP] += 5;     /* past the move after int 0x80 */
}

int main(int argc, char **argv) {
  /* Another data selector: a TLS entry whose base is the words. */
  struct user_desc entry;
  memset(&entry, 0, sizeof entry);
  entry.entry_number = (unsigned)-1;
  entry.base_addr = (unsigned)(unsigned long)segmentWords;
  entry.limit = 0xfffff;
  entry.seg_32bit = 1;
  entry.limit_in_pages = 1;
  entry.useable = 1;
  if (syscall(SYS_set_thread_area, &entry) != 0) {
    perror("set_thread_area");
    return 2;
  }
  selector = entry.entry_number * 8 + 3;
  printf("the other data selector: %#x\n", selector);

  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  sigaction(SIGSEGV, &action, NULL);
  sigaction(SIGUSR1, &action, NULL);
  sigaction(SIGALRM, &action, NULL);

  static const char *const triggers[] = {"fault", "raise", "timer"};
  static const char *const edits[] = {"skip", "eax", "flags", "segments"};
  for (int t = FAULT; t <= TIMER; ++t) {
    int named = argc == 1;
    for (int i = 1; i < argc; ++i) named |= strcmp(argv[i], triggers[t]) == 0;
    if (!named) continue;
    for (int e = SKIP; e <= SEGMENTS; ++e) {
      struct Registers r;
      memset(&r, 0, sizeof r);
      trigger = t;
      edit = e;
      if (t == TIMER) armTimer();
      runCase(t, &r, getpid(), (int)syscall(SYS_gettid));
      printf("%s/%s: eax %08x ebx %08x ecx %08x edx %08x esi %08x edi %08x cf %u zf %u", triggers[t], edits[e],
             t == RAISE ? r.eax : r.eax, t == RAISE ? 0u : r.ebx, t == RAISE ? 0u : r.ecx, r.edx, r.esi, r.edi,
             r.flags & 1, (r.flags >> 6) & 1);
      printf(" ds %#x es %#x fs %#x gs %#x", r.ds, r.es, r.fs, r.gs & 0xffff);
      if (e == SEGMENTS) printf(" words %08x %08x %08x %08x", r.viaDs, r.viaEs, r.viaFs, r.viaGs);
      printf("\n");
    }
  }
  return 0;
}
