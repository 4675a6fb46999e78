// C casts of doubles to integers in a hot loop: each is FNSTCW, FLDCW of a copy with
// rounding toward zero, FISTP and FLDCW of the saved control word, so the control word
// changes between neighbouring blocks many times a round.
#include <stdio.h>
volatile double in[8] = {67.5055, -2.5, 2.5, 3.7, -3.7, 1e9 + 0.9, 0.49, 100.999};
int main(void) {
  long sum = 0;
  long long sum64 = 0;
  for (int round = 0; round < 3000; round++) {
    for (int i = 0; i < 8; i++) {
      long v = (long)in[i];
      long long w = (long long)in[i];
      sum += v;
      sum64 += w;
      if (round == 2999) printf("%ld %lld ", v, w);
    }
  }
  printf("\n%ld %lld\n", sum, sum64);
  return 0;
}
