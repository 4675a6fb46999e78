/* Memory: brk, anonymous and file mappings (shared and private), mprotect, mremap,
 * munmap, and a write to read-only memory caught. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

/* The probes share this jump buffer: writeFaults fills it, a faulting write enters faultHandler,
   and the handler jumps back here with the signal number. A SIGSEGV outside writeFaults therefore
   has no valid place to return to. */
static sigjmp_buf recovery;
static void faultHandler(int signal) { siglongjmp(recovery, signal); }

/* Whether a write to ADDRESS faults; the fault is caught. */
static int writeFaults(volatile char* address) {
  /* The 1 saves the signal mask. SIGSEGV is blocked while its handler runs, and the jump leaves
     without a normal return, so without the restored mask the next fault would kill the program. */
  if (sigsetjmp(recovery, 1) != 0) return 1;
  *address = 1;
  return 0;
}

/* The result depends on byte order as well as values: bytes 1, 2 give 33, but 2, 1 give 63.
   Overflow wraps, as the type is unsigned. */
static unsigned sum(const unsigned char* bytes, size_t length) {
  unsigned total = 0;
  for (size_t i = 0; i < length; i++) total = total * 31 + bytes[i];
  return total;
}

int main(void) {
  signal(SIGSEGV, faultHandler);
  long page = sysconf(_SC_PAGESIZE);
  printf("page size %ld\n", page);

  /* brk grows and shrinks the heap's end. */
  char* start = sbrk(0);
  char* grown = sbrk(3 * page);
  printf("sbrk: old end returned %s\n", grown == start ? "yes" : "no");
  memset(start, 0x5A, 3 * page);
  printf("grown heap written, sum %08x\n", sum((unsigned char*)start, 3 * page));
  /* sbrk returns the old end even when shrinking, so a second sbrk(0) is needed to read the new
     one. */
  sbrk(-3 * page);
  printf("shrunk back: %s\n", sbrk(0) == start ? "yes" : "no");

  /* Anonymous memory: zeroed, protected, remapped. */
  unsigned char* anonymous = mmap(NULL, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  int zeros = 1;
  for (long i = 0; i < 4 * page; i++) zeros &= anonymous[i] == 0;
  printf("anonymous pages zeroed: %s\n", zeros ? "yes" : "no");
  for (long i = 0; i < 4 * page; i++) anonymous[i] = (unsigned char)(i * 13);
  mprotect(anonymous + page, page, PROT_READ);
  printf("write to page 0 faults %d, to the read-only page 1 faults %d\n", writeFaults((char*)anonymous),
         writeFaults((char*)anonymous + page + 5));
  mprotect(anonymous + page, page, PROT_READ | PROT_WRITE);
  printf("after mprotect back, page 1 faults %d\n", writeFaults((char*)anonymous + page + 5));
  /* The probe that succeeded left a 1 here, so the pattern byte is put back. Byte 0 keeps its 1
     from the earlier probe, which does no harm because the sum is taken afterwards. */
  anonymous[page + 5] = (unsigned char)((page + 5) * 13);
  unsigned before = sum(anonymous, 4 * page);
  /* The block may move, so only the returned pointer is used from here on. */
  unsigned char* moved = mremap(anonymous, 4 * page, 64 * page, MREMAP_MAYMOVE);
  printf("mremap to 64 pages: contents kept %s, new pages zeroed %s\n", sum(moved, 4 * page) == before ? "yes" : "no",
         moved[63 * page] == 0 ? "yes" : "no");
  munmap(moved, 64 * page);

  /* A file, shared and private mappings of it. */
  char name[] = "corpus-memory-XXXXXX";
  int fd = mkstemp(name);
  char block[8192];
  for (size_t i = 0; i < sizeof block; i++) block[i] = (char)('a' + i % 26);
  write(fd, block, sizeof block);
  char* shared = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  char* private = mmap(NULL, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
  /* 4096 % 26 is 14, so this page starts at 'o' and prints 'opqrstuvwx'. */
  printf("mapped file reads '%.10s'\n", shared + 4096);
  memcpy(shared + 4096, "SHARED", 6);
  memcpy(private, "PRIVATE", 7);
  msync(shared, 8192, MS_SYNC);
  char readBack[16] = {0};
  pread(fd, readBack, 10, 4096);
  printf("file after a shared write: '%s'\n", readBack);
  pread(fd, readBack, 10, 0);
  printf("file after a private write: '%s'; private copy '%.10s'\n", readBack, private);
  /* Only the first private page was written and so copied; the second still shows the file's page. */
  printf("private mapping sees the shared write: '%.6s'\n", private + 4096);
  munmap(shared, 8192);
  munmap(private, 8192);
  char* readOnly = mmap(NULL, 8192, PROT_READ, MAP_SHARED, fd, 0);
  printf("write to a read-only file mapping faults %d\n", writeFaults(readOnly + 10));
  munmap(readOnly, 8192);
  close(fd);
  unlink(name);

  /* Unmapped memory faults; MAP_FIXED replaces a mapping. */
  char* gone = mmap(NULL, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(gone + page, page);
  printf("write to an unmapped page faults %d, to its neighbour %d\n", writeFaults(gone + page), writeFaults(gone));
  /* The neighbour probe left a 1 in this page, so reading 0 shows that the old page was replaced. */
  char* fixed = mmap(gone, page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  printf("MAP_FIXED at the same place: %s, zeroed %s\n", fixed == gone ? "yes" : "no", fixed[0] == 0 ? "yes" : "no");

  /* malloc of many sizes. */
  void* blocks[200];
  unsigned total = 0;
  for (int i = 0; i < 200; i++) {
    /* Sizes run from 1 to 50000, so size - 1 is a valid index: i = 51 gives 847 + 1. */
    size_t size = (size_t)(i * 997 % 50000) + 1;
    blocks[i] = malloc(size);
    memset(blocks[i], i, size);
    /* The last byte holds i, so the total is 0 + 1 + ... + 199 = 19900. */
    total += ((unsigned char*)blocks[i])[size - 1];
  }
  for (int i = 0; i < 200; i += 2) free(blocks[i]);
  /* Every remaining block grows, with freed neighbours in between. */
  for (int i = 1; i < 200; i += 2) blocks[i] = realloc(blocks[i], 100000);
  for (int i = 1; i < 200; i += 2) free(blocks[i]);
  printf("malloc, realloc and free of 200 blocks: %u\n", total);
  return 0;
}
