/* SSE and SSE2 floating point on many operand values: arithmetic, logic, compares with every
 * predicate, the EFLAGS compares, conversions between int32, single and double (the MMX-side ones
 * too), shuffles, unpacks, the sign masks and RCP and RSQRT, each in its register form, its
 * memory form, on one register for both operands and, where the memory source has no alignment
 * rule, at an odd address; then sequences that keep values in registers (below). Each runs under
 * each MXCSR rounding control with flush-to-zero off and on. The operands come from a fixed-seed
 * xorshift generator mixing special values (signed zeros, denormals, infinities, quiet and
 * signalling NaNs with payloads, ones, the largest and smallest normals, values beside 2^31 and
 * 2^63, halves) with random bit patterns and random values of moderate and tiny magnitude. Each
 * instruction runs on every operand pair in a loop, so its block is hot, and one checksum line
 * is printed per instruction, form and MXCSR value.
 *
 * Differences of the translator that are not faults are left out of the checksums:
 * - the sign of a NaN made of numbers (0/0, inf-inf, sqrt(-1), ...): the host's default NaN is
 *   positive, x86's negative, so 0x7FC00000 and 0xFFC00000 (and the double patterns) count as one;
 * - the MXCSR exception flags (bits 0-5), which the translator never sets;
 * - flush-to-zero, which acts on nothing in the translator (only the rounding control of MXCSR
 *   reaches the host): with FZ set a denormal result, and the smallest normal (which a result
 *   tiny before rounding may round to), count as the zero of their sign, which x86 gives for them.
 * qemu-i386 chooses between two NaN operands as the x87 does (a quiet one before a signalling
 * one, else the larger significand), where x86 takes the first operand of an SSE instruction,
 * quietened: where a and b both hold a NaN in a lane, both hold the same quiet NaN there.
 * RCP and RSQRT give approximations of the processor's own: a lane of a number counts as 1 when
 * its relative error is at most 1.5 * 2^-12, as x86 promises, and as 0xBAD otherwise; their
 * operands are normal numbers whose results are normal, and zeros, infinities and NaNs, whose
 * results are exact.
 *
 * With the arguments "dump NAME" every case of the instructions named NAME is printed. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef struct {
  uint32_t w[4];
} __attribute__((aligned(16))) V;

enum { CASES = 256 };

/* The generator: xorshift32 with a fixed seed, restarted for each instruction. */
static uint32_t seed;
static uint32_t next(void) {
  uint32_t x = seed;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return seed = x;
}

static const uint32_t singles[] = {
    0x00000000, 0x80000000, 0x00000001, 0x80000001, 0x007FFFFF, 0x807FFFFF, 0x00400000, 0x7F800000,
    0xFF800000, 0x7FC12345, 0xFFC00ABC, 0x7FA00001, 0xFF800F00, 0x3F800000, 0xBF800000, 0x7F7FFFFF,
    0xFF7FFFFF, 0x00800000, 0x80800000, 0x4F000000, 0x4EFFFFFF, 0xCF000000, 0xCF000001, 0x5F000000,
    0x5EFFFFFF, 0xDF000000, 0x40200000, 0xC0200000, 0x3FC00000, 0x3F000000, 0xBF000000, 0x40600000,
};
static const uint64_t doubles[] = {
    0x0000000000000000ull, 0x8000000000000000ull, 0x0000000000000001ull, 0x8000000000000001ull,
    0x000FFFFFFFFFFFFFull, 0x800FFFFFFFFFFFFFull, 0x0008000000000000ull, 0x7FF0000000000000ull,
    0xFFF0000000000000ull, 0x7FF8000012345678ull, 0xFFF80000ABCDEF00ull, 0x7FF4000000000001ull,
    0xFFF0000000000F00ull, 0x3FF0000000000000ull, 0xBFF0000000000000ull, 0x7FEFFFFFFFFFFFFFull,
    0xFFEFFFFFFFFFFFFFull, 0x0010000000000000ull, 0x8010000000000000ull, 0x41E0000000000000ull,
    0x41DFFFFFFFE00000ull, 0xC1E0000000000000ull, 0xC1E0000000100000ull, 0xC1E0000000200000ull,
    0x43E0000000000000ull, 0x43DFFFFFFFFFFFFFull, 0x4004000000000000ull, 0xC004000000000000ull,
    0x3FF8000000000000ull, 0x3FE0000000000000ull, 0xBFE0000000000000ull, 0x400C000000000000ull,
    0x47EFFFFFE0000000ull, 0x47EFFFFFF0000000ull, 0x36A0000000000000ull, 0x3690000000000000ull,
    0x3810000000000000ull, 0xB80FFFFFF0000000ull, 0x41DFFFFFFFC00000ull, 0xC1DFFFFFFFF00000ull,
};
static const uint32_t integers[] = {
    0x00000000, 0x00000001, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x01000001, 0xFEFFFFFF, 0x7FFFFFC0,
    0x7FFFFFBF, 0x80000041, 0x00000003, 0xFFFFFFFD, 0x40000001, 0x12345679, 0x00FFFFFF, 0xC0000001,
};
#define COUNT(table) (sizeof table / sizeof table[0])

static uint32_t single(void) {
  uint32_t r = next();
  switch (r % 8) {
  case 0: case 1: case 2: return singles[(r >> 3) % COUNT(singles)];
  case 3: case 4: return next();
  case 5: case 6: return (r & 0x80000000) | ((107 + (r >> 3) % 40) << 23) | (next() & 0x7FFFFF);
  default: return (r & 0x80000000) | ((1 + (r >> 3) % 30) << 23) | (next() & 0x7FFFFF);
  }
}

