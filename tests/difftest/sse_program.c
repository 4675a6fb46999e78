/* SSE instructions run translated: moves between registers and memory (aligned, unaligned,
 * partial), packed and scalar arithmetic, logic, compares with every predicate, shuffles and
 * unpacks, the EFLAGS compares, the conversions under each MXCSR rounding control and MXCSR
 * itself, the general-protection fault of a misaligned aligned form, and FXSAVE with FXRSTOR. Each part runs three times, so that its blocks are hot; results print in hex. No
 * input is a denormal and no result a NaN made of numbers (whose sign the host chooses).
 * With the argument refused-mxcsr it runs only the MXCSR values x86 refuses (below). */
#define _GNU_SOURCE
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <ucontext.h>

typedef struct {
  uint32_t w[4];
} __attribute__((aligned(16))) V;

static V values[] = {
    {{0x3FC00000, 0xC0000000, 0x40500000, 0x42C80000}}, /* 1.5 -2 3.25 100 */
    {{0x3F000000, 0x40800000, 0xBF800000, 0x3E000000}}, /* 0.5 4 -1 0.125 */
    {{0x00000000, 0x80000000, 0x7F800000, 0xFF800000}}, /* 0 -0 inf -inf */
    {{0x4B800001, 0x4F000000, 0xC0200000, 0x40200000}}, /* 16777218 2^31 -2.5 2.5 */
    {{0x7FC00000, 0x3F800000, 0x80000000, 0x00000000}}, /* NaN 1 -0 0 */
};
#define COUNT (sizeof values / sizeof values[0])

static uint8_t memory[64] __attribute__((aligned(16)));

/* A NaN lane prints without its sign: the sign of a NaN made of numbers is the host's. */
static unsigned lane(uint32_t w) {
  return (w & 0x7F800000) == 0x7F800000 && (w & 0x007FFFFF) != 0 ? w & 0x7FFFFFFF : w;
}

static void show(const char* what, const V* v) {
  printf("%s %08x %08x %08x %08x\n", what, lane(v->w[0]), lane(v->w[1]), lane(v->w[2]), lane(v->w[3]));
}

/* r := op(a, b) for a two-operand instruction on xmm0, xmm1. */
#define BINARY(name, text)                                                                        \
  static void name(const V* a, const V* b, V* r) {                                                \
    __asm__ volatile("movups %1, %%xmm0\n\tmovups %2, %%xmm1\n\t" text " %%xmm1, %%xmm0\n\tmovups %%xmm0, %0" \
                     : "=m"(*r) : "m"(*a), "m"(*b) : "xmm0", "xmm1");                              \
  }
BINARY(addps, "addps")
BINARY(subps, "subps")
BINARY(mulps, "mulps")
BINARY(minps, "minps")
BINARY(maxps, "maxps")
BINARY(addss, "addss")
BINARY(subss, "subss")
BINARY(mulss, "mulss")
BINARY(minss, "minss")
BINARY(maxss, "maxss")
BINARY(andps, "andps")
BINARY(andnps, "andnps")
BINARY(orps, "orps")
BINARY(xorps, "xorps")
BINARY(unpcklps, "unpcklps")
BINARY(unpckhps, "unpckhps")
BINARY(movhlps, "movhlps")
BINARY(movlhps, "movlhps")
BINARY(movss, "movss")
BINARY(cmpeqps, "cmpeqps")
BINARY(cmpltps, "cmpltps")
BINARY(cmpleps, "cmpleps")
BINARY(cmpunordps, "cmpunordps")
BINARY(cmpneqps, "cmpneqps")
BINARY(cmpnltps, "cmpnltps")
BINARY(cmpnleps, "cmpnleps")
BINARY(cmpordps, "cmpordps")
BINARY(cmpltss, "cmpltss")
BINARY(shufps1b, "shufps $0x1b,")
BINARY(shufpse4, "shufps $0xe4,")
BINARY(shufps72, "shufps $0x72,")

