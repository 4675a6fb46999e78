/* Writes reference vectors for the software floating point, computed by the x86-64 build
 * machine's own hardware: SSE for float32 and float64, the x87 (with its control word set
 * for rounding and precision control) for floatx80, and the compiler's __float128 for
 * float128. The ppc64 unit tests read the file.
 *
 * Line format: kind rc pc operand... result flags (all hexadecimal; a floatx80 is
 * HHHH:LLLLLLLLLLLLLLLL, a float128 HHHHHHHHHHHHHHHH:LLLLLLLLLLLLLLLL). Flags are in
 * x87 status-word positions with the denormal-operand bit removed. */
#include <fenv.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Draws operands as raw bit patterns, runs each through one hardware or compiler operation under a
   chosen rounding mode, and prints operands, result and exception flags as one text line. main
   opens the output and seeds the generator, then calls the four generate functions in turn. These
   pick operands with the random* helpers and hand them to the wrappers around the inline assembly
   or __float128. The stream position in `state` and the file `out` are shared by the whole
   program, so one extra or missing draw changes the vectors that follow it. Each wrapper that
   changes a rounding or control setting puts the default back before it returns. */
typedef struct {
  uint64_t low;
  uint16_t high;
} x80;

/* `low` comes first to match the little-endian memory layout of __float128, so toQuad and fromQuad
   can copy all 16 bytes at once. Swapping the fields would exchange the halves of each operand. */
typedef struct {
  uint64_t low;
  uint64_t high;
} f128;

/* Must not be zero: the xorshift step in nextRandom maps 0 to 0, and the stream would then stay at
   0. main writes it to the first line of the output. */
static const unsigned long long seed = 0x5EEDF00D2026ULL;
/* Stays 0 until main copies the seed in, so nothing may draw before that. */
static uint64_t state;

/* A 64-bit xorshift with shifts 13, 7 and 17. From a nonzero state it runs through the nonzero
   64-bit values before repeating, and never yields 0. */
static uint64_t nextRandom(void) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

/* Uses one draw and gives 0 to n - 1; n must not be 0. The modulo bias is negligible for the small
   n used here. */
static unsigned randomBelow(unsigned n) { return (unsigned)(nextRandom() % n); }

/* Opened and closed by main; the generate functions and print helpers write to it without checking
   it for null. */
static FILE* out;

/* ---------------------------------------------------------------- operands */

/* A random significand: sometimes with many low zero bits, so that exact results and
 * ties occur. */
static uint64_t randomBits(void) {
  /* The value is drawn before the choice of case. Half of the cases leave it as it is. */
  uint64_t bits = nextRandom();
  switch (randomBelow(4)) {
    /* Clears the low k bits, k from 0 to 63: k = 8 gives a mask ending in 00, k = 0 clears
       nothing. Keeping k below 64 keeps the shift defined. */
    case 0: bits &= ~((1ULL << randomBelow(64)) - 1); break;
    /* Sets the low k bits instead, giving long runs of ones, where rounding up carries a long way. */
    case 1: bits |= (1ULL << randomBelow(64)) - 1; break;
    default: break;
  }
  return bits;
}

/* Signed zeros, the ends of the denormal and normal ranges, infinities, quiet and signalling NaNs,
   and values at conversion limits: 0x4F000000 is 2^31 and 0x5F000000 is 2^63, each with its
   negative. The random path below never makes an infinity or NaN, so they come from here. */
static const uint32_t specials32[] = {
    0x00000000, 0x80000000, 0x00000001, 0x807FFFFF, 0x00800000, 0x7F7FFFFF, 0xFF800000, 0x7F800000,
    0x7FC00000, 0xFFC00001, 0x7F800001, 0xFFA00000, 0x3F800000, 0xBF800000, 0x40000000, 0x00400000,
    0x3F7FFFFF, 0x4B000001, 0x4F000000, 0xCF000000, 0x5F000000, 0xDF000000};

/* nearExp is the biased exponent of the other operand, or negative for no hint. One call in six
   returns a table entry; otherwise, given a hint, half the values land within 3 of it, so that
   additions align and subtractions cancel. */
static uint32_t randomFloat32(int nearExp) {
  if (randomBelow(6) == 0) return specials32[randomBelow(sizeof specials32 / sizeof specials32[0])];
  uint32_t sign = (uint32_t)randomBelow(2) << 31;
  int exp;
  if (nearExp >= 0 && randomBelow(2)) {
    exp = nearExp + (int)randomBelow(7) - 3;
    /* The hint may be 0xFF when the other operand is an infinity or NaN, and the offset may go
       below 0. Clamping to 0..0xFE keeps the result finite and the exponent out of the sign bit. */
    if (exp < 0) exp = 0;
    if (exp > 0xFE) exp = 0xFE;
  } else {
    switch (randomBelow(4)) {
      /* A quarter each go to the bottom of the range (0 to 23, with 0 giving denormals) and to the
         top (0xE7 to 0xFE), where results underflow or overflow. The rest span exponents 2^-31 to
         2^32. */
      case 0: exp = (int)randomBelow(24); break;
      case 1: exp = 0xFE - (int)randomBelow(24); break;
      default: exp = 0x60 + (int)randomBelow(0x40); break;
    }
  }
  /* Only the low 23 bits of randomBits are kept, so when it has cleared 23 or more low bits the
     value is an exact power of two, or zero if exp is 0. */
  return sign | ((uint32_t)exp << 23) | ((uint32_t)randomBits() & 0x7FFFFF);
}

/* As specials32, with more values at the integer limits. 0x41DFFFFFFFFFFFFF is 2^31 - 2^-22: it
   truncates to 2147483647 but rounds to nearest out of int32 range. 0xC1E0000000100000 is -(2^31 +
   0.5): the tie goes to -2^31, which fits, while rounding down does not fit. */
static const uint64_t specials64[] = {
    0x0000000000000000ULL, 0x8000000000000000ULL, 0x0000000000000001ULL, 0x800FFFFFFFFFFFFFULL,
    0x0010000000000000ULL, 0x7FEFFFFFFFFFFFFFULL, 0xFFF0000000000000ULL, 0x7FF0000000000000ULL,
    0x7FF8000000000000ULL, 0xFFF8000000000001ULL, 0x7FF0000000000001ULL, 0xFFF4000000000000ULL,
    0x3FF0000000000000ULL, 0xBFF0000000000000ULL, 0x4000000000000000ULL, 0x0008000000000000ULL,
    0x3FEFFFFFFFFFFFFFULL, 0x4340000000000001ULL, 0x41E0000000000000ULL, 0xC1E0000000000000ULL,
    0x43E0000000000000ULL, 0xC3E0000000000000ULL, 0x41DFFFFFFFFFFFFFULL, 0xC1E0000000100000ULL};

/* The float64 form of randomFloat32, with the same odds and the same meaning of nearExp. */
static uint64_t randomFloat64(int nearExp) {
  if (randomBelow(6) == 0) return specials64[randomBelow(sizeof specials64 / sizeof specials64[0])];
  uint64_t sign = (uint64_t)randomBelow(2) << 63;
  int exp;
  if (nearExp >= 0 && randomBelow(2)) {
    exp = nearExp + (int)randomBelow(7) - 3;
    /* Exponent 0x7FF would make an infinity or NaN, so the hinted path stops at 0x7FE. */
    if (exp < 0) exp = 0;
    if (exp > 0x7FE) exp = 0x7FE;
  } else {
    switch (randomBelow(4)) {
      /* Spans of 53, the significand width, at both ends of the range; the default covers
         exponents 2^-63 to 2^64, enough to pass the int64 limits. */
      case 0: exp = (int)randomBelow(53); break;
      case 1: exp = 0x7FE - (int)randomBelow(53); break;
      default: exp = 0x3C0 + (int)randomBelow(0x80); break;
    }
  }
  return sign | ((uint64_t)exp << 52) | (randomBits() & 0x000FFFFFFFFFFFFFULL);
}

