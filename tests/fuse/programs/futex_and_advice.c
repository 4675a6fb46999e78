/* futex on a word of the program's own, the robust lists, an eventfd counter's bytes, and
   the memory advice, locking, sync and residency calls, each answer printed. Cases where
   qemu-i386 and Linux differ (advice and sync over a hole, the priority-inheritance
   operations) are left out. */
#define _GNU_SOURCE
#include <errno.h>
#include <linux/futex.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* Gives the result, or errno when the result is -1. Both print as a plain number, so an error of
   22 looks like a count of 22; errno is read here before another call can change it. */
static int answer(long result) { return result == -1 ? errno : (int)result; }

static long futexCall(void* word, int operation, uint32_t value, const void* timeout) {
  return syscall(SYS_futex, word, operation, value, timeout, NULL, 0);
}

/* The word holds 1 throughout. A second element follows it so that the unaligned case still points
   inside the array. */
static void futexes(void) {
  static uint32_t word[2] = {1, 0};
  struct timespec shortWait = {0, 1000000};
  /* Expecting 2 while the word holds 1 fails at once with EAGAIN; the call never sleeps. */
  printf("futex mismatch %d\n", answer(futexCall(&word[0], FUTEX_WAIT_PRIVATE, 2, NULL)));
  /* The value matches, so this one does sleep, until the relative timeout of 1 ms ends it with
     ETIMEDOUT. */
  printf("futex timeout %d\n", answer(futexCall(&word[0], FUTEX_WAIT_PRIVATE, 1, &shortWait)));
  printf("futex idle wake %d\n", answer(futexCall(&word[0], FUTEX_WAKE_PRIVATE, 1, NULL)));
  printf("futex unaligned %d\n", answer(futexCall((char*)&word[0] + 1, FUTEX_WAIT_PRIVATE, 1, NULL)));
  /* Address 16 cannot be read, so the call fails on its timeout instead of sleeping without a
     limit. */
  printf("futex timeout pointer 16 %d\n", answer(futexCall(&word[0], FUTEX_WAIT_PRIVATE, 1, (void*)16)));
}

/* The kernel accepts just the exact size of its list head, which is three longs here. Pid 0 in the
   second call means the calling thread. */
static void robustLists(void) {
  long head[3] = {0, 0, 0};
  void* got = NULL;
  size_t length = 0;
  printf("set_robust_list %d\n", answer(syscall(SYS_set_robust_list, head, sizeof head)));
  printf("get_robust_list %d\n", answer(syscall(SYS_get_robust_list, 0, &got, &length)));
}

static void eventCounter(void) {
  int fd = eventfd(0, EFD_NONBLOCK);
  /* On a little-endian machine these eight bytes add 0x0102030405060708 to the counter, so the
     value read back shows whether the byte order was kept. */
  unsigned char bytes[16] = {8, 7, 6, 5, 4, 3, 2, 1};
  printf("eventfd write %d\n", answer(write(fd, bytes, 8)));
  uint64_t value = 0;
  printf("eventfd read %d", answer(read(fd, &value, 8)));
  printf(" value %llx\n", (unsigned long long)value);
  write(fd, bytes, 8);
  /* An eventfd read needs room for 8 bytes. This one is refused with EINVAL and leaves the counter
     alone, so the 16-byte read below still finds it. */
  printf("eventfd 4-byte read %d\n", answer(read(fd, bytes + 8, 4)));
  memset(bytes + 8, 0xEE, 8);
  unsigned char into[16];
  memset(into, 0xEE, sizeof into);
  /* Eight bytes arrive however large the buffer is; the last eight must still print as ee. */
  printf("eventfd 16-byte read %d:", answer(read(fd, into, 16)));
  for (int i = 0; i < 16; ++i) printf(" %02x", into[i]);
  printf("\n");
  close(fd);
}

static void advice(void) {
  const long page = 4096;
  unsigned char* area = mmap(NULL, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  memset(area, 0x5A, 4 * page);
  printf("madvise unaligned %d\n", answer(madvise(area + 1, page, MADV_DONTNEED)));
  printf("madvise length 0 %d\n", answer(madvise(area, 0, MADV_DONTNEED)));
  printf("madvise dontneed %d", answer(madvise(area + page, 2 * page, MADV_DONTNEED)));
  /* Pages 1 and 2 were dropped and read back as zeros, while pages 0 and 3 keep their bytes: 5a 00
     00 5a. */
  printf(" bytes %02x %02x %02x %02x\n", area[0], area[page], area[3 * page - 1], area[3 * page]);
  printf("madvise willneed %d\n", answer(madvise(area, 4 * page, MADV_WILLNEED)));
  /* Writing to all four pages brings the dropped ones back, so that mincore can report each as
     resident. */
  memset(area, 1, 4 * page);
  printf("mlock %d\n", answer(mlock(area, 2 * page)));
  printf("munlock %d\n", answer(munlock(area, 2 * page)));
  printf("msync %d\n", answer(msync(area, 4 * page, MS_SYNC)));
  unsigned char vector[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  printf("mincore %d", answer(mincore(area, 4 * page, vector)));
  /* Bit 0 alone is defined in a mincore byte, hence the masks. */
  printf(" resident %d %d %d %d\n", vector[0] & 1, vector[1] & 1, vector[2] & 1, vector[3] & 1);
  printf("mincore unaligned %d\n", answer(mincore(area + 1, page, vector)));
  /* Page 1 becomes a hole, so both ranges below cover mapped, unmapped and mapped pages and fail
     with ENOMEM. */
  munmap(area + page, page);
  printf("mlock over a hole %d\n", answer(mlock(area, 3 * page)));
  printf("mincore over a hole %d\n", answer(mincore(area, 3 * page, vector)));
  munmap(area, 4 * page);
  printf("mlockall(0) %d\n", answer(mlockall(0)));
}

int main(void) {
  futexes();
  robustLists();
  eventCounter();
  advice();
  return 0;
}