typedef void (*Binary)(const V*, const V*, V*);
static const struct {
  const char* name;
  Binary run;
} binaries[] = {
    {"addps", addps},       {"subps", subps},       {"mulps", mulps},         {"minps", minps},
    {"maxps", maxps},       {"addss", addss},       {"subss", subss},         {"mulss", mulss},
    {"minss", minss},       {"maxss", maxss},       {"andps", andps},         {"andnps", andnps},
    {"orps", orps},         {"xorps", xorps},       {"unpcklps", unpcklps},   {"unpckhps", unpckhps},
    {"movhlps", movhlps},   {"movlhps", movlhps},   {"movss", movss},         {"cmpeqps", cmpeqps},
    {"cmpltps", cmpltps},   {"cmpleps", cmpleps},   {"cmpunordps", cmpunordps}, {"cmpneqps", cmpneqps},
    {"cmpnltps", cmpnltps}, {"cmpnleps", cmpnleps}, {"cmpordps", cmpordps},   {"cmpltss", cmpltss},
    {"shufps1b", shufps1b}, {"shufpse4", shufpse4}, {"shufps72", shufps72},
};

/* The six arithmetic flags after COMISS or UCOMISS of lane 0 of a and b. */
static unsigned compareFlags(const V* a, const V* b, int unordered) {
  unsigned flags;
  if (unordered)
    __asm__ volatile("movups %1, %%xmm0\n\tmovups %2, %%xmm1\n\tucomiss %%xmm1, %%xmm0\n\tpushf\n\tpop %0"
                     : "=r"(flags) : "m"(*a), "m"(*b) : "xmm0", "xmm1", "cc");
  else
    __asm__ volatile("movups %1, %%xmm0\n\tmovups %2, %%xmm1\n\tcomiss %%xmm1, %%xmm0\n\tpushf\n\tpop %0"
                     : "=r"(flags) : "m"(*a), "m"(*b) : "xmm0", "xmm1", "cc");
  return flags & 0x8D5;
}

static void conversions(uint32_t mxcsr) {
  static const uint32_t singles[] = {0x40200000, 0xC0200000, 0x3FC00000, 0x4F000000, 0x7FC00000, 0xCF000000};
  uint32_t saved;
  __asm__ volatile("stmxcsr %0\n\tldmxcsr %1" : "=m"(saved) : "m"(mxcsr));
  for (unsigned i = 0; i < sizeof singles / sizeof singles[0]; i++) {
    int rounded, truncated;
    uint32_t back;
    __asm__ volatile("movss %3, %%xmm2\n\tcvtss2si %%xmm2, %0\n\tcvttss2si %%xmm2, %1\n\tcvtsi2ss %0, %%xmm3\n\tmovss %%xmm3, %2"
                     : "=&r"(rounded), "=&r"(truncated), "=m"(back) : "m"(singles[i]) : "xmm2", "xmm3");
    printf("mxcsr %04x cvtss2si %08x cvttss2si %08x cvtsi2ss %08x\n", (unsigned)mxcsr, (unsigned)rounded,
           (unsigned)truncated, (unsigned)back);
  }
  uint32_t now;
  __asm__ volatile("stmxcsr %0\n\tldmxcsr %1" : "=m"(now) : "m"(saved));
  /* The exception flags (bits 0-5) are never set. */
  printf("stmxcsr %08x\n", (unsigned)now & ~0x3Fu);
}

static void moves(void) {
  V r;
  for (unsigned i = 0; i < sizeof memory; i++) memory[i] = (uint8_t)(0x10 + i);
  __asm__ volatile("movups 1(%1), %%xmm4\n\tmovups %%xmm4, %0" : "=m"(r) : "r"(memory) : "xmm4", "memory");
  show("movups from +1", &r);
  __asm__ volatile("movaps 16(%1), %%xmm4\n\tmovaps %%xmm4, %0" : "=m"(r) : "r"(memory) : "xmm4", "memory");
  show("movaps from +16", &r);
  __asm__ volatile("movaps %1, %%xmm5\n\tmovss 4(%2), %%xmm5\n\tmovaps %%xmm5, %0"
                   : "=m"(r) : "m"(values[0]), "r"(memory) : "xmm5", "memory");
  show("movss from memory", &r);
  __asm__ volatile("movaps %1, %%xmm5\n\tmovlps 8(%2), %%xmm5\n\tmovhps 24(%2), %%xmm5\n\tmovaps %%xmm5, %0"
                   : "=m"(r) : "m"(values[1]), "r"(memory) : "xmm5", "memory");
  show("movlps movhps loads", &r);
  __asm__ volatile("movaps %0, %%xmm6\n\tmovss %%xmm6, 33(%1)\n\tmovhps %%xmm6, 40(%1)\n\tmovups %%xmm6, 47(%1)\n\tsfence"
                   : : "m"(values[3]), "r"(memory) : "xmm6", "memory");
  for (unsigned i = 32; i < 64; i += 8) {
    printf("memory %u:", i);
    for (unsigned k = 0; k < 8; k++) printf(" %02x", memory[i + k]);
    printf("\n");
  }
  int mask;
  __asm__ volatile("movaps %1, %%xmm7\n\tmovmskps %%xmm7, %0" : "=r"(mask) : "m"(values[0]) : "xmm7");
  printf("movmskps %x\n", mask);
}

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

