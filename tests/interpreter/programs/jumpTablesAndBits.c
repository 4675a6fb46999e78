/* A switch the compiler turns into a jump table, and bit scans. It prints what they give. */
#include <stdio.h>

/* Codes 0 to 9 are dense, which suits a table; anything outside, negative codes included, must
   fail the range check and give 1000. */
__attribute__((noinline)) static int dispatch(int code, int value) {
  switch (code) {
    case 0: return value + 1;
    case 1: return value * 3;
    case 2: return value - 7;
    case 3: return value ^ 0x55;
    case 4: return value << 2;
    case 5: return value >> 1;
    case 6: return -value;
    case 7: return value & 0xF0;
    case 8: return value | 0x101;
    case 9: return value % 13;
    default: return 1000;
  }
}

int main(int argc, char** argv) {
  int total = argc;
  /* Runs past both ends of the cases. With argc 1 the first pass gives 1000 and total becomes
     1007. */
  for (int i = -2; i < 14; ++i) {
    int r = dispatch(i, total + i);
    total = total * 7 + r;
    printf("code %2d -> %d\n", i, r);
  }
  /* Zero is left out because __builtin_clz and __builtin_ctz are undefined for it. 0x00F00F00
     gives lowest 8, highest 23, ones 8, leading 8 and trailing 8. */
  unsigned samples[] = {1, 2, 0x80000000u, 0x10000, 0x00F00F00, 0xFFFFFFFF, 0x12345678, 0x8};
  for (int i = 0; i < 8; ++i) {
    unsigned x = samples[i];
    printf("%08x: lowest %d highest %d ones %d leading %d trailing %d\n", x, __builtin_ffs((int)x) - 1,
           31 - __builtin_clz(x), __builtin_popcount(x), __builtin_clz(x), __builtin_ctz(x));
  }
  return total & 0x7F;
}
