/* A file and a pipe worked through the descriptor calls: pipe2, dup2, fcntl64 (flags and a
   lock query), _llseek past 4 GiB, pread64, readv and writev. Prints what each call gave. */
#define _GNU_SOURCE
/* Makes off_t 64 bits wide even on a 32-bit target. Without it the shift by 32 below would not fit
   the type, and no offset past 4 GiB could be asked for. */
#define _FILE_OFFSET_BITS 64
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/uio.h>
#include <unistd.h>

int main(void) {
  char name[] = "/tmp/descriptorFileXXXXXX";
  int fd = mkstemp(name);
  if (fd < 0) return 2;
  /* The open descriptor keeps the nameless file alive, so no later return has to remove it. */
  unlink(name);
  const char text[] = "0123456789abcdefghij";
  printf("write %zd\n", write(fd, text, 20));

  /* Each array is one byte longer than its iovec length, so the zero at the end survives and %s
     can print it. */
  char a[5] = {0}, b[7] = {0};
  struct iovec in[2] = {{a, 4}, {b, 6}};
  /* Reads "3456" from offset 3 without moving the file offset. After the seek to 5, readv fills a
     with "5678" and then b with "9abcde", 10 bytes in all. */
  ssize_t positioned = pread(fd, a, 4, 3);
  printf("pread64 %zd %s\n", positioned, a);
  printf("lseek %lld\n", (long long)lseek(fd, 5, SEEK_SET));
  ssize_t scattered = readv(fd, in, 2);
  printf("readv %zd %s %s\n", scattered, a, b);
  off_t far = lseek(fd, (off_t)1 << 32, SEEK_SET);
  printf("_llseek past 4 GiB %lld\n", (long long)far);
  printf("write far %zd\n", write(fd, "end", 3));
  printf("end of file at %lld\n", (long long)lseek(fd, 0, SEEK_END));

  int ends[2];
  printf("pipe2 %d\n", pipe2(ends, O_CLOEXEC));
  printf("close-on-exec %d\n", (fcntl(ends[0], F_GETFD) & FD_CLOEXEC) != 0);
  int flags = fcntl(ends[1], F_GETFL);
  printf("write end flags %#x\n", flags & (O_ACCMODE | O_NONBLOCK | O_APPEND));
  printf("set nonblocking %d\n", fcntl(ends[0], F_SETFL, O_NONBLOCK));
  char empty;
  ssize_t got = read(ends[0], &empty, 1);
  int number = errno;
  printf("empty pipe %zd %s\n", got, got < 0 && number == EAGAIN ? "EAGAIN" : "?");
  struct iovec out[3] = {{(void *)"ab", 2}, {(void *)"", 0}, {(void *)"cde", 3}};
  printf("writev %zd\n", writev(ends[1], out, 3));
  /* The copy shares the pipe's read end, so it gets the 5 bytes that writev gathered from 2 + 0 +
     3. */
  int copy = dup2(ends[0], 40);
  printf("dup2 %d\n", copy);
  char back[6] = {0};
  ssize_t through = read(copy, back, 5);
  printf("read through the copy %zd %s\n", through, back);

  struct flock lock = {.l_type = F_WRLCK, .l_whence = SEEK_SET, .l_start = 0, .l_len = 0};
  int query = fcntl(fd, F_GETLK, &lock);
  printf("lock query %d unlocked %d\n", query, lock.l_type == F_UNLCK);
  printf("close copy %d\n", close(copy));
  int again = close(copy);
  printf("close again %d %s\n", again, errno == EBADF ? "EBADF" : "?");
  return 0;
}