static sigjmp_buf faultReturn;
static volatile uint32_t faultExpected;

/* SIGSEGV to handler (with its siginfo); the action before in *old. */
static void catchFaults(void (*handler)(int, siginfo_t*, void*), struct sigaction* old) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = handler;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, old);
}

/* The fault of a misaligned aligned access: its code and address, EIP against the
 * instruction's address, and xmm3 as the frame holds it (the instruction wrote nothing). */
static void onFault(int sig, siginfo_t* info, void* context) {
  ucontext_t* uc = context;
  struct frameFpState* fp = (struct frameFpState*)uc->uc_mcontext.fpregs;
  printf("signal %d code %d address %p eip %s xmm3 %08x %08x %08x %08x\n", sig, info->si_code, info->si_addr,
         (uint32_t)uc->uc_mcontext.gregs[REG_EIP] == faultExpected ? "at the instruction" : "elsewhere",
         fp->xmm[3][0], fp->xmm[3][1], fp->xmm[3][2], fp->xmm[3][3]);
  siglongjmp(faultReturn, 1);
}

/* One aligned form at p, xmm3 loaded from values[0] first; what it left in r (its result, or
 * xmm3 as it was) and in memory. */
#define ALIGNED(name, text)                                                                        \
  static void name(uint8_t* p, V* r) {                                                             \
    __asm__ volatile("movups %2, %%xmm3\n\tmovl $1f, %0\n1:\t" text "\n\tmovups %%xmm3, %1"         \
                     : "=m"(faultExpected), "=m"(*r) : "m"(values[0]), "r"(p) : "xmm3", "memory"); \
  }
ALIGNED(movapsLoad, "movaps (%3), %%xmm3")
ALIGNED(movapsStore, "movaps %%xmm3, (%3)")
ALIGNED(movntpsStore, "movntps %%xmm3, (%3)")
ALIGNED(addpsSource, "addps (%3), %%xmm3")
ALIGNED(cmppsSource, "cmpps $1, (%3), %%xmm3")
ALIGNED(movupsLoad, "movups (%3), %%xmm3")
ALIGNED(addssSource, "addss (%3), %%xmm3")

static void alignedForms(void) {
  static const struct {
    const char* name;
    void (*run)(uint8_t*, V*);
  } forms[] = {{"movaps load", movapsLoad},   {"movaps store", movapsStore}, {"movntps", movntpsStore},
               {"addps", addpsSource},        {"cmpps", cmppsSource},        {"movups", movupsLoad},
               {"addss", addssSource}};
  struct sigaction old;
  catchFaults(onFault, &old);
  for (unsigned k = 0; k < sizeof forms / sizeof forms[0]; k++)
    for (unsigned offset = 0; offset <= 16; offset += 8) {
      for (unsigned i = 0; i < sizeof memory; i++) memory[i] = (uint8_t)(0x40 + i);
      V r = {{0, 0, 0, 0}};
      printf("%s at +%u: ", forms[k].name, offset);
      if (sigsetjmp(faultReturn, 1) == 0) {
        forms[k].run(memory + offset, &r);
        show("done", &r);
      }
      unsigned changed = 0;
      for (unsigned i = 0; i < sizeof memory; i++) changed += memory[i] != (uint8_t)(0x40 + i);
      printf("  memory bytes changed %u\n", changed);
    }
  sigaction(SIGSEGV, &old, NULL);
}

