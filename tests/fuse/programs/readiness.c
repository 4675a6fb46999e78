/* Waiting for descriptors on pipes: select, pselect, poll, ppoll and epoll, with and
 * without timeouts, descriptors above the first set word and the errors the calls give;
 * with UNTIL_ALARM also waits ended by SIGALRM. Prints only what does not depend on timing. */
#define _GNU_SOURCE
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#ifdef UNTIL_ALARM
static void onAlarm(int signal) { (void)signal; }
#endif

/* Reads errno after the call passed as result has returned, so that call has to be the last one
   made before this. */
static void report(const char* what, int result) {
  if (result < 0)
    printf("%s: -1 %s\n", what, strerror(errno));
  else
    printf("%s: %d\n", what, result);
}

int main(void) {
  int ends[2];
  /* pipe takes the lowest free numbers, so dup2 below moves both ends to fixed ones. With 32-bit
     set words, 100 is bit 4 of word 3 and 40 is bit 8 of word 1. */
  if (pipe(ends) != 0) return 1;
  /* The read end above the first 64 descriptors, the write end in the second word. */
  const int reader = dup2(ends[0], 100);
  const int writer = dup2(ends[1], 40);
  close(ends[0]);
  close(ends[1]);

  fd_set readable, writable;
  FD_ZERO(&readable);
  FD_SET(reader, &readable);
  /* 30000 microseconds are 30 ms. Nothing is written yet, so select runs into the timeout, returns
     0 and clears the set; Linux also writes the time left back into tv. */
  struct timeval tv = {0, 30000};
  report("select on an empty pipe", select(reader + 1, &readable, NULL, NULL, &tv));
  printf("  still in the set: %d, time left %ld.%06ld\n", FD_ISSET(reader, &readable) != 0, (long)tv.tv_sec,
         (long)tv.tv_usec);

  /* These two bytes stay in the pipe until the read further down, so each wait before it finds the
     reader ready. */
  if (write(writer, "ab", 2) != 2) return 1;
  /* select overwrote the set and tv, so both are filled again before the next call. The result
     counts set bits over both sets, here 2. */
  FD_ZERO(&readable);
  FD_ZERO(&writable);
  FD_SET(reader, &readable);
  FD_SET(writer, &writable);
  tv.tv_sec = 5;
  tv.tv_usec = 0;
  report("select with a byte waiting", select(reader + 1, &readable, &writable, NULL, &tv));
  printf("  read %d write %d\n", FD_ISSET(reader, &readable) != 0, FD_ISSET(writer, &writable) != 0);

  sigset_t blockAll;
  sigfillset(&blockAll);
  FD_ZERO(&readable);
  FD_SET(reader, &readable);
  struct timespec ts = {1, 0};
  report("pselect with a mask", pselect(reader + 1, &readable, NULL, NULL, &ts, &blockAll));
  printf("  read %d\n", FD_ISSET(reader, &readable) != 0);

  /* poll skips an entry with a negative descriptor and sets its revents to 0, so three entries
     give the result 2. */
  struct pollfd fds[3] = {{reader, POLLIN, 0}, {writer, POLLOUT, 0}, {-1, POLLIN, 0}};
  report("poll", poll(fds, 3, 1000));
  for (int i = 0; i < 3; ++i) printf("  fd %d events %#x revents %#x\n", fds[i].fd, fds[i].events, fds[i].revents);
  report("poll without entries", poll(NULL, 0, 20));
  /* Stale bits that ppoll has to replace: the writer's revents should come back as POLLOUT alone. */
  fds[1].revents = 0x7777;
  ts.tv_sec = 0;
  ts.tv_nsec = 20000000;
  report("ppoll with a mask", ppoll(fds, 2, &ts, &blockAll));
  printf("  revents %#x %#x\n", fds[0].revents, fds[1].revents);

  int ep = epoll_create1(EPOLL_CLOEXEC);
  printf("epoll_create1: %s\n", ep >= 0 ? "a descriptor" : strerror(errno));
  struct epoll_event event;
  memset(&event, 0, sizeof event);
  event.events = EPOLLIN;
  /* The kernel hands data back unchanged. All eight bytes differ, so a swapped or lost half would
     show in the output. */
  event.data.u64 = 0x0102030405060708ULL;
  report("epoll_ctl add", epoll_ctl(ep, EPOLL_CTL_ADD, reader, &event));
  event.events = EPOLLOUT;
  event.data.u64 = 0x1112131415161718ULL;
  report("epoll_ctl add", epoll_ctl(ep, EPOLL_CTL_ADD, writer, &event));
  struct epoll_event out[4];
  memset(out, 0, sizeof out);
  int ready = epoll_wait(ep, out, 4, 1000);
  report("epoll_wait", ready);
  /* The kernel's order of ready descriptors is its own: print by data. */
  for (unsigned long long data = 0x0102030405060708ULL;; data = 0x1112131415161718ULL) {
    /* A failed wait leaves ready at -1 and this loop prints nothing. */
    for (int i = 0; i < ready; ++i)
      if (out[i].data.u64 == data) printf("  events %#x data %#llx\n", out[i].events, data);
    if (data == 0x1112131415161718ULL) break;
  }
  /* An empty pipe stays writable, so the writer would end the next two waits at once if it were
     still registered. */
  report("epoll_ctl del", epoll_ctl(ep, EPOLL_CTL_DEL, writer, NULL));
  char buffer[2];
  if (read(reader, buffer, 2) != 2) return 1;
  report("epoll_wait on a drained pipe", epoll_wait(ep, out, 4, 30));
  report("epoll_pwait with a mask", epoll_pwait(ep, out, 4, 20, &blockAll));

#ifdef UNTIL_ALARM
  /* A wait ended by a signal whose handler does not restart calls. */
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = onAlarm;
  sigaction(SIGALRM, &action, NULL);
  alarm(1);
  FD_ZERO(&readable);
  FD_SET(reader, &readable);
  tv.tv_sec = 20;
  tv.tv_usec = 0;
  report("select until SIGALRM", select(reader + 1, &readable, NULL, NULL, &tv));
  /* alarm fires once, so the second wait needs its own. The signal comes after about one second,
     well before the 20000 ms run out. */
  alarm(1);
  report("epoll_wait until SIGALRM", epoll_wait(ep, out, 4, 20000));
#endif

  report("select with a negative count", select(-1, NULL, NULL, NULL, NULL));
  tv.tv_sec = -1;
  report("select with a negative timeout", select(0, NULL, NULL, NULL, &tv));
  report("epoll_create with size 0", epoll_create(0));
  /* The operations are 1 to 3 (add, delete, modify), so 4 is refused with EINVAL. */
  report("epoll_ctl operation 4", epoll_ctl(ep, 4, reader, &event));
  report("epoll_ctl on a closed descriptor", epoll_ctl(ep, EPOLL_CTL_ADD, 77, &event));
  /* epoll_wait needs room for at least one record; zero gives EINVAL, not an empty result. */
  report("epoll_wait for no records", epoll_wait(ep, out, 0, 0));
  close(ep);
  return 0;
}
