/* The MMX registers are the significands of the x87 registers: MMi is the low 64 bits of
   physical register Ri, whatever the x87 put there (TOP does not matter). Each case leaves
   the x87 in a state and then reads all eight MMX registers, once in the same routine as the
   x87 code and once in a routine of its own (a block that starts from the state the x87 code
   left), each many times so that the code runs hot. Values: 1, 0, -1, -2.5, 2, an infinity,
   an integer beyond a double's precision, a double denormal, a quiet NaN with a payload, an
   80-bit value, and MMX values that EMMS and later x87 code leave alone. With the argument
   "extended" also the cases that only the 80-bit x87 model keeps as x86 does: pi and the
   other constants beyond a double's precision, and registers a pop or FNINIT emptied (the
   double model keeps an empty register's significand only as MMX code left it). The bits
   above the significand, which an MMX write sets on x86, are not shown. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

typedef void Case(uint64_t out[8]);

/* Read by name from the assembly. */
const uint64_t integer64 = 0x123456789abcdef1ull;
const uint64_t denormal = 0x000000000000abcdull;
const uint64_t infinity = 0x7ff0000000000000ull;
const uint64_t quietNaN = 0x7ff8000000000123ull;
const uint64_t negative = 0xc004000000000000ull; /* -2.5 */
const unsigned char extended[10] = {0x67, 0x45, 0x23, 0x01, 0xef, 0xcd, 0xab, 0x89, 0xff, 0x3f};
const uint64_t mmxValue = 0xfedcba9876543210ull;

/* Stores mm0..mm7 to the array at %edx, then leaves the MMX state. */
#define STORE_ALL                                                                               \
  "  movq %mm0, (%edx)\n  movq %mm1, 8(%edx)\n  movq %mm2, 16(%edx)\n  movq %mm3, 24(%edx)\n" \
  "  movq %mm4, 32(%edx)\n  movq %mm5, 40(%edx)\n  movq %mm6, 48(%edx)\n  movq %mm7, 56(%edx)\n" \
  "  emms\n"

void storeAll(uint64_t out[8]);
__asm__(".text\n.globl storeAll\n.type storeAll,@function\nstoreAll:\n"
        "  movl 4(%esp), %edx\n" STORE_ALL "  ret\n");

/* name: the x87 code, then the reads in the same routine; name_split: the reads in storeAll. */
#define CASE(name, setup)                                                                       \
  Case name, name##_split;                                                                      \
  __asm__(".text\n.globl " #name "\n.type " #name ",@function\n" #name ":\n"                    \
          "  movl 4(%esp), %edx\n" setup STORE_ALL "  ret\n"                                    \
          ".globl " #name "_split\n.type " #name "_split,@function\n" #name "_split:\n"          \
          "  movl 4(%esp), %edx\n" setup "  pushl %edx\n  call storeAll\n  addl $4, %esp\n  ret\n")

/* Every MMX register written, and left by EMMS, so that a case finds known values in the
   registers it does not load. */
#define RESET "  movq mmxValue, %mm0\n  movq %mm0, %mm1\n  movq %mm0, %mm2\n  movq %mm0, %mm3\n" \
              "  movq %mm0, %mm4\n  movq %mm0, %mm5\n  movq %mm0, %mm6\n  movq %mm0, %mm7\n  emms\n"

CASE(one, RESET "  fninit\n  fld1\n");
CASE(piAndZero, RESET "  fninit\n  fldpi\n  fldz\n");
CASE(fullStack, RESET "  fninit\n  fld1\n  fldpi\n  fldz\n  fldl2e\n  fldln2\n  fld1\n  fchs\n  fldlg2\n  fldl2t\n");
CASE(exactInteger, RESET "  fninit\n  fildll integer64\n");
CASE(doubles, RESET "  fninit\n  fldl denormal\n  fldl infinity\n  fldl quietNaN\n  fldl negative\n");
CASE(extendedValue, RESET "  fninit\n  fldt extended\n  fld1\n  fldz\n  fldz\n  fldz\n  fldz\n  fldz\n  fldz\n");
CASE(doubleStack, RESET "  fninit\n  fld1\n  fldz\n  fld1\n  fchs\n  fldl negative\n  fldl infinity\n  fld1\n"
                        "  fadd %st(0), %st(0)\n  fldz\n  fld1\n");
CASE(rotatedTop, RESET "  fninit\n  fdecstp\n  fdecstp\n  fld1\n  fldl negative\n");
CASE(keptByEmms, RESET "  fninit\n  movq integer64, %mm3\n  emms\n");
CASE(keptUnderX87, RESET "  fninit\n  movq integer64, %mm3\n  emms\n  fld1\n  fadd %st(0), %st(0)\n");
CASE(popped, RESET "  fninit\n  fld1\n  fldpi\n  fstp %st(0)\n  fstp %st(0)\n");
CASE(reinitialised, RESET "  fninit\n  fldpi\n  fninit\n");

struct Entry {
  const char* name;
  Case* inline_;
  Case* split;
  int extendedOnly; /* values a double does not hold, or registers a pop or FNINIT emptied */
};

static const struct Entry cases[] = {
    {"one", one, one_split, 0},
    {"piAndZero", piAndZero, piAndZero_split, 1},
    {"fullStack", fullStack, fullStack_split, 1},
    {"doubleStack", doubleStack, doubleStack_split, 0},
    {"exactInteger", exactInteger, exactInteger_split, 0},
    {"doubles", doubles, doubles_split, 0},
    {"extendedValue", extendedValue, extendedValue_split, 0},
    {"rotatedTop", rotatedTop, rotatedTop_split, 0},
    {"keptByEmms", keptByEmms, keptByEmms_split, 0},
    {"keptUnderX87", keptUnderX87, keptUnderX87_split, 0},
    {"popped", popped, popped_split, 1},
    {"reinitialised", reinitialised, reinitialised_split, 1},
};

enum { ROUNDS = 40 };

static void run(const char* name, const char* form, Case* routine) {
  uint64_t first[8], out[8];
  int steady = 1;
  memset(first, 0, sizeof first);
  for (int round = 0; round < ROUNDS; round++) {
    memset(out, 0, sizeof out);
    routine(out);
    if (round == 0)
      memcpy(first, out, sizeof first);
    else if (memcmp(first, out, sizeof out) != 0)
      steady = 0;
  }
  printf("%-14s %-6s", name, form);
  for (int i = 0; i < 8; i++) printf(" %016llx", (unsigned long long)out[i]);
  printf("%s\n", steady ? "" : " (changed while running)");
}

int main(int argc, char** argv) {
  int extended = argc > 1 && strcmp(argv[1], "extended") == 0;
  for (unsigned i = 0; i < sizeof cases / sizeof cases[0]; i++) {
    if (cases[i].extendedOnly && !extended) continue;
    run(cases[i].name, "inline", cases[i].inline_);
    run(cases[i].name, "split", cases[i].split);
  }
  return 0;
}
