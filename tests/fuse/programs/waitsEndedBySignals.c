/* Waits that only a signal ends, by SIGALRM: the open of a FIFO that no peer ever opens (the
   read end's open fails with EINTR under a handler without SA_RESTART; the write end's open,
   under a handler with SA_RESTART that leaves by siglongjmp, is left by the handler), a read
   of an inotify descriptor that sees no event (left by such a handler), and a sendfile of a
   /proc file into a full pipe (EINTR). The timer repeats, so a round that fires before the
   wait is reached (a loaded machine) cannot leave the wait for ever. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

static volatile sig_atomic_t alarms;
static sigjmp_buf back;

static void counted(int signal) {
  (void)signal;
  alarms++;
}

static void leave(int signal) {
  (void)signal;
  alarms++;
  siglongjmp(back, 1);
}

static void timer(long microseconds) {
  struct itimerval setting = {{0, microseconds}, {0, microseconds}};
  setitimer(ITIMER_REAL, &setting, NULL);
}

static void handle(void (*handler)(int), int flags) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigaction(SIGALRM, &action, NULL);
  alarms = 0;
}

static const char* errnoName(int result) { return result < 0 && errno == EINTR ? "EINTR" : "other"; }

static void fifoOpens(void) {
  char directory[] = "/tmp/waitsEndedBySignals.XXXXXX";
  if (mkdtemp(directory) == NULL) {
    perror("mkdtemp");
    return;
  }
  char path[64];
  snprintf(path, sizeof path, "%s/fifo", directory);
  if (mkfifo(path, 0600) != 0) {
    perror("mkfifo");
    return;
  }
  handle(counted, 0);
  timer(200000);
  int fd = open(path, O_RDONLY);
  timer(0);
  printf("FIFO read end without SA_RESTART: %d, errno %s, alarms seen: %s\n", fd, errnoName(fd),
         alarms > 0 ? "yes" : "no");

  handle(leave, SA_RESTART);
  if (sigsetjmp(back, 1) == 0) {
    timer(200000);
    fd = open(path, O_WRONLY);
    printf("FIFO write end with SA_RESTART returned %d\n", fd);
  } else {
    // The timer stops before the report: on a loaded machine another round would leave
    // the report itself through the handler.
    timer(0);
    printf("FIFO write end with SA_RESTART left by the handler, alarms seen: %s\n", alarms > 0 ? "yes" : "no");
  }
  timer(0);
  unlink(path);
  rmdir(directory);
}

static void inotifyRead(void) {
  const int watcher = inotify_init1(0);
  if (watcher < 0 || inotify_add_watch(watcher, "/", IN_DELETE_SELF) < 0) {
    perror("inotify");
    return;
  }
  handle(leave, SA_RESTART);
  if (sigsetjmp(back, 1) == 0) {
    timer(200000);
    char events[256];
    const ssize_t got = read(watcher, events, sizeof events);
    printf("inotify read with SA_RESTART returned %d\n", (int)got);
  } else {
    // The timer stops before the report: on a loaded machine another round would leave
    // the report itself through the handler.
    timer(0);
    printf("inotify read with SA_RESTART left by the handler, alarms seen: %s\n", alarms > 0 ? "yes" : "no");
  }
  timer(0);
  close(watcher);
}

static void sendfileIntoFullPipe(void) {
  int ends[2];
  if (pipe2(ends, O_NONBLOCK) != 0) {
    perror("pipe2");
    return;
  }
  char block[4096];
  memset(block, 'x', sizeof block);
  long filled = 0;
  ssize_t put;
  while ((put = write(ends[1], block, sizeof block)) > 0) filled += put;
  while ((put = write(ends[1], block, 1)) > 0) filled += put;
  fcntl(ends[1], F_SETFL, 0);
  const int in = open("/proc/self/status", O_RDONLY);
  handle(counted, 0);
  timer(200000);
  const ssize_t sent = sendfile(ends[1], in, NULL, 100);
  timer(0);
  printf("pipe filled: %s; sendfile of a /proc file into it: %d, errno %s, alarms seen: %s\n",
         filled > 0 ? "yes" : "no", (int)sent, errnoName((int)sent), alarms > 0 ? "yes" : "no");
  close(in);
  close(ends[0]);
  close(ends[1]);
}

int main(void) {
  fifoOpens();
  inotifyRead();
  sendfileIntoFullPipe();
  return 0;
}
