/* The x87's five rounding arithmetic instructions on 80-bit values, in every encoding that
   takes a second operand (ST(0) with ST(i), the DC destination forms, the DE popping forms,
   a single and a double in memory), and the eight conditional moves, on seeded random
   operands under each rounding control and precision control. Each form is a small routine called for every operand pair, so
   that it runs hot; the results' 80 bits are folded into one checksum line per form and
   control word. Then signalling NaNs loaded from singles and doubles and stored as 80-bit
   values, which the x87 stores quieted. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* form(a, b, memory, results): ST(0) = *a, ST(1) = *b, %eax = memory; the instruction, then
   the two registers left (or one, for the popping forms) stored to results[0] and [1]. */
typedef void Form(const long double* a, const long double* b, const void* memory, long double* results);

#define FORM(name, bytes, epilogue)                                                          \
  Form name;                                                                                 \
  __asm__(".text\n.globl " #name "\n.type " #name ",@function\n" #name ":\n"                   \
          "  movl 4(%esp), %eax\n  movl 8(%esp), %ecx\n  movl 16(%esp), %edx\n"             \
          "  fldt (%ecx)\n  fldt (%eax)\n  movl 12(%esp), %eax\n"                            \
          "  .byte " bytes "\n" epilogue "  ret\n")
#define BOTH "  fstpt (%edx)\n  fstpt 12(%edx)\n"
#define ONE "  fstpt (%edx)\n  fldz\n  fstpt 12(%edx)\n"

/* D8 /r with ST(1): ST(0) := ST(0) op ST(1). */
FORM(addRegister, "0xd8, 0xc1", BOTH);
FORM(subRegister, "0xd8, 0xe1", BOTH);
FORM(subrRegister, "0xd8, 0xe9", BOTH);
FORM(divRegister, "0xd8, 0xf1", BOTH);
FORM(divrRegister, "0xd8, 0xf9", BOTH);
/* DC /r with ST(1) as the destination: ST(1) := ST(1) op ST(0) (E8 FSUB, E0 FSUBR ...). */
FORM(addDestination, "0xdc, 0xc1", BOTH);
FORM(subDestination, "0xdc, 0xe9", BOTH);
FORM(subrDestination, "0xdc, 0xe1", BOTH);
FORM(divDestination, "0xdc, 0xf9", BOTH);
FORM(divrDestination, "0xdc, 0xf1", BOTH);
/* DE /r: the destination forms with a pop. */
FORM(addPop, "0xde, 0xc1", ONE);
FORM(subPop, "0xde, 0xe9", ONE);
FORM(subrPop, "0xde, 0xe1", ONE);
FORM(divPop, "0xde, 0xf9", ONE);
FORM(divrPop, "0xde, 0xf1", ONE);
/* D8 /n and DC /n with [%eax]: a single and a double operand. */
FORM(addSingle, "0xd8, 0x00", BOTH);
FORM(subSingle, "0xd8, 0x20", BOTH);
FORM(subrSingle, "0xd8, 0x28", BOTH);
FORM(divSingle, "0xd8, 0x30", BOTH);
FORM(divrSingle, "0xd8, 0x38", BOTH);
FORM(addDouble, "0xdc, 0x00", BOTH);
FORM(subDouble, "0xdc, 0x20", BOTH);
FORM(subrDouble, "0xdc, 0x28", BOTH);
FORM(divDouble, "0xdc, 0x30", BOTH);
FORM(divrDouble, "0xdc, 0x38", BOTH);
/* DA /r and DB /r with ST(1), on the flags of CMP of two integers at [%eax]
   (8B 08 3B 48 04: mov (%eax),%ecx; cmp 4(%eax),%ecx). */
#define AFTER_CMP(bytes) "0x8b, 0x08, 0x3b, 0x48, 0x04, " bytes
FORM(moveBelow, AFTER_CMP("0xda, 0xc1"), BOTH);
FORM(moveEqual, AFTER_CMP("0xda, 0xc9"), BOTH);
FORM(moveBelowOrEqual, AFTER_CMP("0xda, 0xd1"), BOTH);
FORM(moveUnordered, AFTER_CMP("0xda, 0xd9"), BOTH);
FORM(moveNotBelow, AFTER_CMP("0xdb, 0xc1"), BOTH);
FORM(moveNotEqual, AFTER_CMP("0xdb, 0xc9"), BOTH);
FORM(moveNotBelowOrEqual, AFTER_CMP("0xdb, 0xd1"), BOTH);
FORM(moveNotUnordered, AFTER_CMP("0xdb, 0xd9"), BOTH);

enum Operand { REGISTER, SINGLE, DOUBLE, FLAGS };
static const struct {
  const char* name;
  Form* run;
  enum Operand operand;
} forms[] = {
    {"fadd st,st1", addRegister, REGISTER},  {"fsub st,st1", subRegister, REGISTER},
    {"fsubr st,st1", subrRegister, REGISTER}, {"fdiv st,st1", divRegister, REGISTER},
    {"fdivr st,st1", divrRegister, REGISTER}, {"fadd st1,st", addDestination, REGISTER},
    {"fsub st1,st", subDestination, REGISTER}, {"fsubr st1,st", subrDestination, REGISTER},
    {"fdiv st1,st", divDestination, REGISTER}, {"fdivr st1,st", divrDestination, REGISTER},
    {"faddp", addPop, REGISTER},               {"fsubp", subPop, REGISTER},
    {"fsubrp", subrPop, REGISTER},             {"fdivp", divPop, REGISTER},
    {"fdivrp", divrPop, REGISTER},             {"fadd m32", addSingle, SINGLE},
    {"fsub m32", subSingle, SINGLE},           {"fsubr m32", subrSingle, SINGLE},
    {"fdiv m32", divSingle, SINGLE},           {"fdivr m32", divrSingle, SINGLE},
    {"fadd m64", addDouble, DOUBLE},           {"fsub m64", subDouble, DOUBLE},
    {"fsubr m64", subrDouble, DOUBLE},         {"fdiv m64", divDouble, DOUBLE},
    {"fdivr m64", divrDouble, DOUBLE},         {"fcmovb", moveBelow, FLAGS},
    {"fcmove", moveEqual, FLAGS},              {"fcmovbe", moveBelowOrEqual, FLAGS},
    {"fcmovu", moveUnordered, FLAGS},          {"fcmovnb", moveNotBelow, FLAGS},
    {"fcmovne", moveNotEqual, FLAGS},          {"fcmovnbe", moveNotBelowOrEqual, FLAGS},
    {"fcmovnu", moveNotUnordered, FLAGS},
};