static uint64_t dbl(void) {
  uint32_t r = next();
  uint64_t low = next();
  switch (r % 8) {
  case 0: case 1: case 2: return doubles[(r >> 3) % COUNT(doubles)];
  case 3: case 4: return (uint64_t)next() << 32 | low;
  case 5: case 6: return (uint64_t)((r & 0x80000000) | ((1003 + (r >> 3) % 40) << 20) | (next() & 0xFFFFF)) << 32 | low;
  default: return (uint64_t)((r & 0x80000000) | ((1 + (r >> 3) % 60) << 20) | (next() & 0xFFFFF)) << 32 | low;
  }
}

static uint32_t integer(void) {
  uint32_t r = next();
  switch (r % 4) {
  case 0: case 1: return integers[(r >> 2) % COUNT(integers)];
  case 2: return next();
  default: return (r & 0x80000000 ? -(next() & 0xFFFFFF) : next() & 0xFFFFFF);
  }
}

/* Operand kinds: single lanes, double lanes, int32 lanes; s and d are singles and doubles
 * that are no NaN, m doubles of moderate magnitude, R singles for RCP and RSQRT (no denormal,
 * nothing as large as 2^125). As results, F is EFLAGS, C the four results of a sequence, R and
 * Q the approximated lanes of RCP and RSQRT (r and q where only lane 0 is). */
static void fill(V* v, char kind) {
  for (int i = 0; i < 4; i += kind == 'D' || kind == 'd' || kind == 'm' ? 2 : 1) {
    if (kind == 'D' || kind == 'd' || kind == 'm') {
      uint64_t d;
      do
        d = dbl();
      while ((kind == 'd' && (d & 0x7FFFFFFFFFFFFFFFull) > 0x7FF0000000000000ull) ||
             (kind == 'm' && ((d >> 52 & 0x7FF) < 1003 || (d >> 52 & 0x7FF) > 1043)));
      v->w[i] = (uint32_t)d;
      v->w[i + 1] = (uint32_t)(d >> 32);
    } else if (kind == 'I') {
      v->w[i] = integer();
    } else {
      uint32_t x;
      do
        x = single();
      while ((kind == 's' && (x & 0x7FFFFFFF) > 0x7F800000) ||
             (kind == 'R' && (x & 0x7FFFFFFF) != 0 && (x & 0x7FFFFFFF) < 0x7F800000 &&
              ((x & 0x7F800000) == 0 || (x & 0x7FFFFFFF) >= 0x7E000000)));
      v->w[i] = x;
    }
  }
}

/* A NaN made of numbers counts as one whatever its sign (see above). */
static void maskGeneratedNan(V* v, char kind) {
  for (int i = 0; i < 4; i++) {
    if ((kind == 'S' || kind == 'C') && (v->w[i] & 0x7FFFFFFF) == 0x7FC00000) v->w[i] = 0xFFC00000;
    if ((kind == 'D' || kind == 'C') && i % 2 == 1 && v->w[i - 1] == 0 && (v->w[i] & 0x7FFFFFFF) == 0x7FF80000) v->w[i] = 0xFFF80000;
  }
}

static int isNan(const V* v, int i, char kind) {
  if (kind == 'S') return (v->w[i] & 0x7FFFFFFF) > 0x7F800000;
  return (v->w[i + 1] & 0x7FFFFFFF) > 0x7FF00000 || ((v->w[i + 1] & 0x7FFFFFFF) == 0x7FF00000 && v->w[i] != 0);
}

/* Where a and b both hold a NaN in a lane, both hold a's NaN, quiet (see above). */
static void sameNanPairs(V* a, V* b, char kind) {
  for (int i = 0; i < 4; i += kind == 'D' ? 2 : 1) {
    if (isNan(a, i, kind) && isNan(b, i, kind)) {
      if (kind == 'D') {
        a->w[i + 1] |= 0x00080000;
        b->w[i + 1] = a->w[i + 1];
      } else {
        a->w[i] |= 0x00400000;
      }
      b->w[i] = a->w[i];
    }
  }
}

/* With flush-to-zero set a denormal or smallest normal result lane counts as the zero of its
 * sign (see above). */
static void flushDenormals(V* v, char kind) {
  for (int i = 0; i < 4; i += kind == 'D' ? 2 : 1) {
    if (kind == 'S' && (v->w[i] & 0x7FFFFFFF) <= 0x00800000) v->w[i] &= 0x80000000;
    if (kind == 'D' && ((v->w[i + 1] & 0x7FFFFFFF) < 0x00100000 || ((v->w[i + 1] & 0x7FFFFFFF) == 0x00100000 && v->w[i] == 0))) {
      v->w[i] = 0;
      v->w[i + 1] &= 0x80000000;
    }
  }
}

/* A lane of RCP or RSQRT of x: 1 within x86's relative error of the exact result, 0xBAD
 * beyond it; the result itself where x is zero, infinite or a NaN (exact there). */
