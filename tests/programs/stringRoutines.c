/* The C library's string and memory routines, which it chooses by the processor's features:
 * strlen, strcpy, strcat, strchr, strrchr, memchr, memcmp, strcmp, memcpy, memmove and memset
 * over lengths 0 to 300 at every alignment 0 to 15, each result checked against a plain byte
 * loop, and again on buffers that end at a page boundary before an inaccessible page, where
 * reading a byte too far faults. One digest per routine is printed, and every disagreement.
 * The library takes its SSE2 forms only on processors whose CPUID vendor it knows; where CPUID
 * offers SSE2 the static build runs them once more by their own names, printing only what
 * disagrees (so that the output is the same with SSE2 off). */
#include <cpuid.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

enum { MAX_LENGTH = 300, ALIGNMENTS = 16, AREA = 1024 };

/* Called through these, the routines are the library's and never the compiler's inline forms. */
static size_t (*volatile libStrlen)(const char*) = strlen;
static char* (*volatile libStrcpy)(char*, const char*) = strcpy;
static char* (*volatile libStrcat)(char*, const char*) = strcat;
static char* (*volatile libStrchr)(const char*, int) = strchr;
static char* (*volatile libStrrchr)(const char*, int) = strrchr;
static void* (*volatile libMemchr)(const void*, int, size_t) = memchr;
static int (*volatile libMemcmp)(const void*, const void*, size_t) = memcmp;
static int (*volatile libStrcmp)(const char*, const char*) = strcmp;
static void* (*volatile libMemcpy)(void*, const void*, size_t) = memcpy;
static void* (*volatile libMemmove)(void*, const void*, size_t) = memmove;
static void* (*volatile libMemset)(void*, int, size_t) = memset;

/* The library's SSE2 forms, present in the static build only. */
#define SSE2_FORM(type, name, parameters) extern type name parameters __attribute__((weak));
SSE2_FORM(char*, __strcpy_sse2, (char*, const char*))
SSE2_FORM(char*, __strcat_sse2, (char*, const char*))
SSE2_FORM(char*, __strchr_sse2, (const char*, int))
SSE2_FORM(char*, __strchr_sse2_bsf, (const char*, int))
SSE2_FORM(char*, __strrchr_sse2, (const char*, int))
SSE2_FORM(char*, __strrchr_sse2_bsf, (const char*, int))
SSE2_FORM(void*, __memchr_sse2, (const void*, int, size_t))
SSE2_FORM(void*, __memchr_sse2_bsf, (const void*, int, size_t))
SSE2_FORM(void*, __memset_sse2, (void*, int, size_t))
SSE2_FORM(void*, __memset_sse2_rep, (void*, int, size_t))

enum { STRLEN, STRCPY, STRCAT, STRCHR, STRRCHR, MEMCHR, MEMCMP, STRCMP, MEMCPY, MEMMOVE, MEMSET, ROUTINES };
static const char* const NAMES[ROUTINES] = {"strlen", "strcpy", "strcat", "strchr", "strrchr", "memchr",
                                            "memcmp", "strcmp", "memcpy", "memmove", "memset"};
static uint32_t digest[ROUTINES];
static unsigned failures;
static int quiet;  /* the SSE2 forms' run: disagreements only, no digest */

static void note(int routine, uint32_t value) {
  if (!quiet) digest[routine] = digest[routine] * 31u + value + 1u;
}

static void check(int routine, long got, long want, size_t length, unsigned alignment, const char* where) {
  note(routine, (uint32_t)got);
  if (got != want && failures++ < 40)
    printf("%s %s length %zu alignment %u: %ld, expected %ld\n", NAMES[routine], where, length, alignment, got, want);
}

static int sign(int v) { return (v > 0) - (v < 0); }

/* Bytes 1..255 in a pattern that repeats every 251 bytes: no zero inside a string. */
static unsigned char patternByte(size_t i, unsigned seed) { return (unsigned char)(1 + (i * 7 + seed) % 251); }

static void fillString(char* s, size_t length, unsigned seed) {
  for (size_t i = 0; i < length; i++) s[i] = (char)patternByte(i, seed);
  s[length] = 0;
}

static long plainLength(const char* s) {
  long n = 0;
  while (s[n]) n++;
  return n;
}

/* The routines on a string of `length` bytes at `s` (its terminator included, so s[length]
 * must be accessible) and, for the copies, a destination `d` of length + 1 bytes. */