/* Each entry is {low, high}: significand first, then sign and exponent. Near the integer limits,
   {0xFFFFFFFFFFFFFFFF, 0x403D} is 2^63 - 0.5, which rounds to nearest out of int64 range but
   truncates to the largest int64. */
static const x80 specialsx80[] = {
    {0, 0x0000},
    {0, 0x8000},
    {1, 0x0000},
    {0x7FFFFFFFFFFFFFFFULL, 0x8000},
    {0x8000000000000000ULL, 0x0001},
    {0xFFFFFFFFFFFFFFFFULL, 0x7FFE},
    {0x8000000000000000ULL, 0xFFFF},
    {0x8000000000000000ULL, 0x7FFF},
    {0xC000000000000000ULL, 0x7FFF},
    {0xC000000000000001ULL, 0xFFFF},
    {0x8000000000000001ULL, 0x7FFF},
    {0xA000000000000000ULL, 0xFFFF},
    {0x8000000000000000ULL, 0x3FFF},
    {0x8000000000000000ULL, 0xBFFF},
    {0x8000000000000000ULL, 0x4000},
    {0xC000000000000000ULL, 0x3FFF},
    {0x8000000000000000ULL, 0x401E},
    {0x8000000000000000ULL, 0xC01E},
    {0x8000000000000000ULL, 0x403E},
    {0x8000000000000000ULL, 0xC03E},
    {0xFFFFFFFFFFFFFFFFULL, 0x403D},
    {0x8000000000000000ULL, 0x403F},
};

/* As randomFloat32, but the integer bit of the significand is stored explicitly and has to agree
   with the exponent. The sign is drawn last. */
static x80 randomFloatx80(int nearExp) {
  if (randomBelow(6) == 0) return specialsx80[randomBelow(sizeof specialsx80 / sizeof specialsx80[0])];
  x80 value;
  int exp;
  if (nearExp >= 0 && randomBelow(2)) {
    exp = nearExp + (int)randomBelow(7) - 3;
    if (exp < 0) exp = 0;
    if (exp > 0x7FFE) exp = 0x7FFE;
  } else {
    switch (randomBelow(5)) {
      case 0: exp = (int)randomBelow(66); break;
      case 1: exp = 0x7FFE - (int)randomBelow(66); break;
      /* Exponents 2^0 to 2^69, where values have both integer and fraction bits or just pass the
         int64 limit. */
      case 2: exp = 0x3FFF + (int)randomBelow(70); break;
      default: exp = 0x3F00 + (int)randomBelow(0x200); break;
    }
  }
  value.low = randomBits();
  /* Exponent 0 takes a clear integer bit, a denormal or zero; other exponents take a set one. A
     nonzero exponent with the bit clear is an encoding the x87 rejects as an invalid operand. */
  if (exp == 0) value.low &= 0x7FFFFFFFFFFFFFFFULL;
  else value.low |= 0x8000000000000000ULL;
  value.high = (uint16_t)(exp | (randomBelow(2) << 15));
  return value;
}

/* Three cases in twelve give an infinity, a zero or smallest denormal, and a quiet NaN with
   payload 1; the other nine are random finite values. Signalling NaNs are not produced. */
static f128 randomFloat128(int nearExp) {
  f128 value;
  int exp;
  switch (randomBelow(12)) {
    case 0: value.high = 0x7FFF000000000000ULL; value.low = 0; break;
    case 1: value.high = 0; value.low = randomBelow(2); break;
    case 2: value.high = 0x7FFF800000000000ULL; value.low = 1; break;
    default:
      if (nearExp >= 0 && randomBelow(2)) {
        exp = nearExp + (int)randomBelow(7) - 3;
        if (exp < 0) exp = 0;
        if (exp > 0x7FFE) exp = 0x7FFE;
      } else {
        switch (randomBelow(4)) {
          /* Exponents 0 to 113 and their mirror at the top, 113 being the significand width with
             its implied bit. The default covers 2^-255 to 2^256. */
          case 0: exp = (int)randomBelow(114); break;
          case 1: exp = 0x7FFE - (int)randomBelow(114); break;
          default: exp = 0x3F00 + (int)randomBelow(0x200); break;
        }
      }
      value.high = ((uint64_t)exp << 48) | (randomBits() & 0x0000FFFFFFFFFFFFULL);
      value.low = randomBits();
      break;
  }
  /* The branches above leave bit 63 clear, so this OR alone decides the sign, for the special
     values too. */
  value.high |= (uint64_t)randomBelow(2) << 63;
  return value;
}

/* These four return the biased exponent without the sign, in the form the nearExp parameters take.
   An infinity or NaN gives the maximum, which the random functions clamp. */
static int float32Exp(uint32_t a) { return (a >> 23) & 0xFF; }
static int float64Exp(uint64_t a) { return (a >> 52) & 0x7FF; }
static int x80Exp(x80 a) { return a.high & 0x7FFF; }
static int f128Exp(f128 a) { return (int)((a.high >> 48) & 0x7FFF); }

/* -------------------------------------------------------------------- SSE */

enum { opAdd, opSub, opMul, opDiv, opSqrt };
/* Indexed by the op enum and printed in the vector kind, so the order must follow the enum. */
static const char* const opNames[] = {"add", "sub", "mul", "div", "sqrt"};

/* 0x1F80 masks the six SSE exceptions and leaves the sticky flags clear; rc goes to bits 13 and 14
   as 0 nearest, 1 down, 2 up, 3 toward zero. For example rc = 3 gives 0x7F80. */
static unsigned mxcsrFor(int rc) { return 0x1F80u | ((unsigned)rc << 13); }

/* Each case sets MXCSR, computes, saves MXCSR and restores the default inside one assembly block,
   so the compiler cannot move other floating point code between the steps. Loading `control` also
   clears old flags, so `status` holds only those of this operation. The mask 0x3D drops bit 1, the
   denormal flag: 1/3 reports 0x20 (inexact) and 1/0 reports 0x04. */