static uint32_t approximated(uint32_t result, uint32_t x, int root) {
  if ((x & 0x7FFFFFFF) == 0 || (x & 0x7F800000) == 0x7F800000 || (root && (x & 0x80000000))) return result;
  float fx, fr;
  memcpy(&fx, &x, 4);
  memcpy(&fr, &result, 4);
  double exact = 1.0 / (double)fx, e;
  if (root) {
    /* 1 / sqrt(x) by Newton's steps from below: from 2^floor((127 - e) / 2) / 2 for the
     * exponent e, which is 0.35 to 1 times the root. */
    const int half = (127 - (int)(x >> 23 & 0xFF)) >= 0 ? (127 - (int)(x >> 23 & 0xFF)) / 2
                                                         : -(((int)(x >> 23 & 0xFF) - 126) / 2);
    exact = 0.5;
    for (int k = 0; k < (half < 0 ? -half : half); k++) exact = half < 0 ? exact / 2 : exact * 2;
    for (int k = 0; k < 12; k++) exact = exact * (1.5 - 0.5 * (double)fx * exact * exact);
  }
  e = ((double)fr - exact) / exact;
  return e <= 1.5 / 4096 && e >= -1.5 / 4096 ? 1 : 0xBAD;
}

typedef void (*Run)(const V* a, const V* b, V* r);

/* r := op(a, b), with a in xmm0 and b in xmm1 or in memory; and r := op(a, a) on xmm0 alone. */
#define XMM(name, text)                                                                           \
  static void name##_r(const V* a, const V* b, V* r) {                                            \
    __asm__ volatile("movaps %1, %%xmm0\n\tmovaps %2, %%xmm1\n\t" text " %%xmm1, %%xmm0\n\tmovaps %%xmm0, %0" \
                     : "=m"(*r) : "m"(*a), "m"(*b) : "xmm0", "xmm1");                              \
  }                                                                                               \
  static void name##_m(const V* a, const V* b, V* r) {                                            \
    __asm__ volatile("movaps %1, %%xmm0\n\t" text " %2, %%xmm0\n\tmovaps %%xmm0, %0"             \
                     : "=m"(*r) : "m"(*a), "m"(*b) : "xmm0");                                     \
  }                                                                                               \
  static void name##_s(const V* a, const V* b, V* r) {                                            \
    (void)b;                                                                                      \
    __asm__ volatile("movaps %1, %%xmm0\n\t" text " %%xmm0, %%xmm0\n\tmovaps %%xmm0, %0"          \
                     : "=m"(*r) : "m"(*a) : "xmm0");                                              \
  }
/* The six arithmetic flags of a compare of a with b, each set before it. */
#define FLAGS(name, text)                                                                         \
  static void name##_r(const V* a, const V* b, V* r) {                                            \
    __asm__ volatile("movaps %1, %%xmm0\n\tmovaps %2, %%xmm1\n\tpushl $0x8d5\n\tpopfl\n\t" text   \
                     " %%xmm1, %%xmm0\n\tpushfl\n\tpopl %0"                                        \
                     : "=r"(r->w[0]) : "m"(*a), "m"(*b) : "xmm0", "xmm1", "cc");                  \
  }                                                                                               \
  static void name##_m(const V* a, const V* b, V* r) {                                            \
    __asm__ volatile("movaps %1, %%xmm0\n\tpushl $0x8d5\n\tpopfl\n\t" text " %2, %%xmm0\n\tpushfl\n\tpopl %0" \
                     : "=r"(r->w[0]) : "m"(*a), "m"(*b) : "xmm0", "cc");                          \
  }                                                                                               \
  static void name##_s(const V* a, const V* b, V* r) {                                            \
    (void)b;                                                                                      \
    __asm__ volatile("movaps %1, %%xmm0\n\tpushl $0x8d5\n\tpopfl\n\t" text " %%xmm0, %%xmm0\n\tpushfl\n\tpopl %0" \
                     : "=r"(r->w[0]) : "m"(*a) : "xmm0", "cc");                                   \
  }
/* A general register result from b. */
#define TO_GPR(name, text)                                                                        \
  static void name##_r(const V* a, const V* b, V* r) {                                            \
    (void)a;                                                                                      \
    __asm__ volatile("movaps %1, %%xmm1\n\t" text " %%xmm1, %0" : "=r"(r->w[0]) : "m"(*b) : "xmm1"); \
  }                                                                                               \
  static void name##_m(const V* a, const V* b, V* r) {                                            \
    (void)a;                                                                                      \
    __asm__ volatile(text " %1, %0" : "=r"(r->w[0]) : "m"(*b));                                   \
  }
/* A general register source, lane 0 of b, into a. */
#define FROM_GPR(name, text, suffix)                                                              \
  static void name##_r(const V* a, const V* b, V* r) {                                            \
    __asm__ volatile("movaps %1, %%xmm0\n\t" text " %2, %%xmm0\n\tmovaps %%xmm0, %0"             \
                     : "=m"(*r) : "m"(*a), "r"(b->w[0]) : "xmm0");                                \
  }                                                                                               \
  static void name##_m(const V* a, const V* b, V* r) {                                            \
    __asm__ volatile("movaps %1, %%xmm0\n\t" text suffix " %2, %%xmm0\n\tmovaps %%xmm0, %0"      \
                     : "=m"(*r) : "m"(*a), "m"(b->w[0]) : "xmm0");                                \
  }
/* An MMX register source, the low half of b, into a. */
#define FROM_MMX(name, text)                                                                      \
  static void name##_r(const V* a, const V* b, V* r) {                                            \
    __asm__ volatile("movaps %1, %%xmm0\n\tmovq %2, %%mm1\n\t" text " %%mm1, %%xmm0\n\tmovaps %%xmm0, %0\n\temms" \
                     : "=m"(*r) : "m"(*a), "m"(*b) : "xmm0", "mm1");                              \
  }                                                                                               \
  static void name##_m(const V* a, const V* b, V* r) {                                            \
    __asm__ volatile("movaps %1, %%xmm0\n\t" text " %2, %%xmm0\n\tmovaps %%xmm0, %0\n\temms"     \
                     : "=m"(*r) : "m"(*a), "m"(*b) : "xmm0");                                     \
  }
