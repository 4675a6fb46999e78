/* Repeated string instructions that fault part way: a copy, a store and a doubleword copy
 * run into a page with no access, whose SIGSEGV handler opens the page and returns; the
 * instruction goes on where it stopped and finishes the copy. Up and down, on the source
 * side and on the destination side. Prints what the handler saw and what was copied. */
#define _GNU_SOURCE
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static char *area;
static long page;
static int faults;
static long firstFault;

static void openPage(int signal, siginfo_t *info, void *context) {
  (void)signal;
  (void)context;
  char *at = (char *)info->si_addr;
  if (faults++ == 0) firstFault = at - area;
  mprotect((char *)((unsigned long)at & ~(unsigned long)(page - 1)), page, PROT_READ | PROT_WRITE);
}

/* Each leaves the counts and pointers as the instruction left them. */
static unsigned long moveBytes(char **to, const char **from, unsigned long count, int down) {
  if (down)
    __asm__ volatile("std\n\trep movsb\n\tcld" : "+D"(*to), "+S"(*from), "+c"(count) : : "memory");
  else
    __asm__ volatile("rep movsb" : "+D"(*to), "+S"(*from), "+c"(count) : : "memory");
  return count;
}

static unsigned long moveWords(char **to, const char **from, unsigned long count) {
  __asm__ volatile("rep movsl" : "+D"(*to), "+S"(*from), "+c"(count) : : "memory");
  return count;
}

static unsigned long storeBytes(char **to, unsigned long count, int value) {
  __asm__ volatile("rep stosb" : "+D"(*to), "+c"(count) : "a"(value) : "memory");
  return count;
}

static unsigned checksum(const char *p, unsigned long n) {
  unsigned sum = 0;
  for (unsigned long i = 0; i < n; ++i) sum = sum * 31 + (unsigned char)p[i];
  return sum;
}

/* Pages 0-3 readable and writable with a pattern in pages 0 and 1; `closed` loses access. */
static void reset(int closed) {
  mprotect(area, 4 * page, PROT_READ | PROT_WRITE);
  for (long i = 0; i < 4 * page; ++i) area[i] = (char)(i * 7 + 3);
  memset(area + 2 * page, 0, 2 * page);
  mprotect(area + closed * page, page, PROT_NONE);
  faults = 0;
  firstFault = -1;
}

static void report(const char *name, unsigned long left, const char *to, const char *from, const char *copy,
                   unsigned long length) {
  printf("%s: faults %d first at %ld left %lu to +%ld from +%ld copy %08x\n", name, faults, firstFault, left,
         (long)(to - area), (long)(from - area), checksum(copy, length));
}

int main(void) {
  page = sysconf(_SC_PAGESIZE);
  area = mmap(NULL, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (area == MAP_FAILED) return 1;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = openPage;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, NULL);

  /* The destination runs from page 2 into page 3, which is closed. */
  reset(3);
  char *to = area + 3 * page - 1000;
  const char *from = area + 100;
  unsigned long left = moveBytes(&to, &from, 3000, 0);
  report("movsb up into a closed destination", left, to, from, area + 3 * page - 1000, 3000);

  /* The copy goes down, its source from page 2 into page 1, which is closed. */
  reset(1);
  to = area + 3 * page + 1999;
  from = area + 2 * page + 499;
  left = moveBytes(&to, &from, 2000, 1);
  report("movsb down from a closed source", left, to, from, area + 3 * page, 2000);

  /* Doublewords, the source closed at page 1. */
  reset(1);
  to = area + 2 * page + 8;
  from = area + page - 404;
  left = moveWords(&to, &from, 500);
  report("movsd up from a closed source", left, to, from, area + 2 * page + 8, 2000);

  /* A store into a closed page 3. */
  reset(3);
  to = area + 3 * page - 10;
  left = storeBytes(&to, 30, 0x5A);
  report("stosb up into a closed destination", left, to, to, area + 3 * page - 10, 30);
  return 0;
}