#define COUNT(array) (sizeof(array) / sizeof((array)[0]))
enum { PAIRS = 96 };

static uint64_t state = 0x9e3779b97f4a7c15ull;
static uint64_t next(void) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

/* An 80-bit value: mostly near 1 in magnitude, sometimes zero, denormal, near the limits of
   the exponent, infinite or a quiet NaN. */
static long double randomExtended(void) {
  uint64_t significand = next() | 0x8000000000000000ull;
  uint32_t exponent = 0x3fff - 24 + (uint32_t)(next() % 49);
  switch (next() % 16) {
    case 0: significand = 0; exponent = 0; break;
    case 1: significand >>= 1 + next() % 60; exponent = 0; break;
    case 2: exponent = 0x7ffe - (uint32_t)(next() % 3); break;
    case 3: exponent = 1 + (uint32_t)(next() % 3); break;
    case 4: significand = 0x8000000000000000ull; exponent = 0x7fff; break;
    case 5: significand |= 0x4000000000000000ull; exponent = 0x7fff; break;
    default: break;
  }
  uint16_t high = (uint16_t)(exponent | ((next() & 1) << 15));
  long double value = 0;
  memcpy(&value, &significand, 8);
  memcpy((char*)&value + 8, &high, 2);
  return value;
}

static uint64_t fold(uint64_t sum, const long double* value) {
  unsigned char bytes[10];
  memcpy(bytes, value, 10);
  for (int k = 0; k < 10; ++k) sum = (sum ^ bytes[k]) * 0x100000001b3ull;
  return sum;
}

static void setControl(uint16_t control) { __asm__ volatile("fldcw %0" : : "m"(control)); }

static void arithmetic(void) {
  static long double a[PAIRS], b[PAIRS];
  static float singles[PAIRS];
  static double doubles[PAIRS];
  static int32_t integers[PAIRS][2];
  for (int k = 0; k < PAIRS; ++k) {
    integers[k][0] = (int32_t)(next() % 3) - 1;
    integers[k][1] = (int32_t)(next() % 3) - 1;
    a[k] = randomExtended();
    b[k] = randomExtended();
    singles[k] = (float)randomExtended();
    doubles[k] = (double)randomExtended();
  }
  static const char* const precisions[] = {"single", "", "double", "extended"};
  static const char* const roundings[] = {"nearest", "down", "up", "zero"};
  for (unsigned f = 0; f < COUNT(forms); ++f)
    for (unsigned precision = 0; precision < 4; ++precision) {
      if (precision == 1) continue;
      for (unsigned rounding = 0; rounding < 4; ++rounding) {
        uint64_t sum = 0xcbf29ce484222325ull;
        setControl((uint16_t)(0x007f | precision << 8 | rounding << 10));
        for (int k = 0; k < PAIRS; ++k) {
          long double results[2];
          const void* memory = forms[f].operand == SINGLE ? (const void*)&singles[k]
                               : forms[f].operand == FLAGS ? (const void*)integers[k]
                                                           : (const void*)&doubles[k];
          forms[f].run(&a[k], &b[k], memory, results);
          sum = fold(fold(sum, &results[0]), &results[1]);
        }
        setControl(0x037f);
        printf("%-13s %-8s %-7s %016llx\n", forms[f].name, precisions[precision], roundings[rounding],
               (unsigned long long)sum);
      }
    }
}

/* FLD m32 / m64 of a signalling NaN, then FSTP m80. */
static void signallingNaNs(void) {
  static const uint32_t singles[] = {0x7fa00000u, 0xff800001u, 0x7fbfffffu};
  static const uint64_t doubles[] = {0x7ff4000000000000ull, 0xfff0000000000001ull, 0x7ff7ffffffffffffull};
  for (int round = 0; round < 200; ++round)
    for (unsigned k = 0; k < COUNT(singles); ++k) {
      long double fromSingle, fromDouble;
      __asm__ volatile("flds %1\n\tfstpt %0" : "=m"(fromSingle) : "m"(singles[k]));
      __asm__ volatile("fldl %1\n\tfstpt %0" : "=m"(fromDouble) : "m"(doubles[k]));
      if (round != 199) continue;
      uint64_t significand;
      uint16_t high;
      memcpy(&significand, &fromSingle, 8);
      memcpy(&high, (char*)&fromSingle + 8, 2);
      printf("single %08x: %04x %016llx\n", singles[k], high, (unsigned long long)significand);
      memcpy(&significand, &fromDouble, 8);
      memcpy(&high, (char*)&fromDouble + 8, 2);
      printf("double %016llx: %04x %016llx\n", (unsigned long long)doubles[k], high,
             (unsigned long long)significand);
    }
}

int main(void) {
  arithmetic();
  signallingNaNs();
  return 0;
}
