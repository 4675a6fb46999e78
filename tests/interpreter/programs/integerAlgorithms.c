/* Ordinary integer C code: qsort over a seeded array, recursion, and the 64-bit division
   and shifts that libgcc carries out. It prints what it computes. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

/* A fixed start value makes the array, and so the printed output, the same on each run. */
static uint32_t seed = 12345;

/* Linear congruential step modulo 2^32, relying on unsigned wraparound. The low eight bits, which
   have short periods, are dropped. The first call turns 12345 into 3554416254 and returns
   13884438. */
static uint32_t nextRandom(void) {
  seed = seed * 1103515245u + 12345u;
  return seed >> 8;
}

static int compare(const void* a, const void* b) {
  int x = *(const int*)a, y = *(const int*)b;
  /* Gives -1, 0 or 1 without the overflow that x - y could hit for distant values. */
  return (x > y) - (x < y);
}

__attribute__((noinline)) static unsigned fibonacci(unsigned n) { return n < 2 ? n : fibonacci(n - 1) + fibonacci(n - 2); }

/* The inner call supplies the outer call's n, so the nesting is deep for small arguments;
   ackermann(2, 3) is 9. */
__attribute__((noinline)) static int ackermann(int m, int n) {
  if (m == 0) return n + 1;
  if (n == 0) return ackermann(m - 1, 1);
  return ackermann(m - 1, ackermann(m, n - 1));
}

/* Takes 2^n - 1 moves, 1023 for n = 10. The check value depends on the order of moves too: the
   first two, 1 to 2 and 1 to 3, add 5 and 6, giving 5 * 31 + 6 = 161. */
__attribute__((noinline)) static void hanoi(int n, int from, int to, int via, unsigned* moves, unsigned* check) {
  if (n == 0) return;
  hanoi(n - 1, from, via, to, moves, check);
  ++*moves;
  *check = *check * 31 + (unsigned)(from * 3 + to);
  hanoi(n - 1, via, to, from, moves, check);
}

int main(int argc, char** argv) {
  int values[200];
  /* Maps each number into -10000..10000; the first, 13884438, leaves 3744 and becomes -6256. */
  for (int i = 0; i < 200; ++i) values[i] = (int)(nextRandom() % 20001) - 10000;
  qsort(values, 200, sizeof values[0], compare);
  int sorted = 1;
  for (int i = 1; i < 200; ++i) sorted &= values[i - 1] <= values[i];
  printf("sorted %d: first %d, middle %d, last %d\n", sorted, values[0], values[100], values[199]);

  printf("fibonacci(20) %u, ackermann(2, 3) %d\n", fibonacci(20), ackermann(2, 3));
  unsigned moves = 0, check = 0;
  hanoi(10, 1, 3, 2, &moves, &check);
  printf("hanoi(10): %u moves, check %08x\n", moves, check);

  /* Volatile operands force the division and shifts to happen at run time instead of being folded
     into constants. */
  volatile uint64_t big = 0x123456789ABCDEF0ull + (uint64_t)argc;
  volatile int64_t negative = -0x0FEDCBA987654321ll - argc;
  volatile uint64_t divisor = 0x1234567ull;
  volatile int64_t signedDivisor = -977;
  printf("u64 %llu / %llu = %llu rem %llu\n", (unsigned long long)big, (unsigned long long)divisor,
         (unsigned long long)(big / divisor), (unsigned long long)(big % divisor));
  /* C division truncates toward zero, so the remainder takes the dividend's sign and is never
     positive here. */
  printf("s64 %lld / %lld = %lld rem %lld\n", (long long)negative, (long long)signedDivisor,
         (long long)(negative / signedDivisor), (long long)(negative % signedDivisor));
  /* Shifts by 0, 13, 26, 39 and 52; the last two move bits across a whole 32-bit half. */
  for (volatile int shift = 0; shift < 64; shift += 13) {
    printf("shift %2d: %016llx %016llx %016llx\n", shift, (unsigned long long)(big << shift),
           (unsigned long long)(big >> shift), (unsigned long long)(negative >> shift));
  }
  return (int)(check % 64);
}
