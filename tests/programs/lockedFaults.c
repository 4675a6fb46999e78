/* Locked updates of operands in pages the program may not touch: no access at all, read
 * only, or a file's page past the file's end. The operands sit where one reservation covers
 * them (a byte and a halfword inside their word) and where none does (a word across two
 * words, a halfword in the last byte of its word, a word across the page boundary), and the
 * eight bytes of CMPXCHG8B on and off a multiple of 8. The handler prints the fault's offset
 * in the mapping and its code, opens the page (or makes the file long enough) and returns,
 * so the update goes on; the values after it are printed. */
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

static unsigned char* region;
static long page;
static int file = -1;

static void opened(int signo, siginfo_t* info, void* context) {
  (void)context;
  unsigned long offset = (unsigned long)((unsigned char*)info->si_addr - region);
  if (signo == SIGBUS) {
    /* (Where past the end an emulator reports this fault varies; only that it is there.) */
    printf("  signal %d code %d past the end: %s\n", signo, info->si_code,
           offset >= (unsigned long)page && offset < 3 * (unsigned long)page ? "yes" : "no");
    ftruncate(file, 2 * page);
    return;
  }
  printf("  signal %d code %d at offset %#lx\n", signo, info->si_code, offset);
  mprotect(region + page, page, PROT_READ | PROT_WRITE);
}

static void closeSecondPage(int protection) {
  memset(region + page - 8, 0x11, 16);
  mprotect(region + page, page, protection);
}

static void addWord(unsigned long offset, uint32_t value) {
  uint32_t* p = (uint32_t*)(region + offset);
  __asm__ volatile("lock addl %1, %0" : "+m"(*p) : "r"(value) : "cc", "memory");
  printf("lock add at %#lx: %08x\n", offset, *p);
}

static void exchangeAddHalfword(unsigned long offset, uint16_t value) {
  uint16_t* p = (uint16_t*)(region + offset);
  uint16_t old = value;
  __asm__ volatile("lock xaddw %1, %0" : "+m"(*p), "+r"(old) : : "cc", "memory");
  printf("lock xadd word at %#lx: old %04x new %04x\n", offset, old, *p);
}

static void incrementByte(unsigned long offset) {
  uint8_t* p = region + offset;
  __asm__ volatile("lock incb %0" : "+m"(*p) : : "cc", "memory");
  printf("lock inc byte at %#lx: %02x\n", offset, *p);
}

static void compareExchange8(unsigned long offset) {
  uint32_t* p = (uint32_t*)(region + offset);
  uint32_t low = 0x11111111, high = 0x11111111;
  __asm__ volatile("lock cmpxchg8b %0" : "+m"(*(uint64_t*)p), "+a"(low), "+d"(high)
                   : "b"(0x05060708), "c"(0x01020304) : "cc", "memory");
  printf("lock cmpxchg8b at %#lx: %08x %08x, seen %08x %08x\n", offset, p[0], p[1], low, high);
}

static void incrementWord(unsigned long offset) {
  uint32_t* p = (uint32_t*)(region + offset);
  __asm__ volatile("lock incl %0" : "+m"(*p) : : "cc", "memory");
  printf("lock inc at %#lx: %08x\n", offset, *p);
}

int main(void) {
  page = sysconf(_SC_PAGESIZE);
  region = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (region == MAP_FAILED) return 1;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = opened;
  action.sa_flags = SA_SIGINFO;
  sigaction(SIGSEGV, &action, NULL);
  setvbuf(stdout, NULL, _IONBF, 0);

  const int protections[] = {PROT_NONE, PROT_READ};
  for (int i = 0; i < 2; ++i) {
    printf("second page %s\n", protections[i] == PROT_NONE ? "closed" : "read only");
    closeSecondPage(protections[i]);
    addWord(page + 4, 0x01020304);
    closeSecondPage(protections[i]);
    addWord(page + 6, 0x01020304);
    closeSecondPage(protections[i]);
    exchangeAddHalfword(page + 3, 0x0102);
    closeSecondPage(protections[i]);
    exchangeAddHalfword(page + 2, 0x0102);
    closeSecondPage(protections[i]);
    incrementWord(page + 9);
    closeSecondPage(protections[i]);
    incrementByte(page + 5);
    closeSecondPage(protections[i]);
    addWord(page - 2, 0x01020304);
    closeSecondPage(protections[i]);
    compareExchange8(page + 8);
    closeSecondPage(protections[i]);
    compareExchange8(page + 12);
    closeSecondPage(protections[i]);
    compareExchange8(page - 4);
  }

  /* A file one page long under a mapping of two: the second page is past the file's end
   * until the handler lengthens the file. */
  FILE* stream = tmpfile();
  if (stream == NULL) return 1;
  file = fileno(stream);
  sigaction(SIGBUS, &action, NULL);
  munmap(region, 2 * page);
  printf("second page past the end of the file\n");
  const unsigned long offsets[] = {page + 6, page + 12};
  for (int i = 0; i < 2; ++i) {
    ftruncate(file, 0);
    ftruncate(file, page);
    region = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    if (region == MAP_FAILED) return 1;
    memset(region + page - 8, 0x11, 8);
    if (i == 0) addWord(offsets[i], 0x01020304);
    else compareExchange8(offsets[i]);
    munmap(region, 2 * page);
  }
  return 0;
}
