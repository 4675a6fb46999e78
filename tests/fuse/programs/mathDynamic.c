/* A dynamic program that needs the math library: the loader maps both libraries. */
#include <math.h>
#include <stdio.h>

int main(int argc, char **argv) {
  (void)argv;
  volatile double x = 2.0 + argc;
  printf("sqrt %.6f exp %.6f sin %.6f pow %.6f\n", sqrt(x), exp(x / 4), sin(x), pow(x, 1.5));
  return 0;
}
