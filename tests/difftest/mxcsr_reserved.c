/* LDMXCSR and FXRSTOR with an MXCSR the processor refuses (DAZ, bits 16-31) raise the
 * general-protection fault: SIGSEGV, si_code SI_KERNEL, no address, EIP at the instruction,
 * and nothing of the instruction performed (MXCSR, the control word and the XMM registers
 * keep their values). An accepted value is loaded. Each value runs ROUNDS times, so that the
 * code around the instruction runs cold first and hot later; the counts print at the end. */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <ucontext.h>

#define ROUNDS 300

static const uint32_t OLD_MXCSR = 0x3F80; /* round down */
static const uint16_t OLD_CONTROL = 0x037F;
static const uint16_t IMAGE_CONTROL = 0x0C7F; /* what the image would load */

struct frameFpState {
  uint32_t env[7];
  uint8_t st[8][10];
  uint16_t status, magic;
  uint32_t fxsrEnv[6];
  uint32_t mxcsr, reserved;
  uint32_t fxsrSt[8][4];
  uint32_t xmm[8][4];
};

static sigjmp_buf faultReturn;
static volatile uint32_t faultExpected;
static const uint32_t OLD_XMM2[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
/* Faults as x86 raises them (code, address, EIP), those whose frame shows the state the
 * instruction found (MXCSR, the control word, xmm2), and any other signal. */
static volatile unsigned wellFormed, stateKept, otherFaults;

static void onFault(int sig, siginfo_t* info, void* context) {
  ucontext_t* uc = context;
  struct frameFpState* fp = (struct frameFpState*)uc->uc_mcontext.fpregs;
  if (sig == SIGSEGV && info->si_code == 0x80 && info->si_addr == NULL &&
      (uint32_t)uc->uc_mcontext.gregs[REG_EIP] == faultExpected)
    wellFormed++;
  else
    otherFaults++;
  stateKept += fp->mxcsr == OLD_MXCSR && (uint16_t)fp->env[0] == OLD_CONTROL &&
               memcmp(fp->xmm[2], OLD_XMM2, sizeof OLD_XMM2) == 0;
  siglongjmp(faultReturn, 1);
}

static uint8_t area[512] __attribute__((aligned(16)));

/* The state the instruction may change: MXCSR, the x87 control word and xmm2. */
static void prepare(void) {
  uint16_t control = OLD_CONTROL;
  __asm__ volatile("ldmxcsr %0\n\tfldcw %1\n\tmovups %2, %%xmm2"
                   :
                   : "m"(OLD_MXCSR), "m"(control), "m"(OLD_XMM2)
                   : "xmm2");
}

static uint32_t loadedMxcsr(void) {
  uint32_t mxcsr;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  return mxcsr;
}

static void ldmxcsr(uint32_t value) {
  __asm__ volatile("movl $1f, %0\n1:\tldmxcsr %1" : "=m"(faultExpected) : "m"(value) : "memory");
}

/* An image of the current state with another control word, xmm2 and the given MXCSR. */
static void fxrstor(uint32_t value) {
  __asm__ volatile("fxsave %0" : "=m"(area));
  memcpy(area, &IMAGE_CONTROL, sizeof IMAGE_CONTROL);
  memcpy(area + 24, &value, sizeof value);
  memset(area + 160 + 16 * 2, 0xAA, 16);
  __asm__ volatile("movl $1f, %0\n1:\tfxrstor %1" : "=m"(faultExpected) : "m"(area) : "memory");
}

int main(void) {
  static const uint32_t valuesTried[] = {0x1F80, 0x7FBF, 0x1FC0, 0x11F80, 0x10000, 0x80000000};
  static const struct {
    const char* name;
    void (*run)(uint32_t);
  } forms[] = {{"ldmxcsr", ldmxcsr}, {"fxrstor", fxrstor}};
  struct sigaction action, old;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = onFault;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, &old);
  for (unsigned f = 0; f < sizeof forms / sizeof forms[0]; f++)
    for (unsigned v = 0; v < sizeof valuesTried / sizeof valuesTried[0]; v++) {
      unsigned completed = 0, loaded = 0;
      wellFormed = stateKept = otherFaults = 0;
      for (unsigned round = 0; round < ROUNDS; round++) {
        prepare();
        if (sigsetjmp(faultReturn, 1) == 0) {
          forms[f].run(valuesTried[v]);
          completed++;
          loaded += loadedMxcsr() == valuesTried[v];
        }
      }
      printf("%s %08x: completed %u (loaded %u), faulted %u (as x86 does %u, state kept %u), other faults %u\n",
             forms[f].name, (unsigned)valuesTried[v], completed, loaded, wellFormed + otherFaults, wellFormed,
             stateKept, otherFaults);
    }
  sigaction(SIGSEGV, &old, NULL);
  return 0;
}
