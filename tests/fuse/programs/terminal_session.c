/* Terminal requests, sessions and process groups, process control and capabilities, as a
 * shell or a terminal program uses them. Prints no process id, terminal number or speed,
 * so that its output is the same wherever it runs. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

/* Runs terminal and process calls in a fixed order and prints their results. main first examines
   descriptors 0 and 1, then opens a pseudo-terminal pair and exercises its settings, window size
   and input queue from both ends. A forked child takes the slave as its controlling terminal and
   lends the foreground to a job of its own, and its exit code returns through waitpid. Thread
   name, death signal and capability calls come last. Negative results are printed with the text of
   errno, so nothing may change errno between a failing call and its report. */
static void show(const char* what, long result) {
  printf("%s: %ld%s%s\n", what, result, result < 0 ? " " : "", result < 0 ? strerror(errno) : "");
}

static void showRecord(const char* what, int fd) {
  struct termios t;
  memset(&t, 0, sizeof t);
  if (tcgetattr(fd, &t) != 0) {
    show(what, -1);
    return;
  }
  printf("%s: iflag %#x oflag %#x cflag %#x lflag %#x line %d cc", what, t.c_iflag, t.c_oflag, t.c_cflag, t.c_lflag,
         t.c_line);
  for (int i = 0; i < 17; ++i) printf(" %02x", t.c_cc[i]);
  printf("\n");
}

/* The buffer starts filled with X (58), so bytes that prctl leaves alone would show. Linux keeps
   15 characters and a null: the 20-letter name prints as 61 to 6f and 00, the name w as 77 and
   zeros. */
static void showName(const char* what) {
  unsigned char name[16];
  memset(name, 'X', sizeof name);
  long result = prctl(PR_GET_NAME, name);
  printf("%s: %ld", what, result);
  for (int i = 0; i < 16; ++i) printf(" %02x", name[i]);
  printf("\n");
}

/* The child: leads a session on the terminal and moves a job to the foreground and back. */
static int sessionLeader(int slave, pid_t parent) {
  printf("child: parent is the parent %d\n", getppid() == parent);
  /* A forked child is not yet a group leader, so the first setsid succeeds. It makes the child a
     leader, which is why the second call fails with EPERM. */
  printf("child: setsid is its pid %d\n", setsid() == getpid());
  show("child: setsid again", setsid());
  show("child: TIOCSCTTY", ioctl(slave, TIOCSCTTY, 0));
  /* The job calls tcsetpgrp from a background group, which would stop it with SIGTTOU and leave
     waitpid waiting. The ignored disposition is inherited across fork. */
  signal(SIGTTOU, SIG_IGN);
  fflush(stdout);
  pid_t job = fork();
  if (job == 0) {
    setpgid(0, 0);
    int took = tcsetpgrp(slave, getpid());
    int foreground = tcgetpgrp(slave) == getpid();
    int gave = tcsetpgrp(slave, getppid());
    printf("job: took %d foreground %d gave back %d\n", took, foreground, gave);
    fflush(stdout);
    _exit(0);
  }
  /* Parent and job both set the group, so it exists whichever of them runs first. */
  setpgid(job, job);
  int status = 0;
  waitpid(job, &status, 0);
  printf("child: job status %#x, foreground is the leader %d\n", status, tcgetpgrp(slave) == getpid());
  /* A session leader may not change its process group, so this fails with EPERM. */
  show("child: setpgid(0, 0)", setpgid(0, 0));
  fflush(stdout);
  return 3;
}

