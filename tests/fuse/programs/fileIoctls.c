/* The file-system and console ioctls an ordinary program asks: on a file of its own the
   flags (read, the no-dump flag set and cleared), the version, the block size and whether
   block 0 is mapped; on a pseudo-terminal and, where it opens, the first virtual console,
   the console's questions, only read. With a device named in the arguments, a block
   device's size, sector size and loop status. Prints what each call gave. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/kd.h>
#include <linux/loop.h>
#include <linux/vt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

/* Hands the result back so that a caller prints the answer only when the request succeeded; a
   failure is printed with its errno and the program goes on. */
static int show(const char *what, int result) {
  if (result < 0)
    printf("%s -1 errno %d (%s)\n", what, errno, strerror(errno));
  else
    printf("%s %d\n", what, result);
  return result;
}

static void fileRequests(void) {
  int fd = open("fileIoctls.data", O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) {
    show("open", fd);
    return;
  }
  char block[8192];
  memset(block, 'f', sizeof block);
  if (write(fd, block, sizeof block) != (ssize_t)sizeof block) printf("write short\n");
  /* A file system may put off choosing blocks until data is written out; syncing first gives block
     0 a place before FIBMAP asks for it. */
  fsync(fd);
  int flags = 0;
  if (show("FS_IOC_GETFLAGS", ioctl(fd, FS_IOC_GETFLAGS, &flags)) == 0) printf("  flags 0x%x\n", flags);
  /* FS_IOC_SETFLAGS replaces the whole set, so the new flag is added to those just read. Passing
     the flag alone would ask for the others to be cleared. */
  int nodump = flags | FS_NODUMP_FL;
  show("FS_IOC_SETFLAGS nodump", ioctl(fd, FS_IOC_SETFLAGS, &nodump));
  int seen = 0;
  if (show("FS_IOC_GETFLAGS", ioctl(fd, FS_IOC_GETFLAGS, &seen)) == 0) printf("  nodump %d\n", (seen & FS_NODUMP_FL) != 0);
  show("FS_IOC_SETFLAGS back", ioctl(fd, FS_IOC_SETFLAGS, &flags));
  if (show("FS_IOC_GETFLAGS", ioctl(fd, FS_IOC_GETFLAGS, &seen)) == 0) printf("  nodump %d\n", (seen & FS_NODUMP_FL) != 0);
  /* The version differs from file to file, so only whether the -1 was overwritten is printed. */
  int version = -1;
  if (show("FS_IOC_GETVERSION", ioctl(fd, FS_IOC_GETVERSION, &version)) == 0) printf("  answered %d\n", version != -1);
  int size = 0;
  if (show("FIGETBSZ", ioctl(fd, FIGETBSZ, &size)) == 0) printf("  size %d\n", size);
  /* FIBMAP uses one integer both ways: it goes in as the block's index in the file, 0 here, and
     comes back as the block's place on the device, with 0 meaning a hole. */
  int where = 0;
  if (show("FIBMAP 0", ioctl(fd, FIBMAP, &where)) == 0) printf("  mapped %d\n", where != 0);
  /* A record on no page: the kernel's answer. */
  show("FS_IOC_GETFLAGS unmapped", ioctl(fd, FS_IOC_GETFLAGS, (void *)16));
  close(fd);
  unlink("fileIoctls.data");
}

static void consoleRequests(const char *what, int fd) {
  char type = 0;
  if (show("  KDGKBTYPE", ioctl(fd, KDGKBTYPE, &type)) == 0) printf("    type %d\n", type);
  struct vt_stat state;
  memset(&state, 0, sizeof state);
  /* Which console is active depends on the machine, so only whether the number is nonzero is
     printed. */
  if (show("  VT_GETSTATE", ioctl(fd, VT_GETSTATE, &state)) == 0) printf("    active %d\n", state.v_active != 0);
  (void)what;
}

static void terminalRequests(void) {
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  /* The slave side can be opened only once the master is granted and unlocked. Returning here
     leaves out the virtual console's questions too. */
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
    printf("pseudo-terminal: none\n");
    return;
  }
  /* O_NOCTTY keeps the terminal from becoming this process's controlling terminal. */
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  printf("pseudo-terminal:\n");
  consoleRequests("pty", slave);
  close(slave);
  close(master);
  int console = open("/dev/tty0", O_RDONLY | O_NOCTTY);
  if (console < 0) {
    printf("virtual console: none\n");
    return;
  }
  printf("virtual console:\n");
  consoleRequests("tty0", console);
  struct vt_mode mode;
  memset(&mode, 0, sizeof mode);
  if (show("  VT_GETMODE", ioctl(console, VT_GETMODE, &mode)) == 0) printf("    mode %d\n", mode.mode);
  int free = 0;
  /* The answer is the number of a free console, or -1 when there is none, so a successful call can
     still print 0. */
  if (show("  VT_OPENQRY", ioctl(console, VT_OPENQRY, &free)) == 0) printf("    found %d\n", free > 0);
  char leds = 0;
  show("  KDGETLED", ioctl(console, KDGETLED, &leds));
  /* The table and the key index are the question; the kernel fills in the third field, kb_value. */
  struct kbentry entry = {K_NORMTAB, 30, 0};
  if (show("  KDGKBENT", ioctl(console, KDGKBENT, &entry)) == 0) printf("    value 0x%x\n", entry.kb_value);
  close(console);
}

static void deviceRequests(const char *path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    show("open device", fd);
    return;
  }
  /* BLKGETSIZE counts units of 512 bytes whatever the device's sector size, while BLKGETSIZE64
     counts bytes: 2048 from the first matches 1048576 from the second. */
  unsigned long sectors = 0;
  if (show("BLKGETSIZE", ioctl(fd, BLKGETSIZE, &sectors)) == 0) printf("  sectors %lu\n", sectors);
  unsigned long long bytes = 0;
  if (show("BLKGETSIZE64", ioctl(fd, BLKGETSIZE64, &bytes)) == 0) printf("  bytes %llu\n", bytes);
  int sector = 0;
  if (show("BLKSSZGET", ioctl(fd, BLKSSZGET, &sector)) == 0) printf("  sector %d\n", sector);
  /* On a device that is not a loop device both status requests fail, and show prints the errno
     instead of the offset and name. */
  struct loop_info64 status64;
  memset(&status64, 0, sizeof status64);
  if (show("LOOP_GET_STATUS64", ioctl(fd, LOOP_GET_STATUS64, &status64)) == 0)
    printf("  offset %llu file %s\n", (unsigned long long)status64.lo_offset, (const char *)status64.lo_file_name);
  struct loop_info status;
  memset(&status, 0, sizeof status);
  if (show("LOOP_GET_STATUS", ioctl(fd, LOOP_GET_STATUS, &status)) == 0)
    printf("  offset %d name %s\n", status.lo_offset, status.lo_name);
  close(fd);
}

int main(int argc, char **argv) {
  /* Unbuffered output puts each line out before the next request is made, so an abrupt end loses
     none of them. */
  setvbuf(stdout, NULL, _IONBF, 0);
  /* A device argument replaces the other two groups of requests; it does not add to them. */
  if (argc > 1) {
    deviceRequests(argv[1]);
    return 0;
  }
  fileRequests();
  terminalRequests();
  return 0;
}