/* An MMX register result from b, over the low half of a. */
#define TO_MMX(name, text)                                                                        \
  static void name##_r(const V* a, const V* b, V* r) {                                            \
    __asm__ volatile("movq %1, %%mm0\n\tmovaps %2, %%xmm1\n\t" text " %%xmm1, %%mm0\n\tmovq %%mm0, %0\n\temms" \
                     : "=m"(*r) : "m"(*a), "m"(*b) : "xmm1", "mm0");                         \
  }                                                                                               \
  static void name##_m(const V* a, const V* b, V* r) {                                            \
    __asm__ volatile("movq %1, %%mm0\n\t" text " %2, %%mm0\n\tmovq %%mm0, %0\n\temms"            \
                     : "=m"(*r) : "m"(*a), "m"(*b) : "mm0");                                 \
  }
/* Sequences that keep values in registers between instructions, each on a, b and r[0..3]:
 * scalar and packed double arithmetic on split registers and their copies, the conversions
 * between them; the same on singles; SSE arithmetic between x87 instructions under an x87
 * rounding control of its own (round up, double precision). None changes a sign bit alone,
 * so a NaN made of numbers stays one of either sign. */
static void chainDoubles(const V* a, const V* b, V* r) {
  __asm__ volatile("movapd (%0), %%xmm0\n\tmovapd (%1), %%xmm1\n\tmovapd %%xmm0, %%xmm2\n\taddsd %%xmm1, %%xmm2\n\t"
                   "mulsd %%xmm2, %%xmm2\n\tmovapd %%xmm2, %%xmm3\n\tsubsd %%xmm0, %%xmm3\n\tdivsd %%xmm1, %%xmm3\n\t"
                   "addpd %%xmm1, %%xmm2\n\txorps %%xmm4, %%xmm4\n\tsqrtsd %%xmm3, %%xmm4\n\tunpcklpd %%xmm3, %%xmm4\n\t"
                   "movapd %%xmm0, %%xmm5\n\tcvtsd2ss %%xmm2, %%xmm5\n\tmovapd %%xmm1, %%xmm6\n\tcvtss2sd %%xmm5, %%xmm6\n\t"
                   "maxsd %%xmm0, %%xmm6\n\tminpd %%xmm3, %%xmm1\n\tmulsd 8(%1), %%xmm6\n\tmovapd %%xmm2, (%2)\n\t"
                   "movapd %%xmm4, 16(%2)\n\tmovapd %%xmm6, 32(%2)\n\tmovapd %%xmm1, 48(%2)"
                   : : "r"(a), "r"(b), "r"(r) : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "memory");
}
static void chainSingles(const V* a, const V* b, V* r) {
  __asm__ volatile("movaps (%0), %%xmm0\n\tmovaps (%1), %%xmm1\n\tmovaps %%xmm0, %%xmm2\n\taddss %%xmm1, %%xmm2\n\t"
                   "mulss %%xmm2, %%xmm2\n\tdivss %%xmm1, %%xmm2\n\tmovaps %%xmm1, %%xmm3\n\tmovss %%xmm2, %%xmm3\n\t"
                   "shufps $0x1b, %%xmm3, %%xmm3\n\taddps %%xmm0, %%xmm3\n\tmovaps %%xmm0, %%xmm4\n\tsqrtss %%xmm3, %%xmm4\n\t"
                   "minss %%xmm1, %%xmm4\n\tmaxps %%xmm3, %%xmm4\n\tmovaps %%xmm1, %%xmm5\n\tcvtss2sd %%xmm4, %%xmm5\n\t"
                   "movaps %%xmm0, %%xmm6\n\tcvtsd2ss %%xmm5, %%xmm6\n\tsubss 4(%1), %%xmm6\n\tcvtss2si %%xmm6, %%eax\n\t"
                   "movl %%eax, 48(%2)\n\tcvttsd2si %%xmm5, %%eax\n\tmovl %%eax, 52(%2)\n\tmovaps %%xmm3, (%2)\n\t"
                   "movaps %%xmm4, 16(%2)\n\tmovaps %%xmm6, 32(%2)"
                   : : "r"(a), "r"(b), "r"(r) : "eax", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "memory");
}
/* Singles widened to doubles, from a register and from memory, combined in double and
 * narrowed again: each result must be the single operation's. Only the narrowed singles are
 * kept (above them stays the double, whose sign a NaN made of numbers may give). */
