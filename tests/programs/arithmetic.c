/* Arithmetic: 64-bit integer division, double and long double arithmetic and their
 * printing, strtod, the math library and setjmp/longjmp. */
#include <inttypes.h>
#include <math.h>
#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>

static jmp_buf back;

/* Calls itself down to level 0 and leaves all the frames at once, so none of the calls made from
   main returns normally. */
static void deep(int level) {
  if (level < 0) return;
  if (level == 0) longjmp(back, 42);
  deep(level - 1);
}

int main(void) {
  /* Volatile keeps the compiler from working out the quotients itself, so the divisions happen at
     run time. They truncate toward zero: 7 / 9 gives 0, remainder 7. */
  volatile int64_t numerators[] = {INT64_MAX, INT64_MIN + 1, -1234567890123456789LL, 98765432109876LL, 7};
  volatile int64_t denominators[] = {3, -7, 1000000007, -65536, 9};
  for (int i = 0; i < 5; i++)
    printf("%" PRId64 " / %" PRId64 " = %" PRId64 " rem %" PRId64 "\n", numerators[i], denominators[i],
           numerators[i] / denominators[i], numerators[i] % denominators[i]);
  volatile uint64_t big = UINT64_MAX - 12345;
  printf("unsigned %" PRIu64 " / 1000003 = %" PRIu64 " rem %" PRIu64 "\n", big, big / 1000003, big % 1000003);
  printf("shifts %" PRIx64 " %" PRIx64 " %" PRId64 "\n", big << 13, big >> 27, (int64_t)numerators[1] >> 40);

  /* Chosen for the edges of double: b * b underflows to 0 and c * 10.0 overflows to infinity. */
  volatile double a = 1.0 / 3.0, b = 2.5e-300, c = 1e308;
  printf("double: %.17g %.17g %g %f %e\n", a, a * 3.0, b * b, 2.0 / 3.0, c * 10.0);
  /* 1e4000 is far beyond double, so a value that passed through a double on its way would print as
     inf. */
  volatile long double la = 1.0L / 3.0L, lb = 1e4000L;
  printf("long double: %.21Lg %Lg %Le %.3Lf\n", la, lb * 3.0L, la * lb, (long double)1e20L / 7.0L);
  printf("printf %%f %%Lg %%e: %f %Lg %e\n", 3.14159265358979, 2.718281828459045235L, 6.02214076e23);
  /* Among these, 1e-320 is subnormal, 0x1.8p3 is 12, 123abc stops with "abc" as the rest, and
     1e400 overflows to infinity. */
  const char* numbers[] = {"3.14159", "-0.0", "1e-320", "0x1.8p3", "inf", "nan", "123abc", "1e400"};
  for (int i = 0; i < 8; i++) {
    char* end;
    double value = strtod(numbers[i], &end);
    printf("strtod(%s) = %.17g, rest '%s'\n", numbers[i], value, end);
  }
  printf("strtold(0.1) = %.21Lg\n", strtold("0.1", NULL));
  volatile double x = 0.5, y = 2.75;
  printf("sin %.15g cos %.15g tan %.15g\n", sin(x), cos(x), tan(x));
  printf("exp %.15g log %.15g pow %.15g sqrt %.15g\n", exp(y), log(y), pow(y, x * 5), sqrt(y));
  printf("fmod %.15g atan2 %.15g floor %g ceil %g round %g\n", fmod(17.5, y), atan2(y, -x), floor(-y), ceil(-y),
         round(y));
  /* Casts drop the fraction, so -2.7 becomes -2; 3.9e9 fits unsigned but not int. */
  printf("conversions: %d %d %lld %u\n", (int)-2.7, (int)2.7, (long long)-1e18, (unsigned)3.9e9);
  printf("special: %g %g %g %d\n", 1.0 / 0.0 - 1.0 / 0.0, -1.0 / 0.0, sqrt(-1.0), isnan(0.0 / 0.0));

  /* Returns twice: first 0, which starts the descent, then 42 from longjmp, which skips it and
     goes on to the print. */
  int value = setjmp(back);
  if (value == 0) deep(50);
  printf("longjmp from 50 frames deep: %d\n", value);
  return 0;
}