static void run(char* s, char* d, size_t length, unsigned alignment, const char* where) {
  const unsigned seed = (unsigned)length * 3u + alignment;
  fillString(s, length, seed);
  check(STRLEN, (long)libStrlen(s), (long)length, length, alignment, where);

  /* strchr and strrchr of a byte present (the last byte, also found earlier when the pattern
   * repeats), of one absent and of the terminator. */
  const int present = length ? (unsigned char)s[length - 1] : 'x', absent = 0;
  long first = -1, last = -1;
  for (size_t i = 0; i < length; i++)
    if ((unsigned char)s[i] == present) {
      if (first < 0) first = (long)i;
      last = (long)i;
    }
  char* r = libStrchr(s, present);
  check(STRCHR, r ? r - s : -1, first, length, alignment, where);
  r = libStrchr(s, absent);
  check(STRCHR, r ? r - s : -1, (long)length, length, alignment, where);
  r = libStrrchr(s, present);
  check(STRRCHR, r ? r - s : -1, last, length, alignment, where);
  r = libStrrchr(s, 0);
  check(STRRCHR, r ? r - s : -1, (long)length, length, alignment, where);
  void* m = libMemchr(s, present, length);
  check(MEMCHR, m ? (char*)m - s : -1, first, length, alignment, where);
  m = libMemchr(s, 0, length + 1);
  check(MEMCHR, m ? (char*)m - s : -1, (long)length, length, alignment, where);

  if (d == NULL) return;
  libMemset(d, 0x55, length + 1);
  check(STRCPY, libStrcpy(d, s) == d, 1, length, alignment, where);
  check(STRCPY, memcmp(d, s, length + 1) == 0, 1, length, alignment, where);
  check(STRCMP, sign(libStrcmp(d, s)), 0, length, alignment, where);
  check(MEMCMP, sign(libMemcmp(d, s, length)), 0, length, alignment, where);
  if (length > 0) {
    /* A difference in the last byte, either way, as unsigned bytes compare. */
    const size_t at = length - 1;
    const unsigned char original = (unsigned char)d[at];
    d[at] = (char)(original == 0xFF ? 0x01 : 0xFF);
    const int want = original == 0xFF ? -1 : 1;
    check(STRCMP, sign(libStrcmp(d, s)), want, length, alignment, where);
    check(MEMCMP, sign(libMemcmp(d, s, length)), want, length, alignment, where);
    check(MEMCMP, sign(libMemcmp(s, d, length)), -want, length, alignment, where);
    d[at] = (char)original;
  }
}

/* strcat, memcpy, memmove and memset with `length` bytes at the given alignments of the
 * destination and source in `area` (AREA bytes). */
static void runCopies(unsigned char* area, size_t length, unsigned da, unsigned sa) {
  unsigned char* src = area + sa;
  unsigned char* dst = area + 512 + da;
  const unsigned seed = (unsigned)length + da * 16u + sa;
  for (size_t i = 0; i < AREA; i++) area[i] = (unsigned char)(i * 13 + 5);
  for (size_t i = 0; i < length; i++) src[i] = patternByte(i, seed);

  check(MEMCPY, libMemcpy(dst, src, length) == dst, 1, length, da * 16u + sa, "");
  long bad = -1;
  for (size_t i = 0; i < length && bad < 0; i++)
    if (dst[i] != src[i]) bad = (long)i;
  check(MEMCPY, bad, -1, length, da * 16u + sa, "content");
  check(MEMCPY, dst[length], (unsigned char)((512 + da + length) * 13 + 5), length, da * 16u + sa, "after");
  if (da > 0) check(MEMCPY, dst[-1], (unsigned char)((511 + da) * 13 + 5), length, da * 16u + sa, "before");

  /* memmove within one buffer, overlapping both ways by the alignment difference. */
  unsigned char expected[MAX_LENGTH + 32];
  unsigned char* from = area + 100 + sa;
  unsigned char* to = area + 100 + da;
  memcpy(expected, from, length);
  check(MEMMOVE, libMemmove(to, from, length) == to, 1, length, da * 16u + sa, "");
  bad = -1;
  for (size_t i = 0; i < length && bad < 0; i++)
    if (to[i] != expected[i]) bad = (long)i;
  check(MEMMOVE, bad, -1, length, da * 16u + sa, "content");

  check(MEMSET, libMemset(dst, 0xA5, length) == dst, 1, length, da * 16u + sa, "");
  bad = -1;
  for (size_t i = 0; i < length && bad < 0; i++)
    if (dst[i] != 0xA5) bad = (long)i;
  check(MEMSET, bad, -1, length, da * 16u + sa, "content");
  check(MEMSET, dst[length], (unsigned char)((512 + da + length) * 13 + 5), length, da * 16u + sa, "after");

  /* strcat of a string of `length` bytes onto one of (sa) bytes. */
  char* head = (char*)area + 512 + da;
  fillString(head, sa, seed + 1);
  fillString((char*)src, length, seed);
  check(STRCAT, libStrcat(head, (char*)src) == head, 1, length, da * 16u + sa, "");
  check(STRCAT, plainLength(head), (long)(sa + length), length, da * 16u + sa, "length");
  check(STRCAT, memcmp(head + sa, src, length + 1) == 0, 1, length, da * 16u + sa, "content");
}