static uint32_t sse32(int op, uint32_t a, uint32_t b, int rc, unsigned* flags) {
  unsigned control = mxcsrFor(rc), status = 0, standard = 0x1F80;
  uint32_t result;
  switch (op) {
    case opAdd:
      __asm__ volatile("ldmxcsr %[c]\n\tmovd %[a], %%xmm0\n\tmovd %[b], %%xmm1\n\taddss %%xmm1, %%xmm0\n\t"
                       "movd %%xmm0, %[r]\n\tstmxcsr %[s]\n\tldmxcsr %[d]"
                       : [r] "=r"(result), [s] "=m"(status)
                       : [a] "r"(a), [b] "r"(b), [c] "m"(control), [d] "m"(standard)
                       : "xmm0", "xmm1");
      break;
    case opSub:
      __asm__ volatile("ldmxcsr %[c]\n\tmovd %[a], %%xmm0\n\tmovd %[b], %%xmm1\n\tsubss %%xmm1, %%xmm0\n\t"
                       "movd %%xmm0, %[r]\n\tstmxcsr %[s]\n\tldmxcsr %[d]"
                       : [r] "=r"(result), [s] "=m"(status)
                       : [a] "r"(a), [b] "r"(b), [c] "m"(control), [d] "m"(standard)
                       : "xmm0", "xmm1");
      break;
    case opMul:
      __asm__ volatile("ldmxcsr %[c]\n\tmovd %[a], %%xmm0\n\tmovd %[b], %%xmm1\n\tmulss %%xmm1, %%xmm0\n\t"
                       "movd %%xmm0, %[r]\n\tstmxcsr %[s]\n\tldmxcsr %[d]"
                       : [r] "=r"(result), [s] "=m"(status)
                       : [a] "r"(a), [b] "r"(b), [c] "m"(control), [d] "m"(standard)
                       : "xmm0", "xmm1");
      break;
    case opDiv:
      __asm__ volatile("ldmxcsr %[c]\n\tmovd %[a], %%xmm0\n\tmovd %[b], %%xmm1\n\tdivss %%xmm1, %%xmm0\n\t"
                       "movd %%xmm0, %[r]\n\tstmxcsr %[s]\n\tldmxcsr %[d]"
                       : [r] "=r"(result), [s] "=m"(status)
                       : [a] "r"(a), [b] "r"(b), [c] "m"(control), [d] "m"(standard)
                       : "xmm0", "xmm1");
      break;
    /* Square root takes only `a`; `b` is ignored. */
    default:
      __asm__ volatile("ldmxcsr %[c]\n\tmovd %[a], %%xmm1\n\tsqrtss %%xmm1, %%xmm0\n\t"
                       "movd %%xmm0, %[r]\n\tstmxcsr %[s]\n\tldmxcsr %[d]"
                       : [r] "=r"(result), [s] "=m"(status)
                       : [a] "r"(a), [c] "m"(control), [d] "m"(standard)
                       : "xmm0", "xmm1");
      break;
  }
  *flags = status & 0x3D;
  return result;
}

/* The float64 twin of sse32: the same sequence and flag mask, with movq and the scalar double
   instructions. */
static uint64_t sse64(int op, uint64_t a, uint64_t b, int rc, unsigned* flags) {
  unsigned control = mxcsrFor(rc), status = 0, standard = 0x1F80;
  uint64_t result;
  switch (op) {
    case opAdd:
      __asm__ volatile("ldmxcsr %[c]\n\tmovq %[a], %%xmm0\n\tmovq %[b], %%xmm1\n\taddsd %%xmm1, %%xmm0\n\t"
                       "movq %%xmm0, %[r]\n\tstmxcsr %[s]\n\tldmxcsr %[d]"
                       : [r] "=r"(result), [s] "=m"(status)
                       : [a] "r"(a), [b] "r"(b), [c] "m"(control), [d] "m"(standard)
                       : "xmm0", "xmm1");
      break;
    case opSub:
      __asm__ volatile("ldmxcsr %[c]\n\tmovq %[a], %%xmm0\n\tmovq %[b], %%xmm1\n\tsubsd %%xmm1, %%xmm0\n\t"
                       "movq %%xmm0, %[r]\n\tstmxcsr %[s]\n\tldmxcsr %[d]"
                       : [r] "=r"(result), [s] "=m"(status)
                       : [a] "r"(a), [b] "r"(b), [c] "m"(control), [d] "m"(standard)
                       : "xmm0", "xmm1");
      break;
    case opMul:
      __asm__ volatile("ldmxcsr %[c]\n\tmovq %[a], %%xmm0\n\tmovq %[b], %%xmm1\n\tmulsd %%xmm1, %%xmm0\n\t"
                       "movq %%xmm0, %[r]\n\tstmxcsr %[s]\n\tldmxcsr %[d]"
                       : [r] "=r"(result), [s] "=m"(status)
                       : [a] "r"(a), [b] "r"(b), [c] "m"(control), [d] "m"(standard)
                       : "xmm0", "xmm1");
      break;
    case opDiv:
      __asm__ volatile("ldmxcsr %[c]\n\tmovq %[a], %%xmm0\n\tmovq %[b], %%xmm1\n\tdivsd %%xmm1, %%xmm0\n\t"
                       "movq %%xmm0, %[r]\n\tstmxcsr %[s]\n\tldmxcsr %[d]"
                       : [r] "=r"(result), [s] "=m"(status)
                       : [a] "r"(a), [b] "r"(b), [c] "m"(control), [d] "m"(standard)
                       : "xmm0", "xmm1");
      break;
    default:
      __asm__ volatile("ldmxcsr %[c]\n\tmovq %[a], %%xmm1\n\tsqrtsd %%xmm1, %%xmm0\n\t"
                       "movq %%xmm0, %[r]\n\tstmxcsr %[s]\n\tldmxcsr %[d]"
                       : [r] "=r"(result), [s] "=m"(status)
                       : [a] "r"(a), [c] "m"(control), [d] "m"(standard)
                       : "xmm0", "xmm1");
      break;
  }
  *flags = status & 0x3D;
  return result;
}

/* SSE conversions: 0 f32->f64, 1 f64->f32, 2 f64->i32, 3 f64->i32 truncating,
 * 4 f64->i64, 5 f64->i64 truncating, 6 i64->f64, 7 i32->f32, 8 f32->i32, 9 f32->i64 */
