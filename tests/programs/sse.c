/* SSE and SSE2 floating point as the compiler uses it with -msse2 -mfpmath=sse: printing of
 * doubles and floats, strtod, the math library, the rounding mode through MXCSR (fesetround,
 * fegetround, lrint) and a signal handler that reads and changes an XMM register in its
 * frame. */
#define _GNU_SOURCE
#include <fenv.h>
#include <math.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ucontext.h>

/* The i386 frame's floating-point state: the FNSAVE image, status and magic (0 when the
 * FXSAVE part follows), then the FXSAVE part from its environment on. */
struct frameFpState {
  uint32_t env[7];
  uint8_t st[8][10];
  uint16_t status, magic;
  uint32_t fxsrEnv[6];
  uint32_t mxcsr, reserved;
  uint32_t fxsrSt[8][4];
  uint32_t xmm[8][4];
};

/* MXCSR's rounding control as fesetround's mode asks (RC is bits 13-14, the x87 control
 * word's bits 10-11). The C library's fesetround sets it only on a processor whose CPUID
 * vendor it knows, and the translator's is none of those, so the program sets it itself. */
static void setSseRounding(int mode) {
  uint32_t mxcsr;
  __asm__ volatile("stmxcsr %0" : "=m"(mxcsr));
  mxcsr = (mxcsr & ~0x6000u) | ((uint32_t)mode >> 10 & 3) << 13;
  __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
}

static volatile int seenMagic = -1;
static volatile uint32_t seenLane[4];

static void onIllegal(int sig, siginfo_t* info, void* context) {
  (void)sig;
  (void)info;
  ucontext_t* uc = context;
  struct frameFpState* fp = (struct frameFpState*)uc->uc_mcontext.fpregs;
  seenMagic = fp->magic;
  if (fp->magic == 0) {
    for (int i = 0; i < 4; i++) seenLane[i] = fp->xmm[7][i];
    fp->xmm[7][0] = 0x12345678;  /* the handler's change, taken back on return */
  }
  uc->uc_mcontext.gregs[REG_EIP] += 2;  /* past the UD2 */
}

static const char* modeName(int mode) {
  switch (mode) {
    case FE_TONEAREST: return "nearest";
    case FE_DOWNWARD: return "down";
    case FE_UPWARD: return "up";
    case FE_TOWARDZERO: return "toward zero";
  }
  return "?";
}

int main(void) {
  volatile double a = 1.0 / 3.0, b = 2.5e-300, c = 1e308;
  volatile float f = 1.0f / 3.0f, g = 16777217.0f;
  printf("double: %.17g %.17g %g %f %e\n", a, a * 3.0, b * b, 2.0 / 3.0, c * 10.0);
  printf("float: %.9g %.9g %g\n", f, g, (double)(f * 3.0f));
  const char* numbers[] = {"3.14159", "-0.0", "1e-320", "0x1.8p3", "inf", "123abc", "1e400"};
  for (int i = 0; i < 7; i++) {
    char* end;
    double value = strtod(numbers[i], &end);
    printf("strtod(%s) = %.17g, rest '%s'\n", numbers[i], value, end);
  }
  volatile double x = 0.5, y = 2.75;
  printf("sin %.15g cos %.15g exp %.15g log %.15g\n", sin(x), cos(x), exp(y), log(y));
  printf("sqrt %.17g pow %.17g floor %g ceil %g fmod %g\n", sqrt(y), pow(y, x), floor(-y), ceil(-y), fmod(y, x));
  printf("sqrtf %.9g conversions %d %d %u\n", sqrtf(2.0f), (int)-2.75, (int)y, (unsigned)3.0e9);

  const int modes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
  for (int i = 0; i < 4; i++) {
    volatile double half = 2.5, negative = -2.5, third = 1.0;
    int set = fesetround(modes[i]);
    setSseRounding(modes[i]);
    printf("%s: fesetround %d fegetround %s lrint %ld %ld 1/3 %.17g\n", modeName(modes[i]), set,
           modeName(fegetround()), lrint(half), lrint(negative), third / 3.0);
  }
  fesetround(FE_TONEAREST);
  setSseRounding(FE_TONEAREST);

  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = onIllegal;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGILL, &action, NULL);
  static const uint32_t in[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  uint32_t out[4];
  __asm__ volatile("movups (%1), %%xmm7\n\tud2\n\tmovups %%xmm7, (%0)" : : "r"(out), "r"(in) : "xmm7", "memory");
  printf("handler saw magic %d xmm7 %08x %08x %08x %08x\n", seenMagic, (unsigned)seenLane[0], (unsigned)seenLane[1],
         (unsigned)seenLane[2], (unsigned)seenLane[3]);
  printf("after the handler xmm7 %08x %08x %08x %08x\n", (unsigned)out[0], (unsigned)out[1], (unsigned)out[2],
         (unsigned)out[3]);
  return 0;
}
