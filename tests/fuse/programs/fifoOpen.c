/* Opens of a FIFO that no peer ever opens, ended by SIGALRM: the read end's open fails with
   EINTR under a handler without SA_RESTART; the write end's open, under a handler with
   SA_RESTART that leaves by siglongjmp, is left by the handler. The timer repeats, so a round
   that fires before the open is reached (a loaded machine) cannot leave the open waiting. */
#include <errno.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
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

int main(void) {
  char path[64];
  snprintf(path, sizeof path, "/tmp/fifoOpen.%d", (int)getpid());
  if (mkfifo(path, 0600) != 0) {
    perror("mkfifo");
    return 1;
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = counted;
  sigaction(SIGALRM, &action, NULL);
  timer(200000);
  int fd = open(path, O_RDONLY);
  timer(0);
  printf("read end without SA_RESTART: %d, errno %s, alarms seen: %s\n", fd,
         fd < 0 && errno == EINTR ? "EINTR" : "other", alarms > 0 ? "yes" : "no");

  action.sa_handler = leave;
  action.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &action, NULL);
  alarms = 0;
  if (sigsetjmp(back, 1) == 0) {
    timer(200000);
    fd = open(path, O_WRONLY);
    printf("write end with SA_RESTART returned %d\n", fd);
  } else {
    printf("write end with SA_RESTART left by the handler, alarms %d\n", (int)alarms);
  }
  timer(0);
  unlink(path);
  return 0;
}