int main(void) {
  errno = 0;
  int tty0 = isatty(0);
  int errno0 = errno;
  errno = 0;
  int tty1 = isatty(1);
  printf("isatty 0: %d %d, 1: %d %d\n", tty0, tty0 ? 0 : errno0, tty1, tty1 ? 0 : errno);
  if (tty0) {
    printf("foreground is our group %d, we lead the session %d\n", tcgetpgrp(0) == getpgrp(), getsid(0) == getpid());
    struct winsize set = {24, 80, 0, 0}, got;
    memset(&got, 0, sizeof got);
    show("window on 0", ioctl(0, TIOCSWINSZ, &set));
    show("window from 1", ioctl(1, TIOCGWINSZ, &got));
    printf("window: %d %d %d %d\n", got.ws_row, got.ws_col, got.ws_xpixel, got.ws_ypixel);
  }

  /* O_NOCTTY here and on the slave keeps the pair from becoming the controlling terminal, which
     leaves the slave free for the child's TIOCSCTTY. */
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  /* The descriptor is reduced to 0 or -1, since its number may differ between runs. */
  show("posix_openpt is a descriptor", master >= 0 ? 0 : -1);
  show("grantpt", grantpt(master));
  show("unlockpt", unlockpt(master));
  char path[64];
  show("ptsname_r", ptsname_r(master, path, sizeof path));
  int slave = open(path, O_RDWR | O_NOCTTY);
  show("slave is a descriptor", slave >= 0 ? 0 : -1);
  int ends[2];
  show("pipe", pipe(ends));
  const int probes[] = {master, slave, ends[0], 99};
  const char* names[] = {"master", "slave", "pipe", "99"};
  for (int i = 0; i < 4; ++i) {
    errno = 0;
    int tty = isatty(probes[i]);
    printf("isatty %s: %d %s\n", names[i], tty, tty ? "" : strerror(errno));
  }
  show("FIOCLEX", ioctl(ends[0], FIOCLEX));
  printf("close-on-exec %d\n", fcntl(ends[0], F_GETFD));
  show("FIONCLEX", ioctl(ends[0], FIONCLEX));
  printf("close-on-exec %d\n", fcntl(ends[0], F_GETFD));

  struct termios original;
  tcgetattr(slave, &original);
  showRecord("default", slave);
  struct termios t = original;
  cfmakeraw(&t);
  t.c_cc[VMIN] = 0;
  t.c_cc[VTIME] = 5;
  show("raw", tcsetattr(slave, TCSANOW, &t));
  showRecord("raw", slave);
  /* Every bit that moves between the layouts, but those a pseudo-terminal does not keep. */
  t.c_iflag = IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXANY |
              IXOFF | IMAXBEL | IUTF8;
  t.c_oflag = OPOST | OLCUC | ONLCR | OCRNL | ONOCR | ONLRET | OFILL | OFDEL | NL1 | CR3 | TAB3 | BS1 | VT1 | FF1;
  t.c_cflag = B38400 | CS8 | CSTOPB | CREAD | PARODD | HUPCL | CLOCAL | CRTSCTS;
  t.c_lflag = ISIG | ICANON | XCASE | ECHO | ECHOE | ECHOK | ECHONL | NOFLSH | TOSTOP | ECHOCTL | ECHOPRT | ECHOKE |
              FLUSHO | PENDIN | IEXTEN | EXTPROC;
  /* Each slot gets its own value, so a misplaced character shows in the record: slot 0 prints 40
     and slot 16, the last one printed, 50. */
  for (int i = 0; i < 19; ++i) t.c_cc[i] = (cc_t)(0x40 + i);
  show("every bit", tcsetattr(slave, TCSANOW, &t));
  showRecord("every bit", slave);
  t = original;
  cfsetspeed(&t, B115200);
  show("B115200", tcsetattr(slave, TCSADRAIN, &t));
  showRecord("B115200", slave);
  show("original", tcsetattr(slave, TCSAFLUSH, &original));
  showRecord("original", slave);

  struct winsize window = {31, 97, 640, 480}, seen;
  memset(&seen, 0, sizeof seen);
  show("TIOCSWINSZ", ioctl(master, TIOCSWINSZ, &window));
  show("TIOCGWINSZ", ioctl(slave, TIOCGWINSZ, &seen));
  printf("window: %d %d %d %d\n", seen.ws_row, seen.ws_col, seen.ws_xpixel, seen.ws_ypixel);

  /* What the master writes becomes input on the slave. The restored settings are line-based, so
     the newline makes the 6 bytes readable; the flush then brings the queue from 6 to 0. */
  show("write", write(master, "hello\n", 6));
  struct pollfd ready = {slave, POLLIN, 0};
  show("poll", poll(&ready, 1, 10000));
  int queued = -1;
  ioctl(slave, FIONREAD, &queued);
  printf("queued %d\n", queued);
  show("tcflush", tcflush(slave, TCIFLUSH));
  ioctl(slave, FIONREAD, &queued);
  printf("queued %d\n", queued);
  errno = 0;
  show("tcgetpgrp without a session", tcgetpgrp(slave));

  /* Text still buffered at the fork would be copied into the child and printed twice. */
  fflush(stdout);
  pid_t parent = getpid();
  pid_t child = fork();
  /* _exit does not flush stdio, so sessionLeader flushes before it returns 3, the code printed
     below. */
  if (child == 0) _exit(sessionLeader(slave, parent));
  int status = 0;
  waitpid(child, &status, 0);
  printf("child exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);

  show("PR_SET_NAME 20", prctl(PR_SET_NAME, "abcdefghijklmnopqrst"));
  showName("name");
  show("PR_SET_NAME w", prctl(PR_SET_NAME, "w"));
  showName("name");
  show("PR_SET_PDEATHSIG", prctl(PR_SET_PDEATHSIG, 15));
  int signal = 0;
  show("PR_GET_PDEATHSIG", prctl(PR_GET_PDEATHSIG, &signal));
  printf("signal %d\n", signal);
  show("PR_GET_DUMPABLE", prctl(PR_GET_DUMPABLE));
  show("prctl 99", prctl(99));
  /* Address 8 is not mapped, so the kernel's copy fails with EFAULT instead of crashing the
     program. */
  show("PR_GET_NAME at 8", prctl(PR_GET_NAME, (char*)8));

  struct __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  struct __user_cap_data_struct data[2];
  show("capget 3", syscall(SYS_capget, &header, data));
  printf("version %#x\n", header.version);
  /* For a version it does not know, the kernel fails with EINVAL and writes its preferred version
     into the header, so the second print differs from the value set here. */
  header.version = 0x12345678;
  show("capget 0x12345678", syscall(SYS_capget, &header, data));
  printf("version %#x\n", header.version);
  return 0;
}
