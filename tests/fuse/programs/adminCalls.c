/* Well-formed administrative calls: _sysctl reads of the kernel release and the largest
   process id, quotactl on a path of the world and Q_SYNC over every file system, the NFS
   server's file-system lookup, and opens of the sound and clock devices. Each prints its
   answer (or its errno's text). */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/quota.h>
#include <sys/syscall.h>
#include <unistd.h>

struct sysctlArguments {
  int* name;
  int nlen;
  void* oldval;
  size_t* oldlenp;
  void* newval;
  size_t newlen;
  unsigned long unused[4];
};

/* The NFS server's lookup argument and its answer, as the i386 kernel had them. */
struct lookupArgument {
  int version;
  unsigned short family;
  unsigned char port[2];
  unsigned char address[4];
  unsigned char zero[8];
  char path[1025];
  int maxLength;
};
struct lookupAnswer {
  unsigned int size;
  unsigned char base[128];
};

static void report(const char* what, long result) {
  if (result < 0) {
    printf("%s: %s\n", what, strerror(errno));
  } else {
    printf("%s: %ld\n", what, result);
  }
}

static void readSysctl(const char* what, int first, int second) {
  int name[2] = {first, second};
  char value[64];
  size_t length = sizeof value;
  struct sysctlArguments arguments = {name, 2, value, &length, NULL, 0, {0, 0, 0, 0}};
  memset(value, 0, sizeof value);
  errno = 0;
  report(what, syscall(SYS__sysctl, &arguments));
}

int main(void) {
  readSysctl("_sysctl kern.osrelease", 1, 2);
  readSysctl("_sysctl kern.pid_max", 1, 55);

  struct dqblk limits;
  errno = 0;
  report("quotactl Q_GETQUOTA", quotactl(QCMD(Q_GETQUOTA, USRQUOTA), "/", 0, (caddr_t)&limits));
  errno = 0;
  report("quotactl Q_SYNC", quotactl(QCMD(Q_SYNC, USRQUOTA), NULL, 0, NULL));

  struct lookupArgument argument;
  struct lookupAnswer answer;
  memset(&argument, 0, sizeof argument);
  argument.version = 0x0201;
  argument.family = 2;
  argument.address[0] = 127;
  argument.address[3] = 1;
  strcpy(argument.path, "/");
  argument.maxLength = 64;
  errno = 0;
  report("nfsservctl NFSCTL_GETFS", syscall(169, 8, &argument, &answer));

  errno = 0;
  report("open /dev/dsp", open("/dev/dsp", O_RDWR));
  errno = 0;
  report("open /dev/rtc0", open("/dev/rtc0", O_RDONLY));
  return 0;
}