static uint64_t sseConvert(int kind, uint64_t a, int rc, unsigned* flags) {
  /* 32-bit results go through result32 and are zero-extended, so an int32 of -1 is returned as
     00000000FFFFFFFF. An integer conversion that does not fit, or of a NaN, returns the top bit
     alone (0x80000000 for 32 bits) with the invalid flag. */
  unsigned control = mxcsrFor(rc), status = 0, standard = 0x1F80;
  uint64_t result = 0;
  uint32_t result32 = 0;
  switch (kind) {
    /* %k[a] names the low 32 bits of the register holding `a`, where the callers put a float32 or
       int32. */
    case 0:
      __asm__ volatile("ldmxcsr %[c]\n\tmovd %k[a], %%xmm1\n\tcvtss2sd %%xmm1, %%xmm0\n\tmovq %%xmm0, %[r]\n\t"
                       "stmxcsr %[s]\n\tldmxcsr %[d]"
                       : [r] "=r"(result), [s] "=m"(status)
                       : [a] "r"(a), [c] "m"(control), [d] "m"(standard)
                       : "xmm0", "xmm1");
      break;
    case 1:
      __asm__ volatile("ldmxcsr %[c]\n\tmovq %[a], %%xmm1\n\tcvtsd2ss %%xmm1, %%xmm0\n\tmovd %%xmm0, %[r]\n\t"
                       "stmxcsr %[s]\n\tldmxcsr %[d]"
                       : [r] "=r"(result32), [s] "=m"(status)
                       : [a] "r"(a), [c] "m"(control), [d] "m"(standard)
                       : "xmm0", "xmm1");
      result = result32;
      break;
    case 2:
      __asm__ volatile("ldmxcsr %[c]\n\tmovq %[a], %%xmm1\n\tcvtsd2si %%xmm1, %[r]\n\t"
                       "stmxcsr %[s]\n\tldmxcsr %[d]"
                       : [r] "=r"(result32), [s] "=m"(status)
                       : [a] "r"(a), [c] "m"(control), [d] "m"(standard)
                       : "xmm1");
      result = result32;
      break;
    /* The truncating form ignores rc: 2.7 gives 2 in every mode, while case 2 gives 3 when
       rounding to nearest or up. */
    case 3:
      __asm__ volatile("ldmxcsr %[c]\n\tmovq %[a], %%xmm1\n\tcvttsd2si %%xmm1, %[r]\n\t"
                       "stmxcsr %[s]\n\tldmxcsr %[d]"
                       : [r] "=r"(result32), [s] "=m"(status)
                       : [a] "r"(a), [c] "m"(control), [d] "m"(standard)
                       : "xmm1");
      result = result32;
      break;
    /* The same mnemonic as case 2; the 64-bit output register makes the assembler choose the int64
       form. Changing the type of the output would change the conversion. */
    case 4:
      __asm__ volatile("ldmxcsr %[c]\n\tmovq %[a], %%xmm1\n\tcvtsd2si %%xmm1, %[r]\n\t"
                       "stmxcsr %[s]\n\tldmxcsr %[d]"
                       : [r] "=r"(result), [s] "=m"(status)
                       : [a] "r"(a), [c] "m"(control), [d] "m"(standard)
                       : "xmm1");
      break;
    case 5:
      __asm__ volatile("ldmxcsr %[c]\n\tmovq %[a], %%xmm1\n\tcvttsd2si %%xmm1, %[r]\n\t"
                       "stmxcsr %[s]\n\tldmxcsr %[d]"
                       : [r] "=r"(result), [s] "=m"(status)
                       : [a] "r"(a), [c] "m"(control), [d] "m"(standard)
                       : "xmm1");
      break;
    /* The q suffix reads all 64 bits as a signed integer. A double has 53 significand bits, so
       large values are rounded by rc and raise inexact. */
    case 6:
      __asm__ volatile("ldmxcsr %[c]\n\tcvtsi2sdq %[a], %%xmm0\n\tmovq %%xmm0, %[r]\n\t"
                       "stmxcsr %[s]\n\tldmxcsr %[d]"
                       : [r] "=r"(result), [s] "=m"(status)
                       : [a] "r"(a), [c] "m"(control), [d] "m"(standard)
                       : "xmm0");
      break;
    case 7:
      __asm__ volatile("ldmxcsr %[c]\n\tcvtsi2ssl %k[a], %%xmm0\n\tmovd %%xmm0, %[r]\n\t"
                       "stmxcsr %[s]\n\tldmxcsr %[d]"
                       : [r] "=r"(result32), [s] "=m"(status)
                       : [a] "r"(a), [c] "m"(control), [d] "m"(standard)
                       : "xmm0");
      result = result32;
      break;
    case 8:
      __asm__ volatile("ldmxcsr %[c]\n\tmovd %k[a], %%xmm1\n\tcvtss2si %%xmm1, %[r]\n\t"
                       "stmxcsr %[s]\n\tldmxcsr %[d]"
                       : [r] "=r"(result32), [s] "=m"(status)
                       : [a] "r"(a), [c] "m"(control), [d] "m"(standard)
                       : "xmm1");
      result = result32;
      break;
    /* Reached for kind 9; as in case 4, the 64-bit `result` selects the int64 form of the
       instruction used in case 8. */
    default:
      __asm__ volatile("ldmxcsr %[c]\n\tmovd %k[a], %%xmm1\n\tcvtss2si %%xmm1, %[r]\n\t"
                       "stmxcsr %[s]\n\tldmxcsr %[d]"
                       : [r] "=r"(result), [s] "=m"(status)
                       : [a] "r"(a), [c] "m"(control), [d] "m"(standard)
                       : "xmm1");
      break;
  }
  *flags = status & 0x3D;
  return result;
}

/* -------------------------------------------------------------------- x87 */

static unsigned short controlWord(int rc, int pc) { return (unsigned short)(0x007F | (pc << 8) | (rc << 10)); }
/* Exceptions masked, 64-bit precision, round to nearest: the value controlWord(0, 3) also gives.
   The wrappers reload it last, so that later long double code runs at full precision. */
static const unsigned short standardControl = 0x037F;

/* Copies the 8 significand bytes and the 2 sign and exponent bytes without any conversion, so NaN
   payloads and signalling NaNs survive. The initial 0 settles the padding bytes, which are not
   copied. */
static long double toLongDouble(x80 a) {
  long double value = 0;
  memcpy(&value, &a.low, 8);
  memcpy((char*)&value + 8, &a.high, 2);
  return value;
}

/* The reverse of toLongDouble: takes the 10 meaningful bytes and leaves out the padding. */
static x80 fromLongDouble(long double value) {
  x80 a;
  memcpy(&a.low, &value, 8);
  memcpy(&a.high, (char*)&value + 8, 2);
  return a;
}

/* Loads b, then a, so that ST(0) = a and ST(1) = b and the subtraction and division come out as a
   - b and a / b. FNCLEX is needed because x87 flags are sticky and FLDCW does not clear them. The
   80-bit load and store do not round. Both registers are popped again, as the compiler is not told
   that the block uses the x87 stack. */
static x80 x87Arithmetic(int op, x80 a, x80 b, int rc, int pc, unsigned* flags) {
  long double la = toLongDouble(a), lb = toLongDouble(b), lr = 0;
  unsigned short cw = controlWord(rc, pc), sw = 0;
  switch (op) {
    case opAdd:
      __asm__ volatile("fldcw %[cw]\n\tfnclex\n\tfldt %[b]\n\tfldt %[a]\n\tfadd %%st(1), %%st\n\tfnstsw %[sw]\n\t"
                       "fstpt %[r]\n\tfstp %%st(0)\n\tfldcw %[std]"
                       : [r] "=m"(lr), [sw] "=m"(sw)
                       : [a] "m"(la), [b] "m"(lb), [cw] "m"(cw), [std] "m"(standardControl));
      break;
    case opSub:
      __asm__ volatile("fldcw %[cw]\n\tfnclex\n\tfldt %[b]\n\tfldt %[a]\n\tfsub %%st(1), %%st\n\tfnstsw %[sw]\n\t"
                       "fstpt %[r]\n\tfstp %%st(0)\n\tfldcw %[std]"
                       : [r] "=m"(lr), [sw] "=m"(sw)
                       : [a] "m"(la), [b] "m"(lb), [cw] "m"(cw), [std] "m"(standardControl));
      break;
    case opMul:
      __asm__ volatile("fldcw %[cw]\n\tfnclex\n\tfldt %[b]\n\tfldt %[a]\n\tfmul %%st(1), %%st\n\tfnstsw %[sw]\n\t"
                       "fstpt %[r]\n\tfstp %%st(0)\n\tfldcw %[std]"
                       : [r] "=m"(lr), [sw] "=m"(sw)
                       : [a] "m"(la), [b] "m"(lb), [cw] "m"(cw), [std] "m"(standardControl));
      break;
    case opDiv:
      __asm__ volatile("fldcw %[cw]\n\tfnclex\n\tfldt %[b]\n\tfldt %[a]\n\tfdiv %%st(1), %%st\n\tfnstsw %[sw]\n\t"
                       "fstpt %[r]\n\tfstp %%st(0)\n\tfldcw %[std]"
                       : [r] "=m"(lr), [sw] "=m"(sw)
                       : [a] "m"(la), [b] "m"(lb), [cw] "m"(cw), [std] "m"(standardControl));
      break;
    /* One operand is loaded here, so one pop empties the stack; the extra FSTP of the other cases
       would underflow it. */
    default:
      __asm__ volatile("fldcw %[cw]\n\tfnclex\n\tfldt %[a]\n\tfsqrt\n\tfnstsw %[sw]\n\t"
                       "fstpt %[r]\n\tfldcw %[std]"
                       : [r] "=m"(lr), [sw] "=m"(sw)
                       : [a] "m"(la), [cw] "m"(cw), [std] "m"(standardControl));
      break;
  }
  *flags = sw & 0x3D;
  return fromLongDouble(lr);
}

