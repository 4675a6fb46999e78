/* The copies inside the kernel: a 1 MiB patterned file copied by sendfile64 without an
   offset, 16 MiB a request until 0 (as busybox cat and cp copy), checksummed; sendfile64 at
   an offset and the 32-bit sendfile near the end, the position kept; the file into a pipe
   read by a forked child; splice both ways with offsets, tee, a length of 0, two files, a
   pipe with an offset and an offset in a read-only page; sendfile64 with an unmapped
   offset and a closed descriptor; vmsplice of three segments, to a file and of 1025. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#define FILE_BYTES (1 << 20)

static void show(const char *what, long result) {
  if (result < 0)
    printf("%s -1 errno %d (%s)\n", what, errno, strerror(errno));
  else
    printf("%s %ld\n", what, result);
}

static unsigned checksum(const unsigned char *bytes, long count, unsigned sum) {
  for (long i = 0; i < count; ++i) sum = sum * 31 + bytes[i];
  return sum;
}

static unsigned checksumOf(int fd) {
  unsigned char buffer[8192];
  unsigned sum = 0;
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) sum = checksum(buffer, got, sum);
  return sum;
}

/* What a pipe holds now, as text. */
static void showPipe(const char *what, int fd) {
  char buffer[64] = {0};
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  ssize_t got = read(fd, buffer, sizeof buffer - 1);
  fcntl(fd, F_SETFL, flags);
  printf("%s: %zd '%s'\n", what, got < 0 ? 0 : got, got < 0 ? "" : buffer);
}

int main(void) {
  static unsigned char pattern[FILE_BYTES];
  for (int i = 0; i < FILE_BYTES; ++i) pattern[i] = (unsigned char)('a' + i * 7 % 26);
  int source = open("t.src", O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (source < 0 || write(source, pattern, FILE_BYTES) != FILE_BYTES) return 2;
  lseek(source, 0, SEEK_SET);
  printf("source checksum %08x\n", checksum(pattern, FILE_BYTES, 0));

  /* As busybox copies: 16 MiB a request until 0. */
  int copy = open("t.dst", O_RDWR | O_CREAT | O_TRUNC, 0644);
  long total = 0, requests = 0;
  ssize_t moved;
  while ((moved = sendfile64(copy, source, NULL, 16 << 20)) > 0) {
    total += moved;
    ++requests;
  }
  show("last sendfile64", moved);
  printf("copied %ld in %s\n", total, requests > 0 ? "one or more requests" : "none");
  lseek(copy, 0, SEEK_SET);
  printf("copy checksum %08x\n", checksumOf(copy));

  int ends[2];
  if (pipe(ends) != 0) return 2;
  lseek(source, 100, SEEK_SET);
  off64_t wide = 1000;
  show("sendfile64 at 1000", sendfile64(ends[1], source, &wide, 20));
  printf("offset %lld position %ld\n", (long long)wide, (long)lseek(source, 0, SEEK_CUR));
  showPipe("pipe", ends[0]);
  off_t narrow = FILE_BYTES - 6;
  show("sendfile near the end", sendfile(ends[1], source, &narrow, 20));
  printf("offset %ld position %ld\n", (long)narrow, (long)lseek(source, 0, SEEK_CUR));
  showPipe("pipe", ends[0]);

  /* The whole file into a pipe, read by a child. */
  int toChild[2];
  if (pipe(toChild) != 0) return 2;
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    close(toChild[1]);
    printf("child read checksum %08x\n", checksumOf(toChild[0]));
    return 0;
  }
  close(toChild[0]);
  off64_t start = 0;
  long sent = 0;
  while (sent < FILE_BYTES && (moved = sendfile64(toChild[1], source, &start, FILE_BYTES)) > 0) sent += moved;
  close(toChild[1]);
  int status = 0;
  waitpid(child, &status, 0);
  printf("sent to the child %ld, child status %d\n", sent, WEXITSTATUS(status));

  /* splice both ways with offsets. */
  loff_t in = 26;
  show("splice file to pipe", splice(source, &in, ends[1], NULL, 10, 0));
  printf("offset %lld\n", (long long)in);
  loff_t out = 4;
  show("splice pipe to file", splice(ends[0], NULL, copy, &out, 10, 0));
  printf("offset %lld\n", (long long)out);
  char back[11] = {0};
  pread(copy, back, 10, 4);
  printf("file holds '%s'\n", back);

  int other[2];
  if (pipe(other) != 0) return 2;
  write(ends[1], "teeing", 6);
  show("tee", tee(ends[0], other[1], 100, 0));
  showPipe("tee's copy", other[0]);
  showPipe("tee's source", ends[0]);
  show("splice of 0", splice(source, NULL, ends[1], NULL, 0, 0));
  show("splice between two files", splice(source, NULL, copy, NULL, 10, 0));
  loff_t onPipe = 0;
  show("splice from a pipe with an offset", splice(ends[0], &onPipe, copy, NULL, 10, 0));

  loff_t *readOnly = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *readOnly = 52;
  mprotect(readOnly, 4096, PROT_READ);
  show("splice with a read-only offset", splice(source, readOnly, ends[1], NULL, 5, 0));
  printf("offset %lld\n", (long long)*readOnly);
  showPipe("pipe", ends[0]);

  char *gone = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  munmap(gone, 4096);
  show("sendfile64 with an unmapped offset", sendfile64(ends[1], source, (off64_t *)gone, 5));
  int closed = dup(source);
  close(closed);
  show("sendfile64 from a closed descriptor", sendfile64(ends[1], closed, NULL, 5));
  show("sendfile64 to a closed descriptor", sendfile64(closed, source, NULL, 5));
  showPipe("pipe", ends[0]);

  char first[] = "abcd", last[] = "efgh";
  struct iovec segments[3] = {{first, 4}, {NULL, 0}, {last, 4}};
  show("vmsplice of three segments", vmsplice(ends[1], segments, 3, 0));
  showPipe("pipe", ends[0]);
  show("vmsplice to a file", vmsplice(copy, segments, 3, 0));
  static struct iovec many[1025];
  for (int i = 0; i < 1025; ++i) many[i] = (struct iovec){first, 1};
  show("vmsplice of 1025", vmsplice(ends[1], many, 1025, 0));
  return 0;
}