/* Every routine over every length and alignment, then at the page end. */
static int runAll(void) {
  static unsigned char area[AREA + 64] __attribute__((aligned(16)));
  static char copy[MAX_LENGTH + 64] __attribute__((aligned(16)));

  for (size_t length = 0; length <= MAX_LENGTH; length++)
    for (unsigned alignment = 0; alignment < ALIGNMENTS; alignment++) {
      run((char*)area + alignment, copy + (alignment * 7) % ALIGNMENTS, length, alignment, "");
      runCopies(area, length, alignment, (alignment * 5 + (unsigned)length) % ALIGNMENTS);
    }

  /* Strings and buffers whose last byte is the last of a page before an inaccessible page. */
  const long page = sysconf(_SC_PAGESIZE);
  char* pages = mmap(NULL, 2 * (size_t)page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (pages == MAP_FAILED || mprotect(pages + page, (size_t)page, PROT_NONE) != 0) {
    perror("mapping");
    return 1;
  }
  char* end = pages + page;
  for (size_t length = 0; length <= MAX_LENGTH; length++) {
    char* s = end - length - 1;
    run(s, copy, length, (unsigned)((uintptr_t)s & 15), "at the page end");
    /* The library's copy of that string into the page end, and comparisons running up to it. */
    fillString(copy, length, 9);
    check(STRCPY, libStrcpy(s, copy) == s, 1, length, 0, "into the page end");
    check(STRCMP, sign(libStrcmp(s, copy)), 0, length, 0, "at the page end");
    char* block = end - length;
    libMemset(block, 0x3C, length);
    check(MEMCHR, libMemchr(block, 0x3D, length) == NULL, 1, length, 0, "at the page end");
    libMemcpy(block, copy, length);
    check(MEMCMP, sign(libMemcmp(block, copy, length)), 0, length, 0, "at the page end");
    libMemmove(block, block + (length > 0), length - (length > 0));
    check(MEMMOVE, memcmp(block, copy + 1, length - (length > 0)) == 0 || length == 0, 1, length, 0, "page end");
  }
  munmap(pages, 2 * (size_t)page);
  return 0;
}

/* The library's SSE2 forms in place of its routines: the first of each pair, then the second. */
static void runSse2Forms(void) {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || (d & bit_SSE2) == 0) return;
  char* (*const finds[2][2])(const char*, int) = {{__strchr_sse2, __strrchr_sse2},
                                                  {__strchr_sse2_bsf, __strrchr_sse2_bsf}};
  void* (*const searches[2])(const void*, int, size_t) = {__memchr_sse2, __memchr_sse2_bsf};
  void* (*const fills[2])(void*, int, size_t) = {__memset_sse2, __memset_sse2_rep};
  if (__strcpy_sse2 && __strcat_sse2) {
    libStrcpy = __strcpy_sse2;
    libStrcat = __strcat_sse2;
  }
  quiet = 1;
  for (int i = 0; i < 2; i++) {
    if (finds[i][0] && finds[i][1]) {
      libStrchr = finds[i][0];
      libStrrchr = finds[i][1];
    }
    if (searches[i]) libMemchr = searches[i];
    if (fills[i]) libMemset = fills[i];
    if (runAll()) return;
  }
}

int main(void) {
  if (runAll()) return 1;
  runSse2Forms();

  for (int i = 0; i < ROUTINES; i++) printf("%-8s %08x\n", NAMES[i], digest[i]);
  printf("%u disagreements\n", failures);
  return failures != 0;
}