/* FPREM1 repeated until C2 is clear: the IEEE remainder. */
static x80 x87Remainder(x80 a, x80 b, unsigned* flags) {
  /* One FPREM1 lowers the exponent difference by at most 63, so operands far apart take many
     passes; 0x400 tests C2 in the status word. The remainder is exact, so rc does not matter.
     FNCLEX runs once, before the loop, so the flags collect over the passes. */
  long double la = toLongDouble(a), lb = toLongDouble(b), lr = 0;
  unsigned short cw = controlWord(0, 3), sw = 0;
  __asm__ volatile("fldcw %[cw]\n\tfnclex\n\tfldt %[b]\n\tfldt %[a]\n"
                   "1:\n\tfprem1\n\tfnstsw %%ax\n\ttestw $0x400, %%ax\n\tjnz 1b\n\t"
                   "fnstsw %[sw]\n\tfstpt %[r]\n\tfstp %%st(0)\n\tfldcw %[std]"
                   : [r] "=m"(lr), [sw] "=m"(sw)
                   : [a] "m"(la), [b] "m"(lb), [cw] "m"(cw), [std] "m"(standardControl)
                   : "ax");
  *flags = sw & 0x3D;
  return fromLongDouble(lr);
}

static x80 x87RoundToInteger(x80 a, int rc, unsigned* flags) {
  /* The result stays a floatx80, so nothing overflows; a changed value raises inexact. For 2.5, rc
     0 gives 2 (the tie goes to even) and rc 2 gives 3. */
  long double la = toLongDouble(a), lr = 0;
  unsigned short cw = controlWord(rc, 3), sw = 0;
  __asm__ volatile("fldcw %[cw]\n\tfnclex\n\tfldt %[a]\n\tfrndint\n\tfnstsw %[sw]\n\tfstpt %[r]\n\tfldcw %[std]"
                   : [r] "=m"(lr), [sw] "=m"(sw)
                   : [a] "m"(la), [cw] "m"(cw), [std] "m"(standardControl));
  *flags = sw & 0x3D;
  return fromLongDouble(lr);
}

/* Stores of a floatx80: 0 FISTP m32, 1 FISTP m64, 2 FSTP m32real, 3 FSTP m64real. */
static uint64_t x87Store(int kind, x80 a, int rc, unsigned* flags) {
  /* Here the store itself rounds and raises the flags, so FNSTSW comes after it, unlike in
     x87Arithmetic where it comes before. */
  long double la = toLongDouble(a);
  unsigned short cw = controlWord(rc, 3), sw = 0;
  uint32_t word = 0;
  uint64_t doubleWord = 0;
  switch (kind) {
    case 0:
      __asm__ volatile("fldcw %[cw]\n\tfnclex\n\tfldt %[a]\n\tfistpl %[r]\n\tfnstsw %[sw]\n\tfldcw %[std]"
                       : [r] "=m"(word), [sw] "=m"(sw)
                       : [a] "m"(la), [cw] "m"(cw), [std] "m"(standardControl));
      /* Zero-extends the stored word, so an int32 of -1 becomes 00000000FFFFFFFF. A value out of
         range is stored as 0x80000000 with the invalid flag. */
      doubleWord = word;
      break;
    case 1:
      __asm__ volatile("fldcw %[cw]\n\tfnclex\n\tfldt %[a]\n\tfistpll %[r]\n\tfnstsw %[sw]\n\tfldcw %[std]"
                       : [r] "=m"(doubleWord), [sw] "=m"(sw)
                       : [a] "m"(la), [cw] "m"(cw), [std] "m"(standardControl));
      break;
    case 2:
      __asm__ volatile("fldcw %[cw]\n\tfnclex\n\tfldt %[a]\n\tfstps %[r]\n\tfnstsw %[sw]\n\tfldcw %[std]"
                       : [r] "=m"(word), [sw] "=m"(sw)
                       : [a] "m"(la), [cw] "m"(cw), [std] "m"(standardControl));
      doubleWord = word;
      break;
    default:
      __asm__ volatile("fldcw %[cw]\n\tfnclex\n\tfldt %[a]\n\tfstpl %[r]\n\tfnstsw %[sw]\n\tfldcw %[std]"
                       : [r] "=m"(doubleWord), [sw] "=m"(sw)
                       : [a] "m"(la), [cw] "m"(cw), [std] "m"(standardControl));
      break;
  }
  *flags = sw & 0x3D;
  return doubleWord;
}

/* Loads into a floatx80: 0 FLD m32real, 1 FLD m64real, 2 FILD m32, 3 FILD m64. */
static x80 x87Load(int kind, uint64_t a, unsigned* flags) {
  /* Each of these formats fits in a floatx80 exactly, so there is no rc parameter. With the
     denormal flag masked off, what remains to report is the invalid flag from loading a signalling
     NaN. */
  long double lr = 0;
  unsigned short cw = controlWord(0, 3), sw = 0;
  uint32_t word = (uint32_t)a;
  switch (kind) {
    case 0:
      __asm__ volatile("fldcw %[cw]\n\tfnclex\n\tflds %[a]\n\tfnstsw %[sw]\n\tfstpt %[r]\n\tfldcw %[std]"
                       : [r] "=m"(lr), [sw] "=m"(sw)
                       : [a] "m"(word), [cw] "m"(cw), [std] "m"(standardControl));
      break;
    case 1:
      __asm__ volatile("fldcw %[cw]\n\tfnclex\n\tfldl %[a]\n\tfnstsw %[sw]\n\tfstpt %[r]\n\tfldcw %[std]"
                       : [r] "=m"(lr), [sw] "=m"(sw)
                       : [a] "m"(a), [cw] "m"(cw), [std] "m"(standardControl));
      break;
    /* FILD reads the memory word as signed, so 0xFFFFFFFF loads as -1. */
    case 2:
      __asm__ volatile("fldcw %[cw]\n\tfnclex\n\tfildl %[a]\n\tfnstsw %[sw]\n\tfstpt %[r]\n\tfldcw %[std]"
                       : [r] "=m"(lr), [sw] "=m"(sw)
                       : [a] "m"(word), [cw] "m"(cw), [std] "m"(standardControl));
      break;
    default:
      __asm__ volatile("fldcw %[cw]\n\tfnclex\n\tfildll %[a]\n\tfnstsw %[sw]\n\tfstpt %[r]\n\tfldcw %[std]"
                       : [r] "=m"(lr), [sw] "=m"(sw)
                       : [a] "m"(a), [cw] "m"(cw), [std] "m"(standardControl));
      break;
  }
  *flags = sw & 0x3D;
  return fromLongDouble(lr);
}

