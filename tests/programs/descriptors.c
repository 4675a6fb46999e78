/* Descriptors: pipe, dup and dup2, fcntl flags, select and poll on pipes, and
 * close-on-exec seen across an exec of this program. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

/* After the exec: which of the two descriptors survived. */
static int afterExec(char** argv) {
  /* main has checked that argc is 4, so both indexes exist. An exec keeps descriptor numbers, so
     the numbers passed as text still name the same pipe ends here. */
  int kept = atoi(argv[2]), closed = atoi(argv[3]);
  printf("after exec: the plain descriptor is %s, the close-on-exec one %s\n",
         fcntl(kept, F_GETFD) >= 0 ? "open" : "closed", fcntl(closed, F_GETFD) >= 0 ? "open" : "closed");
  char buffer[32] = {0};
  /* The 9 bytes written before the exec are still in the pipe. Leaving the last byte of the buffer
     alone keeps the text terminated. */
  read(kept, buffer, sizeof buffer - 1);
  printf("read through the inherited descriptor: '%s'\n", buffer);
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 4 && strcmp(argv[1], "after-exec") == 0) return afterExec(argv);

  int ends[2];
  pipe(ends);
  /* This holds if the program starts with just 0, 1 and 2 open; an inherited 3 or 4 turns the
     answer into "no". */
  printf("pipe descriptors are the lowest free: %s\n", ends[0] == 3 && ends[1] == 4 ? "yes" : "no");
  write(ends[1], "through the pipe", 16);
  char buffer[64] = {0};
  ssize_t length = read(ends[0], buffer, sizeof buffer);
  printf("read %zd: '%s'\n", length, buffer);

  int copy = dup(ends[1]);
  int fixed = dup2(ends[1], 20);
  printf("dup gave %d, dup2 gave %d\n", copy, fixed);
  write(fixed, "via 20", 6);
  memset(buffer, 0, sizeof buffer);
  read(ends[0], buffer, sizeof buffer);
  printf("written through 20, read '%s'\n", buffer);
  /* A pipe reports a hangup only once no write end is open, so both duplicates must go before the
     last poll can see the close of ends[1]. */
  close(copy);
  close(fixed);

  int flags = fcntl(ends[0], F_GETFL);
  printf("read end: O_RDONLY %d, O_NONBLOCK %d\n", (flags & O_ACCMODE) == O_RDONLY, !!(flags & O_NONBLOCK));
  fcntl(ends[0], F_SETFL, flags | O_NONBLOCK);
  errno = 0;
  length = read(ends[0], buffer, sizeof buffer);
  printf("nonblocking read of an empty pipe: %zd, %s\n", length, strerror(errno));
  printf("F_GETFD before %d, ", fcntl(ends[0], F_GETFD));
  fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  printf("after F_SETFD %d\n", fcntl(ends[0], F_GETFD));
  /* F_DUPFD takes the lowest free number from 50 up, so with those free the two calls give 50 and
     51. A duplicate does not inherit FD_CLOEXEC from ends[0]; the second command sets it on its
     own copy. */
  int above = fcntl(ends[0], F_DUPFD, 50);
  int aboveCloexec = fcntl(ends[0], F_DUPFD_CLOEXEC, 50);
  printf("F_DUPFD from 50: %d, F_DUPFD_CLOEXEC: %d with flags %d\n", above, aboveCloexec, fcntl(aboveCloexec, F_GETFD));
  close(above);
  close(aboveCloexec);

  /* select and poll: nothing ready, then the read end ready. */
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(ends[0], &readable);
  struct timeval wait = {0, 50000};
  printf("select on an empty pipe: %d\n", select(ends[0] + 1, &readable, NULL, NULL, &wait));
  fd_set writable;
  FD_ZERO(&writable);
  FD_SET(ends[1], &writable);
  int ready = select(ends[1] + 1, NULL, &writable, NULL, NULL);
  printf("select for writing: %d, set %d\n", ready, FD_ISSET(ends[1], &writable));
  write(ends[1], "x", 1);
  /* select overwrote the set and, on Linux, also the timeout, which is 0 after the first wait ran
     out, so both are filled in again. */
  FD_ZERO(&readable);
  FD_SET(ends[0], &readable);
  wait.tv_usec = 50000;
  ready = select(ends[0] + 1, &readable, NULL, NULL, &wait);
  printf("select after a write: %d, set %d\n", ready, FD_ISSET(ends[0], &readable));
  struct pollfd watched[2] = {{ends[0], POLLIN, 0}, {ends[1], POLLOUT, 0}};
  ready = poll(watched, 2, 100);
  printf("poll: %d, revents %#x %#x\n", ready, watched[0].revents, watched[1].revents);
  /* The byte is taken out first, so that the next poll sees an empty pipe without a writer:
     POLLHUP and no POLLIN. */
  read(ends[0], buffer, 1);
  close(ends[1]);
  watched[0].revents = 0;
  ready = poll(watched, 1, 100);
  printf("poll after the writer closed: %d, revents %#x\n", ready, watched[0].revents);
  close(ends[0]);
  errno = 0;
  int closed = close(ends[0]);
  printf("close of a closed descriptor: %d, %s\n", closed, strerror(errno));

  /* Close-on-exec across an exec of this program. */
  int plain[2], cloexec[2];
  pipe(plain);
  pipe2(cloexec, O_CLOEXEC);
  write(plain[1], "inherited", 9);
  close(plain[1]);
  char keptText[16], closedText[16];
  snprintf(keptText, sizeof keptText, "%d", plain[0]);
  snprintf(closedText, sizeof closedText, "%d", cloexec[0]);
  /* The exec discards the stdio buffer with the old image, so lines not flushed here would be lost
     when stdout is a file or a pipe. */
  fflush(stdout);
  execl("/proc/self/exe", argv[0], "after-exec", keptText, closedText, (char*)NULL);
  printf("exec failed: %s\n", strerror(errno));
  return 1;
}
