// The C library's pow, exp, log, sin, cbrt and exp2 on a table of values, printed with
// every digit a double holds: on x86 they compute on the x87 stack in 80 bits.
#include <math.h>
#include <stdio.h>

// Volatile, so that the compiler calls the library rather than folding the constants.
static volatile double values[] = {0.1, 0.5, 1.0, 1.5, 2.0, 3.0, 9.0, 10.0, 25.0, 100.25, 700.0, 1e-300};
static volatile double half = 0.5, minusTwo = -2, threeHundred = 300, onePointOne = 1.1;

int main(void) {
  printf("%.17g %.17g %.17g %.17g %.17g\n", pow(values[6], half), pow(values[8], half), pow(values[4], half),
         pow(values[7], minusTwo), pow(onePointOne, threeHundred));
  for (unsigned i = 0; i < sizeof values / sizeof values[0]; ++i) {
    const double x = values[i];
    printf("%g: pow %.17g %.17g exp %.17g log %.17g sin %.17g cbrt %.17g exp2 %.17g\n", x, pow(x, 0.5),
           pow(x, 1.1), exp(x), log(x), sin(x), cbrt(x), exp2(x / 3));
  }
  return 0;
}