static void chainWidened(const V* a, const V* b, V* r) {
  __asm__ volatile("movaps (%1), %%xmm1\n\txorps %%xmm2, %%xmm2\n\tcvtss2sd (%0), %%xmm2\n\txorps %%xmm3, %%xmm3\n\t"
                   "cvtss2sd %%xmm1, %%xmm3\n\tmovapd %%xmm2, %%xmm4\n\taddsd %%xmm3, %%xmm4\n\tcvtsd2ss %%xmm4, %%xmm4\n\t"
                   "movapd %%xmm2, %%xmm5\n\tmulsd %%xmm3, %%xmm5\n\tcvtsd2ss %%xmm5, %%xmm5\n\tmovapd %%xmm2, %%xmm6\n\t"
                   "divsd %%xmm3, %%xmm6\n\tcvtsd2ss %%xmm6, %%xmm6\n\txorps %%xmm7, %%xmm7\n\tsqrtsd %%xmm3, %%xmm7\n\t"
                   "cvtsd2ss %%xmm7, %%xmm7\n\tsubsd %%xmm3, %%xmm2\n\tcvtsd2ss %%xmm2, %%xmm2\n\tmovss %%xmm4, (%2)\n\t"
                   "movss %%xmm5, 16(%2)\n\tmovss %%xmm6, 32(%2)\n\tmovss %%xmm7, 48(%2)\n\tmovss %%xmm2, 52(%2)"
                   : : "r"(a), "r"(b), "r"(r) : "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "memory");
}
static const uint16_t x87Up = 0x0A7F, x87Standard = 0x037F;
static void chainX87(const V* a, const V* b, V* r) {
  __asm__ volatile("movapd (%0), %%xmm0\n\tmovapd (%1), %%xmm1\n\tfldcw %3\n\tfldl (%0)\n\tfaddl (%1)\n\t"
                   "addsd %%xmm1, %%xmm0\n\tfstpl (%2)\n\tfldl 8(%1)\n\tfdivl 8(%0)\n\tdivpd %%xmm0, %%xmm1\n\t"
                   "fstpl 8(%2)\n\tmulsd %%xmm0, %%xmm1\n\tfldl (%1)\n\tfsqrt\n\txorps %%xmm2, %%xmm2\n\t"
                   "sqrtsd %%xmm1, %%xmm2\n\tfstpl 16(%2)\n\tfldl 8(%0)\n\tfmull (%1)\n\tfstpl 24(%2)\n\t"
                   "fldcw %4\n\tmovapd %%xmm0, 32(%2)\n\tmovapd %%xmm1, 48(%2)\n\tmovsd %%xmm2, 40(%2)"
                   : : "r"(a), "r"(b), "r"(r), "m"(x87Up), "m"(x87Standard) : "xmm0", "xmm1", "xmm2", "memory");
}

/* MXCSR changed between the instructions of one sequence (round up, down, toward zero, then
 * the value the run gave), with an x87 rounding control of round down in the middle. */
static const uint32_t mxcsrUp = 0x5F80, mxcsrDown = 0x3F80, mxcsrZero = 0x7F80;
static const uint16_t x87Down = 0x067F;
static void chainMxcsr(const V* a, const V* b, V* r) {
  uint32_t saved;
  __asm__ volatile("stmxcsr %3\n\tmovapd (%0), %%xmm0\n\tmovapd (%1), %%xmm1\n\tmovapd %%xmm0, %%xmm2\n\t"
                   "ldmxcsr %4\n\taddsd %%xmm1, %%xmm2\n\tmovapd %%xmm0, %%xmm3\n\tldmxcsr %5\n\taddsd %%xmm1, %%xmm3\n\t"
                   "cvtsd2si %%xmm3, %%eax\n\tmovl %%eax, 48(%2)\n\tfldcw %7\n\tfldl (%0)\n\tfdivl (%1)\n\t"
                   "ldmxcsr %6\n\tdivpd %%xmm1, %%xmm0\n\tfstpl 56(%2)\n\tfldcw %8\n\tcvtpd2ps %%xmm0, %%xmm4\n\t"
                   "ldmxcsr %3\n\tmulpd %%xmm1, %%xmm1\n\tcvtsd2si %%xmm1, %%eax\n\tmovl %%eax, 52(%2)\n\t"
                   "movapd %%xmm2, (%2)\n\tmovapd %%xmm3, 16(%2)\n\tmovlps %%xmm4, 32(%2)\n\tmovhps %%xmm1, 40(%2)"
                   : : "r"(a), "r"(b), "r"(r), "m"(saved), "m"(mxcsrUp), "m"(mxcsrDown), "m"(mxcsrZero), "m"(x87Down),
                       "m"(x87Standard)
                   : "eax", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "memory");
}

/* The sign of a scalar double result flipped and cleared through masks made in registers
 * (all ones shifted, the upper half cleared by MOVQ), as compilers negate and take absolute
 * values; a NaN made of numbers counts as one of either sign, so these are safe here too. */
static void chainSigns(const V* a, const V* b, V* r) {
  __asm__ volatile("movapd (%0), %%xmm0\n\tmovapd (%1), %%xmm1\n\taddsd %%xmm1, %%xmm0\n\tpcmpeqd %%xmm2, %%xmm2\n\t"
                   "psllq $63, %%xmm2\n\tmovq %%xmm2, %%xmm2\n\tmovapd %%xmm0, %%xmm3\n\txorpd %%xmm2, %%xmm3\n\t"
                   "pcmpeqd %%xmm4, %%xmm4\n\tpsrlq $1, %%xmm4\n\tmovq %%xmm4, %%xmm4\n\tmovapd %%xmm0, %%xmm5\n\t"
                   "andpd %%xmm4, %%xmm5\n\tmulsd %%xmm1, %%xmm1\n\txorpd %%xmm2, %%xmm1\n\tandnpd %%xmm1, %%xmm2\n\t"
                   "movapd %%xmm3, (%2)\n\tmovapd %%xmm5, 16(%2)\n\tmovapd %%xmm1, 32(%2)\n\tmovapd %%xmm2, 48(%2)"
                   : : "r"(a), "r"(b), "r"(r) : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "memory");
}

/* Integers computed in general and MMX registers just before their conversion: sums,
 * differences, products and shifts that wrap around in 32 bits. */
static void chainIntegers(const V* a, const V* b, V* r) {
  (void)a;
  __asm__ volatile("movl (%0), %%eax\n\taddl 4(%0), %%eax\n\tcvtsi2sd %%eax, %%xmm0\n\tmovl 8(%0), %%ecx\n\t"
                   "subl 12(%0), %%ecx\n\tcvtsi2ss %%ecx, %%xmm1\n\timull 4(%0), %%eax\n\tcvtsi2sd %%eax, %%xmm2\n\t"
                   "shll $7, %%ecx\n\tcvtsi2ss %%ecx, %%xmm3\n\tmovq (%0), %%mm0\n\tpaddd 8(%0), %%mm0\n\t"
                   "cvtpi2pd %%mm0, %%xmm4\n\tpslld $3, %%mm0\n\tcvtpi2ps %%mm0, %%xmm5\n\temms\n\t"
                   "movsd %%xmm0, (%1)\n\tmovss %%xmm1, 8(%1)\n\tmovss %%xmm3, 12(%1)\n\tmovsd %%xmm2, 16(%1)\n\t"
                   "movapd %%xmm4, 32(%1)\n\tmovlps %%xmm5, 48(%1)"
                   : : "r"(b), "r"(r) : "eax", "ecx", "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "mm0", "memory", "cc");
}

/* The x87 control word and TOP after CVTPI2PS and CVTTPS2PI, which enter MMX state (TOP 0).
 * Not the tag word: qemu-i386 derives an MMX register's tag from its value without the
 * all-ones exponent that x86 gives a register an MMX instruction writes. Nor the rest of the
 * status word: the x87 sequences before leave exception flags and condition codes that x86
 * leaves undefined. */
static void mmxState(const V* a, const V* b, V* r) {
  __asm__ volatile("movq (%1), %%mm1\n\tmovaps (%0), %%xmm0\n\tcvtpi2ps %%mm1, %%xmm0\n\tfnstenv (%2)\n\temms\n\t"
                   "cvttps2pi %%xmm0, %%mm2\n\tfnstenv 32(%2)\n\tmovq %%mm2, 56(%2)\n\temms\n\tfldcw %3"
                   : : "r"(a), "r"(b), "r"(r), "m"(x87Standard) : "xmm0", "mm1", "mm2", "memory");
  /* Words 0-1 and 8-9 hold the two words of each image, 14-15 the converted integers. */
  for (int n = 0; n < 4; n++)
    for (int k = 0; k < 4; k++)
      if (4 * n + k < 14) r[n].w[k] &= (4 * n + k) % 8 == 0 ? 0xFFFF : (4 * n + k) % 8 == 1 ? 0x3800 : 0;
}

/* The sign mask of b; only a register form exists. */
#define SIGNS(name, text)                                                                         \
  static void name##_r(const V* a, const V* b, V* r) {                                            \
    (void)a;                                                                                      \
    __asm__ volatile("movaps %1, %%xmm1\n\t" text " %%xmm1, %0" : "=r"(r->w[0]) : "m"(*b) : "xmm1"); \
  }

#define ARITH(x) XMM(add##x, "add" #x) XMM(sub##x, "sub" #x) XMM(mul##x, "mul" #x) XMM(div##x, "div" #x) \
  XMM(min##x, "min" #x) XMM(max##x, "max" #x) XMM(sqrt##x, "sqrt" #x)
ARITH(ps) ARITH(ss) ARITH(pd) ARITH(sd)
#define LOGIC(x) XMM(and##x, "and" #x) XMM(andn##x, "andn" #x) XMM(or##x, "or" #x) XMM(xor##x, "xor" #x) \
  XMM(unpckl##x, "unpckl" #x) XMM(unpckh##x, "unpckh" #x)
LOGIC(ps) LOGIC(pd)
#define COMPARE(x) XMM(cmp##x##0, "cmp" #x " $0,") XMM(cmp##x##1, "cmp" #x " $1,") XMM(cmp##x##2, "cmp" #x " $2,") \
  XMM(cmp##x##3, "cmp" #x " $3,") XMM(cmp##x##4, "cmp" #x " $4,") XMM(cmp##x##5, "cmp" #x " $5,")       \
  XMM(cmp##x##6, "cmp" #x " $6,") XMM(cmp##x##7, "cmp" #x " $7,")
COMPARE(ps) COMPARE(ss) COMPARE(pd) COMPARE(sd)
/* Immediates above 7: the predicate is bits 0-2. */
XMM(cmpps_f9, "cmpps $0xf9,") XMM(cmpss_0c, "cmpss $0x0c,") XMM(cmppd_8d, "cmppd $0x8d,") XMM(cmpsd_1f, "cmpsd $0x1f,")
XMM(shufps1b, "shufps $0x1b,") XMM(shufpse4, "shufps $0xe4,") XMM(shufps72, "shufps $0x72,")
XMM(shufpd0, "shufpd $0,") XMM(shufpd1, "shufpd $1,") XMM(shufpd2, "shufpd $2,") XMM(shufpd3, "shufpd $3,")
FLAGS(comiss, "comiss") FLAGS(ucomiss, "ucomiss") FLAGS(comisd, "comisd") FLAGS(ucomisd, "ucomisd")
XMM(cvtps2pd, "cvtps2pd") XMM(cvtpd2ps, "cvtpd2ps") XMM(cvtss2sd, "cvtss2sd") XMM(cvtsd2ss, "cvtsd2ss")
XMM(cvtdq2ps, "cvtdq2ps") XMM(cvtps2dq, "cvtps2dq") XMM(cvttps2dq, "cvttps2dq") XMM(cvtdq2pd, "cvtdq2pd")
XMM(cvtpd2dq, "cvtpd2dq") XMM(cvttpd2dq, "cvttpd2dq")
TO_GPR(cvtss2si, "cvtss2si") TO_GPR(cvttss2si, "cvttss2si") TO_GPR(cvtsd2si, "cvtsd2si") TO_GPR(cvttsd2si, "cvttsd2si")
FROM_GPR(cvtsi2ss, "cvtsi2ss", "l") FROM_GPR(cvtsi2sd, "cvtsi2sd", "l")
FROM_MMX(cvtpi2ps, "cvtpi2ps") FROM_MMX(cvtpi2pd, "cvtpi2pd")
TO_MMX(cvtps2pi, "cvtps2pi") TO_MMX(cvttps2pi, "cvttps2pi") TO_MMX(cvtpd2pi, "cvtpd2pi") TO_MMX(cvttpd2pi, "cvttpd2pi")
SIGNS(movmskps, "movmskps") SIGNS(movmskpd, "movmskpd")
XMM(rcpps, "rcpps") XMM(rcpss, "rcpss") XMM(rsqrtps, "rsqrtps") XMM(rsqrtss, "rsqrtss")

/* Each instruction: the kinds of a, b and the result, and whether MXCSR can change its result:
 * it then runs under all eight MXCSR values (1), or under the four rounding controls with
 * flush-to-zero off (2: sequences, in which x86 would flush intermediate results), else under
 * the default one only. */
static const struct {
  const char* name;
  Run reg, mem, same;
  char a, b, out;
  int rounds;
} rows[] = {
#define ROW(name, a, b, out, rounds) {#name, name##_r, name##_m, 0, a, b, out, rounds}
/* With the form on one register as well. */
#define SAME(name, a, b, out, rounds) {#name, name##_r, name##_m, name##_s, a, b, out, rounds}
#define ARITH_ROWS(x, k) SAME(add##x, k, k, k, 1), SAME(sub##x, k, k, k, 1), SAME(mul##x, k, k, k, 1), \
  SAME(div##x, k, k, k, 1), SAME(min##x, k, k, k, 1), SAME(max##x, k, k, k, 1), SAME(sqrt##x, k, k, k, 1)
    ARITH_ROWS(ps, 'S'), ARITH_ROWS(ss, 'S'), ARITH_ROWS(pd, 'D'), ARITH_ROWS(sd, 'D'),
#define LOGIC_ROWS(x, k) SAME(and##x, k, k, k, 0), SAME(andn##x, k, k, k, 0), SAME(or##x, k, k, k, 0), \
  SAME(xor##x, k, k, k, 0), SAME(unpckl##x, k, k, k, 0), SAME(unpckh##x, k, k, k, 0)
    LOGIC_ROWS(ps, 'S'), LOGIC_ROWS(pd, 'D'),
#define COMPARE_ROWS(x, k) SAME(cmp##x##0, k, k, k, 1), SAME(cmp##x##1, k, k, k, 1), SAME(cmp##x##2, k, k, k, 1), \
  SAME(cmp##x##3, k, k, k, 1), SAME(cmp##x##4, k, k, k, 1), SAME(cmp##x##5, k, k, k, 1), SAME(cmp##x##6, k, k, k, 1), \
  SAME(cmp##x##7, k, k, k, 1)
    COMPARE_ROWS(ps, 'S'), COMPARE_ROWS(ss, 'S'), COMPARE_ROWS(pd, 'D'), COMPARE_ROWS(sd, 'D'),
    SAME(cmpps_f9, 'S', 'S', 'S', 1), SAME(cmpss_0c, 'S', 'S', 'S', 1), SAME(cmppd_8d, 'D', 'D', 'D', 1),
    SAME(cmpsd_1f, 'D', 'D', 'D', 1),
    SAME(shufps1b, 'S', 'S', 'S', 0), SAME(shufpse4, 'S', 'S', 'S', 0), SAME(shufps72, 'S', 'S', 'S', 0),
    SAME(shufpd0, 'D', 'D', 'D', 0), SAME(shufpd1, 'D', 'D', 'D', 0), SAME(shufpd2, 'D', 'D', 'D', 0),
    SAME(shufpd3, 'D', 'D', 'D', 0),
    SAME(comiss, 'S', 'S', 'F', 1), SAME(ucomiss, 'S', 'S', 'F', 1), SAME(comisd, 'D', 'D', 'F', 1),
    SAME(ucomisd, 'D', 'D', 'F', 1),
    SAME(cvtps2pd, 'D', 'S', 'D', 1), SAME(cvtpd2ps, 'S', 'D', 'S', 1), SAME(cvtss2sd, 'D', 'S', 'D', 1),
    SAME(cvtsd2ss, 'S', 'D', 'S', 1), SAME(cvtdq2ps, 'S', 'I', 'S', 1), SAME(cvtps2dq, 'I', 'S', 'I', 1),
    SAME(cvttps2dq, 'I', 'S', 'I', 1), SAME(cvtdq2pd, 'D', 'I', 'D', 1), SAME(cvtpd2dq, 'I', 'D', 'I', 1),
    SAME(cvttpd2dq, 'I', 'D', 'I', 1),
    ROW(cvtss2si, 'I', 'S', 'I', 1), ROW(cvttss2si, 'I', 'S', 'I', 1), ROW(cvtsd2si, 'I', 'D', 'I', 1),
    ROW(cvttsd2si, 'I', 'D', 'I', 1), ROW(cvtsi2ss, 'S', 'I', 'S', 1), ROW(cvtsi2sd, 'D', 'I', 'D', 1),
    ROW(cvtpi2ps, 'S', 'I', 'S', 1), ROW(cvtpi2pd, 'D', 'I', 'D', 1), ROW(cvtps2pi, 'I', 'S', 'I', 1),
    ROW(cvttps2pi, 'I', 'S', 'I', 1), ROW(cvtpd2pi, 'I', 'D', 'I', 1), ROW(cvttpd2pi, 'I', 'D', 'I', 1),
    {"movmskps", movmskps_r, 0, 0, 'S', 'S', 'I', 0}, {"movmskpd", movmskpd_r, 0, 0, 'D', 'D', 'I', 0},
    {"doubles", chainDoubles, 0, 0, 'd', 'd', 'C', 2}, {"singles", chainSingles, 0, 0, 's', 's', 'C', 2},
    {"x87", chainX87, 0, 0, 'm', 'm', 'C', 2}, {"mxcsr", chainMxcsr, 0, 0, 'm', 'm', 'C', 2},
    {"widened", chainWidened, 0, 0, 's', 's', 'C', 2}, {"mmxstate", mmxState, 0, 0, 'S', 'I', 'C', 0},
    {"integers", chainIntegers, 0, 0, 'I', 'I', 'C', 2}, {"signs", chainSigns, 0, 0, 'd', 'd', 'C', 2},
    SAME(rcpps, 'S', 'R', 'R', 2), SAME(rcpss, 'S', 'R', 'r', 2), SAME(rsqrtps, 'S', 'R', 'Q', 2),
    SAME(rsqrtss, 'S', 'R', 'q', 2),
};

/* The four rounding controls with flush-to-zero off, then on; every exception masked. */
static const uint32_t mxcsrs[] = {0x1F80, 0x3F80, 0x5F80, 0x7F80, 0x9F80, 0xBF80, 0xDF80, 0xFF80};

static V as[CASES], bs[CASES];

/* Whether the memory source has no alignment rule (a scalar or a 64-bit one): such a form
 * runs once more on an operand at an odd address. */
static int unalignedSource(const char* name) {
  static const char* const wide[] = {"cvtps2pd", "cvtdq2pd", "cvtpi2ps", "cvtpi2pd", "cvtps2pi", "cvttps2pi"};
  for (unsigned i = 0; i < COUNT(wide); i++)
    if (strcmp(name, wide[i]) == 0) return 1;
  return strstr(name, "ss") != 0 || strstr(name, "sd") != 0 || strstr(name, "si") != 0;
}
static uint8_t oddBytes[48] __attribute__((aligned(16)));

int main(int argc, char** argv) {
  const char* dump = argc == 3 && strcmp(argv[1], "dump") == 0 ? argv[2] : 0;
  for (unsigned row = 0; row < COUNT(rows); row++) {
    if (dump && strcmp(dump, rows[row].name) != 0) continue;
    seed = 0x2545F491u + row * 0x9E3779B9u;
    for (int i = 0; i < CASES; i++) {
      fill(&as[i], rows[row].a);
      fill(&bs[i], rows[row].b);
      if (rows[row].a == rows[row].b && rows[row].a != 'I') sameNanPairs(&as[i], &bs[i], rows[row].a);
    }
    for (int form = 0; form < 4; form++) {
      static const char* const forms[] = {"reg", "mem", "same", "odd"};
      Run run = form == 0 ? rows[row].reg : form == 1 ? rows[row].mem : form == 2 ? rows[row].same
                : unalignedSource(rows[row].name) ? rows[row].mem : 0;
      if (!run) continue;
      for (unsigned m = 0; m < (rows[row].rounds == 1 ? COUNT(mxcsrs) : rows[row].rounds == 2 ? 4 : 1); m++) {
        uint32_t mxcsr = mxcsrs[m], after, standard = 0x1F80, sum = 0x811C9DC5u;
        __asm__ volatile("ldmxcsr %0" : : "m"(mxcsr));
        for (int i = 0; i < CASES; i++) {
          static V r[4];
          memset(r, 0, sizeof r);
          const V* b = form == 2 ? &as[i] : &bs[i];
          memcpy(oddBytes + 5, b, sizeof *b);
          run(&as[i], form == 3 ? (const V*)(oddBytes + 5) : b, r);
          if (rows[row].out == 'F') r[0].w[0] &= 0x8D5;
          if (strchr("RrQq", rows[row].out)) {
            for (int k = 0; k < (rows[row].out == 'R' || rows[row].out == 'Q' ? 4 : 1); k++)
              r[0].w[k] = approximated(r[0].w[k], b->w[k], rows[row].out == 'Q' || rows[row].out == 'q');
            maskGeneratedNan(&r[0], 'S');
          }
          for (int n = 0; n < 4; n++) {
            maskGeneratedNan(&r[n], rows[row].out);
            if (mxcsr & 0x8000) flushDenormals(&r[n], rows[row].out);
            for (int k = 0; k < 4; k++) sum = (sum ^ r[n].w[k]) * 0x01000193u;
          }
          if (dump) {
            printf("%s %s %04x a %08x %08x %08x %08x b %08x %08x %08x %08x r", rows[row].name, forms[form],
                   (unsigned)mxcsr, as[i].w[0], as[i].w[1], as[i].w[2], as[i].w[3], b->w[0], b->w[1], b->w[2],
                   b->w[3]);
            for (int n = 0; n < (rows[row].out == 'C' ? 4 : 1); n++)
              printf(" %08x %08x %08x %08x", r[n].w[0], r[n].w[1], r[n].w[2], r[n].w[3]);
            printf("\n");
          }
        }
        __asm__ volatile("stmxcsr %0\n\tldmxcsr %1" : "=m"(after) : "m"(standard));
        printf("%-10s %s mxcsr %04x: %08x, mxcsr after %04x\n", rows[row].name, forms[form], (unsigned)mxcsr,
               (unsigned)sum, (unsigned)after & ~0x3Fu);
      }
    }
  }
  return 0;
}