/* FXSAVE then FXRSTOR: a three-value x87 stack (TOP 5) with its control word, MXCSR and
 * XMM registers comes back after FNINIT and cleared registers, and the stack goes on being
 * used; the x87 state survives FXSAVE itself. A second FXSAVE shows the restored image. */
static void stateImages(void) {
  static uint8_t area[512] __attribute__((aligned(16)));
  static uint8_t again[512] __attribute__((aligned(16)));
  static const double inputs[3] = {1.5, -2.25, 1e10};
  const uint16_t control = 0x0B7F; /* round up */
  const uint32_t mxcsr = 0x3F80;   /* round down */
  const uint32_t defaultMxcsr = 0x1F80;
  uint16_t controlAfter, statusAfter;
  uint32_t mxcsrAfter;
  double sum, top;
  V r[2];
  memset(area, 0xEE, sizeof area);
  memset(again, 0xEE, sizeof again);
  __asm__ volatile(
      "fninit\n\tfldcw %[control]\n\tfldl %[in0]\n\tfldl %[in1]\n\tfldl %[in2]\n\t"
      "movups %[v0], %%xmm1\n\tmovups %[v1], %%xmm6\n\tldmxcsr %[mxcsr]\n\t"
      "fxsave %[area]\n\t"
      "fstl %[top]\n\t"
      "fninit\n\txorps %%xmm1, %%xmm1\n\txorps %%xmm6, %%xmm6\n\tldmxcsr %[defaultMxcsr]\n\tfld1\n\t"
      "fxrstor %[area]\n\t"
      "fxsave %[again]\n\t"
      "fnstcw %[controlAfter]\n\tfnstsw %[statusAfter]\n\tstmxcsr %[mxcsrAfter]\n\t"
      "faddp\n\tfaddp\n\tfstpl %[sum]\n\t"
      "movups %%xmm1, %[r0]\n\tmovups %%xmm6, %[r1]\n\tldmxcsr %[defaultMxcsr]\n\tfninit"
      : [area] "=m"(area), [again] "=m"(again), [controlAfter] "=m"(controlAfter), [statusAfter] "=m"(statusAfter),
        [mxcsrAfter] "=m"(mxcsrAfter), [sum] "=m"(sum), [top] "=m"(top), [r0] "=m"(r[0]), [r1] "=m"(r[1])
      : [control] "m"(control), [in0] "m"(inputs[0]), [in1] "m"(inputs[1]), [in2] "m"(inputs[2]),
        [v0] "m"(values[0]), [v1] "m"(values[3]), [mxcsr] "m"(mxcsr), [defaultMxcsr] "m"(defaultMxcsr)
      : "xmm1", "xmm6", "st", "st(1)", "st(2)", "memory");
  printf("fxrstor: top before %.17g sum %.17g control %04x status %04x mxcsr %08x\n", top, sum, controlAfter,
         statusAfter & 0x7F40, mxcsrAfter & ~0x3Fu);
  show("fxrstor xmm1", &r[0]);
  show("fxrstor xmm6", &r[1]);
  const uint8_t* images[2] = {area, again};
  for (int k = 0; k < 2; k++) {
    const uint8_t* a = images[k];
    printf("image %d: fcw %02x%02x fsw %04x ftw %02x mxcsr %02x%02x%02x%02x\n", k, a[1], a[0],
           (a[0x2] | a[0x3] << 8) & 0x7F40, a[4], a[27], a[26], a[25], a[24] & 0xC0);
    for (int i = 0; i < 3; i++) {
      printf("  st%d", i);
      for (int b = 9; b >= 0; b--) printf(" %02x", a[32 + 16 * i + b]);
      printf("\n");
    }
    for (int n = 1; n < 7; n += 5) {
      printf("  xmm%d", n);
      for (int b = 15; b >= 0; b--) printf("%02x", a[160 + 16 * n + b]);
      printf("\n");
    }
  }
}

/* A block of 200 packed instructions, the most one block holds. */
static void longBlock(void) {
  V r;
  __asm__ volatile("movaps %1, %%xmm0\n\tmovaps %2, %%xmm1\n\t"
                   ".rept 100\n\taddps %%xmm1, %%xmm0\n\tmulps %%xmm1, %%xmm0\n\t.endr\n\t"
                   "movups %%xmm0, %0"
                   : "=m"(r) : "m"(values[1]), "m"(values[0]) : "xmm0", "xmm1");
  show("200 packed instructions", &r);
}

