/* Floating point the way compiled C uses the x87: double and long double arithmetic, casts
   to and from int and long long, strtod, the C library's math functions and printf of
   every floating conversion. Arithmetic is printed at %g and library results at %.12g, so
   that a double-precision evaluation of the same expressions prints the same lines; no
   value of an invalid operation is printed. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

/* volatile: every operation runs at run time, none is folded by the compiler. */
static volatile double values[] = {0.1, 2.5, -3.75, 1e10, 123456.789, -0.0, 7.0, 1e-310, 3.0};
static volatile long double longValues[] = {1.0L, 3.0L, 0.1L, -2.5L, 1e400L};
static const char* const numerals[] = {"3.14159", "1e-300", "0x1.8p3", "-2.5e-3", "  42", "1.7976931348623157e308",
                                       "4.9406564584124654e-324", "0.30000000000000004"};

#define COUNT(array) (sizeof(array) / sizeof((array)[0]))

static void arithmetic(void) {
  for (unsigned i = 0; i < COUNT(values); ++i) {
    for (unsigned j = 0; j < COUNT(values); ++j) {
      double a = values[i], b = values[j];
      printf("%u %u: %g %g %g", i, j, a + b, a - b, a * b);
      if (b != 0.0) printf(" %g", a / b);
      printf(" %d%d%d\n", a < b, a == b, a > b);
    }
  }
  double sum = 0.0;
  for (int k = 1; k <= 1000; ++k) sum += 1.0 / k;
  printf("harmonic %g\n", sum);
  printf("mixed %g %g\n", values[1] * 3 + values[2] / 7, (values[0] + values[6]) * (values[4] - values[3]));
}

static void casts(void) {
  for (unsigned i = 0; i < COUNT(values); ++i) {
    double v = values[i];
    if (fabs(v) < 2e9) printf("int %d", (int)v);
    printf(" long long %lld", (long long)v);
    printf(" back %g\n", (double)(long long)v);
  }
  volatile long long big = 9007199254740993LL;
  volatile int small = -123456;
  printf("from integers %g %g %.17g\n", (double)small, (double)big, (double)big);
  volatile float f = 1.0f / 3.0f;
  printf("float %g %a\n", (double)f, (double)f);
}

static void parsing(void) {
  for (unsigned i = 0; i < COUNT(numerals); ++i) {
    char* end;
    double v = strtod(numerals[i], &end);
    printf("strtod %s -> %a %g %e rest %td\n", numerals[i], v, v, v, end - numerals[i]);
  }
}

static void library(void) {
  for (unsigned i = 0; i < COUNT(values); ++i) {
    double v = values[i];
    double m = fabs(v);
    printf("lib %u: sqrt %.12g exp %.12g", i, sqrt(m), exp(v < 700 ? v : 700));
    if (m > 0) printf(" log %.12g", log(m));
    printf(" pow %.12g atan2 %.12g", pow(m, 1.5), atan2(v, 2.0));
    printf(" fmod %.12g tan %.12g lrint %ld\n", fmod(v, 0.75), tan(v < 1e6 ? v : 1.0), lrint(v < 1e9 ? v : 0.5));
  }
  printf("lrint ties %ld %ld %ld %ld\n", lrint(values[1]), lrint(-values[1]), lrint(values[8] + 0.5),
         lrint(values[2]));
  printf("pow %.12g %.12g %.12g\n", pow(2.0, 0.5), pow(values[4], -2.0), pow(10.0, values[8]));
}

static void printing(void) {
  double exact[] = {0.5, -1024.25, 1e300, 5e-324, 0.0, -0.0, 1.0 / 0.0};
  for (unsigned i = 0; i < COUNT(exact); ++i) printf("print %f %g %e %a\n", exact[i], exact[i], exact[i], exact[i]);
  for (unsigned i = 0; i < COUNT(longValues); ++i) {
    long double l = longValues[i];
    long double third = l / 3.0L;
    printf("long %Lg %Lg %Lg", l, third, third * 3.0L);
    if (fabsl(l) < 1e10L) printf(" %Lf %Lf", l, third);
    printf("\n");
  }
  long double x = longValues[2];
  printf("long sum %Lg %g\n", x + x + x, (double)(x * 10.0L));
}

int main(void) {
  arithmetic();
  casts();
  parsing();
  library();
  printing();
  return 0;
}