/* FCOMI (signalling) or FUCOMI (quiet); the result holds CF (1), PF (4) and ZF (0x40). */
static unsigned x87Compare(int quiet, x80 a, x80 b, unsigned* flags) {
  /* FCOMI raises invalid for any NaN operand, FUCOMI only for a signalling one; both set the same
     CPU flags. b is loaded first, so the comparison reads as a against b. */
  long double la = toLongDouble(a), lb = toLongDouble(b);
  unsigned short cw = controlWord(0, 3), sw = 0;
  unsigned char cf = 0, pf = 0, zf = 0;
  if (quiet) {
    __asm__ volatile("fldcw %[cw]\n\tfnclex\n\tfldt %[b]\n\tfldt %[a]\n\tfucomi %%st(1), %%st\n\t"
                     "setc %[cf]\n\tsetp %[pf]\n\tsetz %[zf]\n\tfnstsw %[sw]\n\tfstp %%st(0)\n\tfstp %%st(0)\n\t"
                     "fldcw %[std]"
                     : [cf] "=q"(cf), [pf] "=q"(pf), [zf] "=q"(zf), [sw] "=m"(sw)
                     : [a] "m"(la), [b] "m"(lb), [cw] "m"(cw), [std] "m"(standardControl)
                     : "cc");
  } else {
    __asm__ volatile("fldcw %[cw]\n\tfnclex\n\tfldt %[b]\n\tfldt %[a]\n\tfcomi %%st(1), %%st\n\t"
                     "setc %[cf]\n\tsetp %[pf]\n\tsetz %[zf]\n\tfnstsw %[sw]\n\tfstp %%st(0)\n\tfstp %%st(0)\n\t"
                     "fldcw %[std]"
                     : [cf] "=q"(cf), [pf] "=q"(pf), [zf] "=q"(zf), [sw] "=m"(sw)
                     : [a] "m"(la), [b] "m"(lb), [cw] "m"(cw), [std] "m"(standardControl)
                     : "cc");
  }
  *flags = sw & 0x3D;
  /* Puts the bits where the CPU flags register has them: 00 for a > b, 01 for a < b, 40 for equal
     and 45 for unordered, when all three are set. */
  return (unsigned)cf | ((unsigned)pf << 2) | ((unsigned)zf << 6);
}

/* ---------------------------------------------------------------- float128 */

static const int feModes[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};

/* A byte copy, so no conversion can raise a flag or alter a NaN. */
static __float128 toQuad(f128 a) {
  __float128 value;
  memcpy(&value, &a, 16);
  return value;
}

static f128 fromQuad(__float128 value) {
  f128 a;
  memcpy(&a, &value, 16);
  return a;
}

/* On x86 the fenv.h exception bits have the same positions as in the status words, so the same
   0x3D mask applies. It reads without clearing; callers clear beforehand. */
static unsigned takeFlags(void) {
  return (unsigned)fetestexcept(FE_ALL_EXCEPT) & 0x3D;
}

/* The volatile operands and result keep the compiler from folding the arithmetic or moving it away
   from the rounding and flag calls around it. feModes follows the hardware encoding of rc, so rc
   means the same here as in the assembly wrappers. Any op past opMul divides; generateQuad stops
   at opDiv. */
static f128 quadArithmetic(int op, f128 a, f128 b, int rc, unsigned* flags) {
  volatile __float128 x = toQuad(a), y = toQuad(b);
  volatile __float128 r;
  fesetround(feModes[rc]);
  feclearexcept(FE_ALL_EXCEPT);
  switch (op) {
    case opAdd: r = x + y; break;
    case opSub: r = x - y; break;
    case opMul: r = x * y; break;
    default: r = x / y; break;
  }
  *flags = takeFlags();
  fesetround(FE_TONEAREST);
  return fromQuad((__float128)r);
}

/* ------------------------------------------------------------------ output */

static void printX80(x80 a) { fprintf(out, " %04X:%016llX", a.high, (unsigned long long)a.low); }
/* Prints high before low, the reverse of the order in memory, so the text reads as one number. */
static void printF128(f128 a) {
  fprintf(out, " %016llX:%016llX", (unsigned long long)a.high, (unsigned long long)a.low);
}

/* Writes 160 vectors for each operation and width, then 80 for each conversion. rc is i & 3, so
   the four rounding modes get equal shares. SSE has no precision control; the pc column is a
   constant 3. */
static void generateSse(void) {
  for (int op = opAdd; op <= opSqrt; ++op) {
    for (int i = 0; i < 160; ++i) {
      const int rc = i & 3;
      unsigned flags;
      uint32_t a = randomFloat32(-1);
      /* b is drawn even for a square root, which ignores it, so dropping the draw would change the
         vectors after it. For other operations it is drawn near the exponent of a. */
      uint32_t b = randomFloat32(op == opSqrt ? -1 : float32Exp(a));
      uint32_t r = sse32(op, a, b, rc, &flags);
      if (op == opSqrt) fprintf(out, "f32.sqrt %d 3 %08X %08X %02X\n", rc, a, r, flags);
      else fprintf(out, "f32.%s %d 3 %08X %08X %08X %02X\n", opNames[op], rc, a, b, r, flags);
    }
    for (int i = 0; i < 160; ++i) {
      const int rc = i & 3;
      unsigned flags;
      uint64_t a = randomFloat64(-1);
      uint64_t b = randomFloat64(op == opSqrt ? -1 : float64Exp(a));
      uint64_t r = sse64(op, a, b, rc, &flags);
      if (op == opSqrt) {
        fprintf(out, "f64.sqrt %d 3 %016llX %016llX %02X\n", rc, (unsigned long long)a, (unsigned long long)r,
                flags);
      } else {
        fprintf(out, "f64.%s %d 3 %016llX %016llX %016llX %02X\n", opNames[op], rc, (unsigned long long)a,
                (unsigned long long)b, (unsigned long long)r, flags);
      }
    }
  }
  /* Indexed by the `kind` of sseConvert, so the order must match its cases; the loop bound of 10
     must follow too. */
  static const char* const convertNames[] = {"f32.to_f64", "f64.to_f32", "f64.to_i32", "f64.to_i32_rz",
                                             "f64.to_i64", "f64.to_i64_rz", "i64.to_f64", "i32.to_f32",
                                             "f32.to_i32", "f32.to_i64"};
  for (int kind = 0; kind < 10; ++kind) {
    for (int i = 0; i < 80; ++i) {
      const int rc = i & 3;
      unsigned flags;
      uint64_t a;
      switch (kind) {
        case 0: case 8: case 9: a = randomFloat32(-1); break;
        /* The random right shift spreads the values over all bit lengths: a shift of 60 leaves a
           number below 16. The negation in half of the cases covers both signs. */
        case 6: a = randomBits() >> randomBelow(64); if (randomBelow(2)) a = (uint64_t)-(int64_t)a; break;
        case 7: a = (uint32_t)(randomBits() >> randomBelow(64)); if (randomBelow(2)) a = (uint32_t)-(int32_t)a; break;
        /* Two calls in three hint at exponents 2^0 to 2^33, on both sides of the int32 limit at
           2^31. The next case does the same up to 2^65 for int64. */
        case 2: case 3: a = randomBelow(3) ? randomFloat64(0x3FF + (int)randomBelow(34)) : randomFloat64(-1); break;
        case 4: case 5: a = randomBelow(3) ? randomFloat64(0x3FF + (int)randomBelow(66)) : randomFloat64(-1); break;
        default: a = randomFloat64(-1); break;
      }
      uint64_t r = sseConvert(kind, a, rc, &flags);
      /* Operand and result are printed as 16 digits whatever their real width, with narrow values
         zero-extended. */
      fprintf(out, "%s %d 3 %016llX %016llX %02X\n", convertNames[kind], rc, (unsigned long long)a,
              (unsigned long long)r, flags);
    }
  }
}

