/* Built with branch protection, every function of this program opens with ENDBR32
   (F3 0F 1E FB). It calls them directly and through pointers and prints what they give. */
#include <stdio.h>

typedef unsigned (*Step)(unsigned);

__attribute__((noinline)) static unsigned twice(unsigned x) { return x * 2; }
__attribute__((noinline)) static unsigned plusSeven(unsigned x) { return x + 7; }
__attribute__((noinline)) static unsigned rotate(unsigned x) { return (x << 3) | (x >> 29); }

__attribute__((noinline)) static unsigned apply(const Step* steps, int count, unsigned x) {
  for (int i = 0; i < count; ++i) x = steps[i](x);
  return x;
}

int main(int argc, char** argv) {
  static const Step steps[] = {twice, plusSeven, rotate, plusSeven, twice};
  unsigned value = apply(steps, 5, (unsigned)argc);
  printf("%s: %u after %d steps, direct %u\n", argc > 1 ? argv[1] : "none", value, 5, rotate(twice(value)));
  return (int)(value % 7);
}