/* LDMXCSR and FXRSTOR with an MXCSR the processor refuses (DAZ, bits 16-31) raise the
 * general-protection fault: SIGSEGV, si_code SI_KERNEL, no address, EIP at the instruction,
 * and nothing of the instruction performed (MXCSR, the control word and the XMM registers
 * keep their values). An accepted value is loaded. Each value runs REFUSED_ROUNDS times, so
 * that the code around the instruction runs cold first and hot later; the counts print at
 * the end. qemu-i386 loads every value: this part runs alone, with its expected output. */
#define REFUSED_ROUNDS 300
static const uint32_t OLD_MXCSR = 0x3F80; /* round down */
static const uint16_t OLD_CONTROL = 0x037F;
static const uint16_t IMAGE_CONTROL = 0x0C7F; /* what the image would load */
static const uint32_t OLD_XMM2[4] = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
/* Faults as x86 raises them (code, address, EIP), those whose frame shows the state the
 * instruction found (MXCSR, the control word, xmm2), and any other signal. */
static volatile unsigned wellFormed, stateKept, otherFaults;

static void onRefusedMxcsr(int sig, siginfo_t* info, void* context) {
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

static uint8_t stateArea[512] __attribute__((aligned(16)));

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

static void ldmxcsrValue(uint32_t value) {
  __asm__ volatile("movl $1f, %0\n1:\tldmxcsr %1" : "=m"(faultExpected) : "m"(value) : "memory");
}

/* An image of the current state with another control word, xmm2 and the given MXCSR. */
static void fxrstorValue(uint32_t value) {
  __asm__ volatile("fxsave %0" : "=m"(stateArea));
  memcpy(stateArea, &IMAGE_CONTROL, sizeof IMAGE_CONTROL);
  memcpy(stateArea + 24, &value, sizeof value);
  memset(stateArea + 160 + 16 * 2, 0xAA, 16);
  __asm__ volatile("movl $1f, %0\n1:\tfxrstor %1" : "=m"(faultExpected) : "m"(stateArea) : "memory");
}

static void refusedMxcsr(void) {
  static const uint32_t valuesTried[] = {0x1F80, 0x7FBF, 0x1FC0, 0x11F80, 0x10000, 0x80000000};
  static const struct {
    const char* name;
    void (*run)(uint32_t);
  } forms[] = {{"ldmxcsr", ldmxcsrValue}, {"fxrstor", fxrstorValue}};
  struct sigaction old;
  catchFaults(onRefusedMxcsr, &old);
  for (unsigned f = 0; f < sizeof forms / sizeof forms[0]; f++)
    for (unsigned v = 0; v < sizeof valuesTried / sizeof valuesTried[0]; v++) {
      unsigned completed = 0, loaded = 0;
      wellFormed = stateKept = otherFaults = 0;
      for (unsigned round = 0; round < REFUSED_ROUNDS; round++) {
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
}

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "refused-mxcsr") == 0) {
    refusedMxcsr();
    return 0;
  }
  for (int round = 0; round < 3; round++) {
    printf("round %d\n", round);
    for (unsigned k = 0; k < sizeof binaries / sizeof binaries[0]; k++)
      for (unsigned i = 0; i < COUNT; i++)
        for (unsigned j = 0; j < COUNT; j += 2) {
          V r;
          binaries[k].run(&values[i], &values[j], &r);
          char name[64];
          snprintf(name, sizeof name, "%s %u %u", binaries[k].name, i, j);
          show(name, &r);
        }
    for (unsigned i = 0; i < COUNT; i++)
      for (unsigned j = 0; j < COUNT; j++)
        printf("comiss %u %u %03x ucomiss %03x\n", i, j, compareFlags(&values[i], &values[j], 0),
               compareFlags(&values[i], &values[j], 1));
    for (uint32_t control = 0; control < 4; control++) conversions(0x1F80 | control << 13);
    moves();
    alignedForms();
    stateImages();
    longBlock();
  }
  return 0;
}