static void generateX87(void) {
  /* The precision control encodings for 24, 53 and 64 significand bits; 1 is reserved and left
     out. */
  static const int precisions[3] = {0, 2, 3};
  for (int op = opAdd; op <= opSqrt; ++op) {
    for (int i = 0; i < 240; ++i) {
      /* rc changes on each pass and pc on every fourth, so 12 passes cover each pairing and 240
         give each one 20 times. For i = 5, rc is 1 and pc is 2. */
      const int rc = i & 3, pc = precisions[(i >> 2) % 3];
      unsigned flags;
      x80 a = randomFloatx80(-1);
      /* A third of the multiplications and divisions aim at the overflow limit. With exponent
         0x5FFF for a, a product takes 0x5FFE for b, and 0x5FFF + 0x5FFE - 0x3FFF = 0x7FFE, the
         largest finite exponent; a quotient takes 0x2000 and reaches the same value. A hint that
         turns out negative counts as no hint. */
      x80 b = randomFloatx80(op == opSqrt ? -1 : (op == opMul || op == opDiv) && randomBelow(3) == 0
                                                     ? (op == opMul ? 0x7FFE - x80Exp(a) + 0x3FFF : x80Exp(a) - 0x3FFF)
                                                     : x80Exp(a));
      x80 r = x87Arithmetic(op, a, b, rc, pc, &flags);
      fprintf(out, "x80.%s %d %d", opNames[op], rc, pc);
      printX80(a);
      if (op != opSqrt) printX80(b);
      printX80(r);
      fprintf(out, " %02X\n", flags);
    }
  }
  for (int i = 0; i < 160; ++i) {
    unsigned flags;
    x80 a = randomFloatx80(-1);
    /* Odd passes hint at an exponent up to 39 below that of a, for short quotients; even passes
       draw b freely. */
    x80 b = randomFloatx80(i & 1 ? x80Exp(a) - (int)randomBelow(40) : -1);
    /* Every sixteenth pass sets b's exponent 16100 below a's, or to 1 where a is too small for
       that, which forces more than 250 FPREM1 steps when a is that large. The sign and significand
       of b are kept. */
    if (i % 16 == 0) b.high = (uint16_t)((b.high & 0x8000) | (x80Exp(a) > 16100 ? x80Exp(a) - 16100 : 1));
    x80 r = x87Remainder(a, b, &flags);
    fprintf(out, "x80.rem 0 3");
    printX80(a);
    printX80(b);
    printX80(r);
    fprintf(out, " %02X\n", flags);
  }
  for (int i = 0; i < 200; ++i) {
    const int rc = i & 3;
    unsigned flags;
    /* Half of the values are hinted at exponents 2^-2 to 2^61. From 2^63 upward a floatx80 has no
       fraction bits left, so rounding changes nothing there. */
    x80 a = randomFloatx80(randomBelow(2) ? 0x3FFF + (int)randomBelow(64) - 2 : -1);
    x80 r = x87RoundToInteger(a, rc, &flags);
    fprintf(out, "x80.rint %d 3", rc);
    printX80(a);
    printX80(r);
    fprintf(out, " %02X\n", flags);
  }
  /* Indexed by the `kind` of x87Store. */
  static const char* const storeNames[] = {"x80.fist32", "x80.fist64", "x80.fst32", "x80.fst64"};
  for (int kind = 0; kind < 4; ++kind) {
    for (int i = 0; i < 120; ++i) {
      const int rc = i & 3;
      unsigned flags;
      x80 a;
      switch (kind) {
        case 0: a = randomFloatx80(randomBelow(3) ? 0x3FFF + (int)randomBelow(34) : -1); break;
        case 1: a = randomFloatx80(randomBelow(3) ? 0x3FFF + (int)randomBelow(66) : -1); break;
        /* The hint is 0x3F80 or 0x407F, which is 2^-127 or 2^128, at the two ends of the float32
           range, so stores underflow, turn denormal or overflow. The next case does the same for
           float64 with 2^-1023 and 2^1024. */
        case 2: a = randomFloatx80(randomBelow(2) ? 0x3F80 + (int)randomBelow(2) * 0xFF : -1); break;
        default: a = randomFloatx80(randomBelow(2) ? 0x3C00 + (int)randomBelow(2) * 0x7FF : -1); break;
      }
      uint64_t r = x87Store(kind, a, rc, &flags);
      fprintf(out, "%s %d 3", storeNames[kind], rc);
      printX80(a);
      fprintf(out, " %016llX %02X\n", (unsigned long long)r, flags);
    }
  }
  /* Indexed by the `kind` of x87Load. */
  static const char* const loadNames[] = {"x80.fld32", "x80.fld64", "x80.fild32", "x80.fild64"};
  for (int kind = 0; kind < 4; ++kind) {
    for (int i = 0; i < 40; ++i) {
      unsigned flags;
      uint64_t a;
      switch (kind) {
        case 0: a = randomFloat32(-1); break;
        case 1: a = randomFloat64(-1); break;
        /* A shift of at most 31 leaves the 32 kept bits filled from the draw, so negative numbers
           occur without a separate negation. */
        case 2: a = (uint32_t)(randomBits() >> randomBelow(32)); break;
        default: a = randomBits() >> randomBelow(64); if (randomBelow(2)) a = (uint64_t)-(int64_t)a; break;
      }
      x80 r = x87Load(kind, a, &flags);
      fprintf(out, "%s 0 3 %016llX", loadNames[kind], (unsigned long long)a);
      printX80(r);
      fprintf(out, " %02X\n", flags);
    }
  }
  for (int quiet = 0; quiet < 2; ++quiet) {
    for (int i = 0; i < 80; ++i) {
      unsigned flags;
      x80 a = randomFloatx80(-1);
      /* A quarter of the pairs start equal, since two independent draws would hardly ever match. */
      x80 b = randomBelow(4) == 0 ? a : randomFloatx80(x80Exp(a));
      /* Flipping the sign of b gives pairs that differ in sign alone, among them +0 against -0,
         which compare equal. */
      if (randomBelow(8) == 0) b.high ^= 0x8000;
      unsigned result = x87Compare(quiet, a, b, &flags);
      fprintf(out, "%s 0 3", quiet ? "x80.fucomi" : "x80.fcomi");
      printX80(a);
      printX80(b);
      fprintf(out, " %02X %02X\n", result, flags);
    }
  }
}

/* The x87 transcendental instructions at round to nearest and 64-bit precision: the
 * unit's routines must come within a few units in the last place of them. FYL2X and
 * FYL2XP1 run with ST(1) = 1, FPATAN with x in ST(0) and y in ST(1). */
enum { tSin, tCos, tTan, tF2xm1, tYl2x, tYl2xp1, tPatan };
/* Indexed by the enum above; the loop in generateX87Transcendentals runs from tSin to tPatan, so a
   new entry has to lie between them. */
static const char* const transcendentalNames[] = {"fsin", "fcos", "fptan", "f2xm1", "fyl2x", "fyl2xp1", "fpatan"};

/* Reads no flags and does not clear them either; the other x87 wrappers run FNCLEX themselves. `b`
   is used by FPATAN alone, where it is loaded first and becomes ST(1), so the result is the angle
   of b / a. */
static x80 x87Transcendental(int op, x80 a, x80 b) {
  long double la = toLongDouble(a), lb = toLongDouble(b), lr = 0;
  unsigned short cw = controlWord(0, 3);
  switch (op) {
    case tSin: __asm__ volatile("fldcw %[cw]\n\tfldt %[a]\n\tfsin\n\tfstpt %[r]\n\tfldcw %[std]"
                                : [r] "=m"(lr) : [a] "m"(la), [cw] "m"(cw), [std] "m"(standardControl)); break;
    case tCos: __asm__ volatile("fldcw %[cw]\n\tfldt %[a]\n\tfcos\n\tfstpt %[r]\n\tfldcw %[std]"
                                : [r] "=m"(lr) : [a] "m"(la), [cw] "m"(cw), [std] "m"(standardControl)); break;
    /* FPTAN pushes 1.0 on top of the tangent, so the first pop discards it before the result is
       stored. */
    case tTan: __asm__ volatile("fldcw %[cw]\n\tfldt %[a]\n\tfptan\n\tfstp %%st(0)\n\tfstpt %[r]\n\tfldcw %[std]"
                                : [r] "=m"(lr) : [a] "m"(la), [cw] "m"(cw), [std] "m"(standardControl)); break;
    case tF2xm1: __asm__ volatile("fldcw %[cw]\n\tfldt %[a]\n\tf2xm1\n\tfstpt %[r]\n\tfldcw %[std]"
                                  : [r] "=m"(lr) : [a] "m"(la), [cw] "m"(cw), [std] "m"(standardControl)); break;
    /* FLD1 supplies the multiplier in ST(1), which leaves the plain base 2 logarithm. The
       instruction pops one operand, so a single store empties the stack. */
    case tYl2x: __asm__ volatile("fldcw %[cw]\n\tfld1\n\tfldt %[a]\n\tfyl2x\n\tfstpt %[r]\n\tfldcw %[std]"
                                 : [r] "=m"(lr) : [a] "m"(la), [cw] "m"(cw), [std] "m"(standardControl)); break;
    case tYl2xp1: __asm__ volatile("fldcw %[cw]\n\tfld1\n\tfldt %[a]\n\tfyl2xp1\n\tfstpt %[r]\n\tfldcw %[std]"
                                   : [r] "=m"(lr) : [a] "m"(la), [cw] "m"(cw), [std] "m"(standardControl)); break;
    default: __asm__ volatile("fldcw %[cw]\n\tfldt %[b]\n\tfldt %[a]\n\tfpatan\n\tfstpt %[r]\n\tfldcw %[std]"
                              : [r] "=m"(lr) : [a] "m"(la), [b] "m"(lb), [cw] "m"(cw), [std] "m"(standardControl));
  }
  return fromLongDouble(lr);
}

/* A random value of magnitude below `limit`, down to 2^-20 of it. */
static long double randomBelowLimit(long double limit) {
  /* Keeps 53 random bits and divides by 2^53. Zero is possible, and the caller handles it. */
  long double unit = (long double)(nextRandom() >> 11) / 9007199254740992.0L; /* [0, 1) */
  /* Dividing by 2^0 to 2^20 gives small magnitudes a fair share; with a uniform draw alone they
     would be rare. */
  long double scale = 1.0L / (long double)(1ULL << randomBelow(21));
  long double value = limit * unit * scale;
  return randomBelow(2) ? -value : value;
}

/* Arguments are kept in the ranges where the instructions need no reduction: up to pi/4 for the
   trigonometric ones, 1 for F2XM1, and 1 - sqrt(2)/2 for FYL2XP1. */
static void generateX87Transcendentals(void) {
  const long double quarterPi = 0.78539816339744830961566084581987572L;
  const long double halfRootTwo = 0.70710678118654752440084436210484903L;
  for (int op = tSin; op <= tPatan; ++op) {
    for (int i = 0; i < 150; ++i) {
      long double x, y = 1.0L;
      switch (op) {
        case tSin: case tCos: case tTan: x = randomBelowLimit(quarterPi); break;
        case tF2xm1: x = randomBelowLimit(1.0L); break;
        /* The logarithm needs a positive argument: 1 plus a fraction gives a significand from 1 up
           to 2, scaled by 2^-100 to 2^99. */
        case tYl2x: x = ldexpl(1.0L + fabsl(randomBelowLimit(1.0L)), (int)randomBelow(200) - 100); break;
        case tYl2xp1: x = randomBelowLimit(1.0L - halfRootTwo); break;
        default:
          /* x and y get independent signs and scales, so the angles fall in all four quadrants and
             the ratio varies widely. */
          x = ldexpl(randomBelowLimit(1.0L), (int)randomBelow(40) - 20);
          y = ldexpl(randomBelowLimit(1.0L), (int)randomBelow(40) - 20);
      }
      /* Replaces an exact zero, so that no operand handed to the instructions is zero. */
      if (x == 0) x = 0.5L;
      if (y == 0) y = 0.25L;
      x80 a = fromLongDouble(x), b = fromLongDouble(y);
      fprintf(out, "x80t.%s 0 3", transcendentalNames[op]);
      printX80(a);
      if (op == tPatan) printX80(b);
      printX80(x87Transcendental(op, a, b));
      /* A constant, as x87Transcendental reports no flags; it keeps the line format the same as
         for the other kinds. */
      fprintf(out, " 00\n");
    }
  }
}

/* Writes the four arithmetic operations, then narrowing to float64, then widening from it. Square
   root has no float128 vectors. */
static void generateQuad(void) {
  for (int op = opAdd; op <= opDiv; ++op) {
    for (int i = 0; i < 120; ++i) {
      const int rc = i & 3;
      unsigned flags;
      f128 a = randomFloat128(-1);
      f128 b = randomFloat128(f128Exp(a));
      f128 r = quadArithmetic(op, a, b, rc, &flags);
      fprintf(out, "f128.%s %d 3", opNames[op], rc);
      printF128(a);
      printF128(b);
      printF128(r);
      fprintf(out, " %02X\n", flags);
    }
  }
  for (int i = 0; i < 120; ++i) {
    const int rc = i & 3;
    unsigned flags;
    /* Half of the operands are hinted at exponents 2^-1023 or 2^1024, the ends of the float64
       range, where narrowing underflows or overflows. */
    f128 a = randomFloat128(randomBelow(2) ? 0x3C00 + (int)randomBelow(2) * 0x7FF : -1);
    volatile __float128 x = toQuad(a);
    fesetround(feModes[rc]);
    feclearexcept(FE_ALL_EXCEPT);
    /* The volatile store forces the conversion to happen here, under the chosen mode and before
       the flags are read. */
    volatile double d = (double)x;
    flags = takeFlags();
    fesetround(FE_TONEAREST);
    /* Copies the value out of the volatile variable so that memcpy can read its bits. */
    const double converted = d;
    uint64_t r;
    memcpy(&r, &converted, 8);
    fprintf(out, "f128.to_f64 %d 3", rc);
    printF128(a);
    fprintf(out, " %016llX %02X\n", (unsigned long long)r, flags);
  }
  for (int i = 0; i < 40; ++i) {
    unsigned flags;
    uint64_t a = randomFloat64(-1);
    volatile double d;
    /* Copied as bytes so that a signalling NaN reaches the conversion below unchanged. */
    memcpy((void*)&d, &a, 8);
    feclearexcept(FE_ALL_EXCEPT);
    /* Widening is exact, so no rounding mode is set and the line states rc 0. */
    volatile __float128 q = d;
    flags = takeFlags();
    fprintf(out, "f64.to_f128 0 3 %016llX", (unsigned long long)a);
    printF128(fromQuad((__float128)q));
    fprintf(out, " %02X\n", flags);
  }
}

/* Returns 2 for a wrong argument count, 1 when the file cannot be opened or closed, and 0 on
   success. */
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUTPUT\n", argv[0]);
    return 2;
  }
  out = fopen(argv[1], "w");
  if (!out) {
    perror(argv[1]);
    return 1;
  }
  /* Has to come before the first generator call, as they all draw from this stream. */
  state = seed;
  fprintf(out, "seed %llX\n", seed);
  /* Each generator continues the stream where the one before stopped, so reordering these calls
     changes the vectors as well as their place in the file. */
  generateSse();
  generateX87();
  generateX87Transcendentals();
  generateQuad();
  /* Output is buffered, so a failed write such as a full disk may show up only when fclose flushes
     the rest. */
  if (fclose(out) != 0) {
    perror(argv[1]);
    return 1;
  }
  return 0;
}
