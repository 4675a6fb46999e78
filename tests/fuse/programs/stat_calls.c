/* The stat family on the objects of a directory the program makes: a file and its hard
   link, a directory with two subdirectories, a relative link, a link holding the file's
   absolute path, a FIFO and a 5 GiB sparse file, and /dev/null. The C library's answers
   are compared with the raw calls' records field by field; the program prints types,
   permissions, link counts, sizes and device numbers, never an inode, a time or a
   file-system device number. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <unistd.h>

/* Builds a small tree under the working directory, asks about each object through the C library
   and through i386 system calls made by number, prints the findings and takes the tree down again.
   describe gets one library record and two raw ones for a path and has differs64 and differsNew
   name the first field that disagrees. main then covers what describe leaves out: followed links,
   the big file, descriptors, bad arguments and file-system data. The directory must not exist at
   the start, or mkdir fails and the program ends with 1. */
#define PLACE "stat.d"

/* The i386 kernel's records, as the raw calls write them. */
struct KernelStat64 {
  /* The layout must match the kernel's byte for byte: st_size lies at offset 44 and the record is
     96 bytes long. Without the packed attribute, a compiler aligning 64-bit fields to 8 would move
     st_size to 48. */
  uint64_t st_dev;
  uint32_t pad0;
  /* Holds only the low 32 bits of the inode number; the whole number is the last field. */
  uint32_t st_ino32;
  uint32_t st_mode;
  uint32_t st_nlink;
  uint32_t st_uid;
  uint32_t st_gid;
  uint64_t st_rdev;
  uint32_t pad1;
  int64_t st_size;
  uint32_t st_blksize;
  uint64_t st_blocks;
  uint32_t st_atime_, st_atime_nsec, st_mtime_, st_mtime_nsec, st_ctime_, st_ctime_nsec;
  uint64_t st_ino;
} __attribute__((packed));

/* Needs no packing, as each field already lies on its natural boundary; the total is 64 bytes. The
   32-bit st_size cannot express 4 GiB or more. */
struct KernelStat {
  uint32_t st_dev;
  uint32_t st_ino;
  uint16_t st_mode;
  uint16_t st_nlink;
  uint16_t st_uid;
  uint16_t st_gid;
  uint32_t st_rdev;
  uint32_t st_size;
  uint32_t st_blksize;
  uint32_t st_blocks;
  uint32_t st_atime_, st_atime_nsec, st_mtime_, st_mtime_nsec, st_ctime_, st_ctime_nsec;
  uint32_t unused[2];
};

/* Sixteen 32-bit words, 64 bytes, with the spare words included so that the kernel's write stays
   inside the record. */
struct KernelStatfs {
  uint32_t f_type, f_bsize, f_blocks, f_bfree, f_bavail, f_files, f_ffree, f_fsid[2], f_namelen, f_frsize, f_flags;
  uint32_t f_spare[4];
};

/* Gives symbolic names, which do not vary with the C library's message texts or language. Numbers
   outside the list become "other". */
static const char *errorName(int number) {
  switch (number) {
    case 0: return "none";
    case EINVAL: return "EINVAL";
    case EFAULT: return "EFAULT";
    case EBADF: return "EBADF";
    case ENOENT: return "ENOENT";
    case EOVERFLOW: return "EOVERFLOW";
    case ENOSYS: return "ENOSYS";
    default: return "other";
  }
}

/* errno is consulted only for a negative value, since a successful call leaves an older error in
   it. syscall follows the same convention, -1 with errno set. */
static void answer(const char *what, long value) {
  printf("%s: %ld %s\n", what, value, value < 0 ? errorName(errno) : "");
}

/* A zeroed mode matches no type and gives '?', which is how a record the kernel did not fill shows
   up. */
static char type(mode_t mode) {
  return S_ISREG(mode) ? 'f' : S_ISDIR(mode) ? 'd' : S_ISLNK(mode) ? 'l' : S_ISFIFO(mode) ? 'p'
         : S_ISCHR(mode) ? 'c' : S_ISBLK(mode) ? 'b' : '?';
}

/* The first field of the raw stat64 record that differs from the C library's, or null. */
static const char *differs64(const struct stat64 *c, const struct KernelStat64 *k) {
  if (k->st_dev != c->st_dev) return "st_dev";
  if (k->st_ino != c->st_ino) return "st_ino";
  if (k->st_ino32 != (uint32_t)c->st_ino) return "__st_ino";
  if (k->st_mode != c->st_mode) return "st_mode";
  if (k->st_nlink != c->st_nlink) return "st_nlink";
  if (k->st_uid != c->st_uid || k->st_gid != c->st_gid) return "owner";
  if (k->st_rdev != c->st_rdev) return "st_rdev";
  if (k->st_size != c->st_size) return "st_size";
  if (k->st_blksize != (uint32_t)c->st_blksize) return "st_blksize";
  if (k->st_blocks != (uint64_t)c->st_blocks) return "st_blocks";
  /* Times are compared in the record's 32 bits. The access time is left out: describe reads a
     link's text between the two calls, which may change it. */
  if (k->st_mtime_ != (uint32_t)c->st_mtim.tv_sec || k->st_mtime_nsec != (uint32_t)c->st_mtim.tv_nsec) return "mtime";
  if (k->st_ctime_ != (uint32_t)c->st_ctim.tv_sec) return "ctime";
  return NULL;
}

/* The same for the raw new stat record, whose fields are narrower. */
static const char *differsNew(const struct stat64 *c, const struct KernelStat *k) {
  /* The casts cut the library's value to the record's width, so a match means that the low bits
     agree, not that the whole value fitted. */
  if (k->st_dev != (uint32_t)c->st_dev) return "st_dev";
  if (k->st_ino != (uint32_t)c->st_ino) return "st_ino";
  if (k->st_mode != (uint16_t)c->st_mode) return "st_mode";
  if (k->st_nlink != c->st_nlink) return "st_nlink";
  if (k->st_uid != c->st_uid || k->st_gid != c->st_gid) return "owner";
  if (k->st_rdev != (uint32_t)c->st_rdev) return "st_rdev";
  if (k->st_size != (uint32_t)c->st_size) return "st_size";
  if (k->st_blksize != (uint32_t)c->st_blksize) return "st_blksize";
  if (k->st_blocks != (uint32_t)c->st_blocks) return "st_blocks";
  if (k->st_mtime_ != (uint32_t)c->st_mtim.tv_sec || k->st_mtime_nsec != (uint32_t)c->st_mtim.tv_nsec) return "mtime";
  return NULL;
}

/* Links are examined themselves, not followed. The library's record comes first because both
   comparisons use it as the reference; if that call fails, the raw ones are not tried. */
static void describe(const char *path, const char *shown) {
  struct stat64 status;
  if (lstat64(path, &status) != 0) {
    printf("%s: lstat64 failed: %s\n", shown, errorName(errno));
    return;
  }
  printf("%s: %c %04o nlink %u", shown, type(status.st_mode), (unsigned)(status.st_mode & 07777),
         (unsigned)status.st_nlink);
  if (S_ISLNK(status.st_mode)) {
    /* A link's size is the length of its text as the program reads it. */
    char text[4200];
    /* Prints 1 or 0, not the length, which for the absolute link depends on the working directory.
       readlink returns the count of bytes without adding a terminator. */
    printf(" size of its text %d", status.st_size == readlink(path, text, sizeof text));
  } else {
    /* A directory's own size depends on the file system, so 0 is printed in its place. */
    printf(" size %lld", S_ISDIR(status.st_mode) ? 0LL : (long long)status.st_size);
  }
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode))
    printf(" device %u:%u", major(status.st_rdev), minor(status.st_rdev));
  struct KernelStat64 wide;
  struct KernelStat narrow;
  long raw = syscall(196, path, &wide);
  /* Null means that every compared field matched and prints as "agrees". When the raw call failed,
     its record is not looked at and the error's name is shown where a field's name would be. */
  const char *wideDiffers = raw == 0 ? differs64(&status, &wide) : errorName(errno);
  raw = syscall(107, path, &narrow);
  const char *narrowDiffers = raw == 0 ? differsNew(&status, &narrow) : errorName(errno);
  printf("; lstat64 %s; newlstat %s\n", wideDiffers ? wideDiffers : "agrees", narrowDiffers ? narrowDiffers : "agrees");
}

int main(void) {
  char cwd[4096];
  if (getcwd(cwd, sizeof cwd) == NULL || mkdir(PLACE, 0755) != 0) {
    printf("setting up failed: %s\n", errorName(errno));
    return 1;
  }
  /* The modes used for files and directories here contain no bits that the common umask 022 would
     remove, so they come out as written; a stricter umask changes the output. */
  int file = open(PLACE "/file", O_CREAT | O_WRONLY, 0640);
  static char bytes[12345];
  memset(bytes, 'x', sizeof bytes);
  if (file < 0 || write(file, bytes, sizeof bytes) != (ssize_t)sizeof bytes) {
    printf("writing failed: %s\n", errorName(errno));
    return 1;
  }
  close(file);
  /* Both names now lead to one inode, so each reports a link count of 2. */
  link(PLACE "/file", PLACE "/hard");
  mkdir(PLACE "/tree", 0750);
  /* On file systems that count subdirectories as links, tree reaches 4: its name, its own "." and
     the ".." of a and b. */
  mkdir(PLACE "/tree/a", 0755);
  mkdir(PLACE "/tree/b", 0755);
  /* The text is resolved from the link's own directory, so it is "file" without the directory's
     name. */
  symlink("file", PLACE "/relative");
  char absolute[4200];
  snprintf(absolute, sizeof absolute, "%s/" PLACE "/file", cwd);
  symlink(absolute, PLACE "/absolute");
  mkfifo(PLACE "/fifo", 0600);
  int big = open(PLACE "/big", O_CREAT | O_WRONLY, 0600);
  /* 5 << 30 is 5368709120, above the 4294967295 that 32 bits can hold. Extending the file writes
     no data, which keeps it sparse. */
  answer("ftruncate64 to 5 GiB", ftruncate64(big, 5LL << 30));
  close(big);

  /* big is not in the list, since its size does not fit the narrow record; it has its own calls
     further down. */
  const char *paths[] = {"file", "hard", "tree", "tree/a", "relative", "absolute", "fifo"};
  for (size_t i = 0; i < sizeof paths / sizeof paths[0]; ++i) {
    char path[256];
    snprintf(path, sizeof path, PLACE "/%s", paths[i]);
    describe(path, paths[i]);
  }
  describe("/dev/null", "/dev/null");

  /* The absolute link's size is its text's length through all three. */
  struct stat64 status;
  struct KernelStat64 wide;
  struct KernelStat narrow;
  lstat64(PLACE "/absolute", &status);
  syscall(196, PLACE "/absolute", &wide);
  syscall(107, PLACE "/absolute", &narrow);
  printf("absolute link sizes equal its text: %d %d %d\n", status.st_size == (off64_t)strlen(absolute),
         wide.st_size == (int64_t)strlen(absolute), narrow.st_size == strlen(absolute));

  /* stat64 follows links. */
  memset(&wide, 0, sizeof wide);
  answer("stat64 relative", syscall(195, PLACE "/relative", &wide));
  printf("  %c size %lld\n", type(wide.st_mode), (long long)wide.st_size);
  /* Cleared so that a failed call prints '?' and 0 instead of the previous answer. */
  memset(&wide, 0, sizeof wide);
  answer("stat64 absolute", syscall(195, PLACE "/absolute", &wide));
  printf("  %c size %lld\n", type(wide.st_mode), (long long)wide.st_size);

  /* The 5 GiB file: whole through stat64, too large for the C library's 32-bit stat. */
  memset(&wide, 0, sizeof wide);
  answer("stat64 big", syscall(195, PLACE "/big", &wide));
  printf("  size %lld\n", (long long)wide.st_size);
  struct stat small;
  answer("stat big", stat(PLACE "/big", &small));

  answer("stat64 missing", syscall(195, PLACE "/missing", &wide));
  /* The file exists, so the lookup succeeds and the error comes from storing the record: EFAULT. */
  answer("stat64 null buffer", syscall(195, PLACE "/file", NULL));
  answer("lstat64 null buffer", syscall(196, PLACE "/file", NULL));
  answer("newlstat null buffer", syscall(107, PLACE "/file", NULL));

  int null = open("/dev/null", O_RDONLY);
  /* Duplicating and closing yields a number that is certain not to be open at this point. */
  int closed = dup(null);
  close(closed);
  /* Both arguments are bad here, and the descriptor is examined first, giving EBADF. The next
     call, with an open descriptor, gets as far as the buffer and gives EFAULT. */
  answer("fstat64 closed, null buffer", syscall(197, closed, NULL));
  answer("fstat64 open, null buffer", syscall(197, null, NULL));
  memset(&wide, 0, sizeof wide);
  answer("fstat64 /dev/null", syscall(197, null, &wide));
  printf("  %c device %u:%u\n", type(wide.st_mode), major(wide.st_rdev), minor(wide.st_rdev));
  memset(&narrow, 0, sizeof narrow);
  answer("newfstat /dev/null", syscall(108, null, &narrow));
  /* The narrow record's device number is printed undivided: major 1 and minor 3 of /dev/null read
     as 0x103. */
  printf("  %c device 0x%x\n", type(narrow.st_mode), narrow.st_rdev);
  int ends[2];
  pipe2(ends, 0);
  memset(&wide, 0, sizeof wide);
  answer("fstat64 pipe", syscall(197, ends[0], &wide));
  printf("  %c\n", type(wide.st_mode));
  /* This descriptor also serves the fstatfs calls below, so it stays open until they are done. */
  int tree = open(PLACE "/tree", O_RDONLY | O_DIRECTORY);
  memset(&wide, 0, sizeof wide);
  answer("fstat64 directory", syscall(197, tree, &wide));
  printf("  %c nlink %u\n", type(wide.st_mode), wide.st_nlink);
  memset(&narrow, 0, sizeof narrow);
  answer("newfstat directory", syscall(108, tree, &narrow));
  printf("  %c nlink %u\n", type(narrow.st_mode), narrow.st_nlink);

  /* File-system information: the C library's (statfs64, fstatfs64) against the raw calls. */
  struct statfs library;
  struct KernelStatfs raw;
  answer("statfs", statfs(PLACE, &library));
  printf("  type 0x%lx block size %ld name length %ld\n", (long)library.f_type, (long)library.f_bsize,
         (long)library.f_namelen);
  memset(&raw, 0, sizeof raw);
  answer("raw statfs", syscall(99, PLACE, &raw));
  /* Only fields that stay put are compared; free blocks and files could change between the two
     calls. */
  printf("  agrees %d\n", raw.f_type == (uint32_t)library.f_type && raw.f_bsize == (uint32_t)library.f_bsize &&
                              raw.f_namelen == (uint32_t)library.f_namelen);
  answer("fstatfs", fstatfs(tree, &library));
  printf("  type 0x%lx block size %ld name length %ld\n", (long)library.f_type, (long)library.f_bsize,
         (long)library.f_namelen);
  memset(&raw, 0, sizeof raw);
  answer("raw fstatfs", syscall(100, tree, &raw));
  printf("  agrees %d\n", raw.f_type == (uint32_t)library.f_type && raw.f_bsize == (uint32_t)library.f_bsize &&
                              raw.f_namelen == (uint32_t)library.f_namelen);
  /* This call takes the record's size between path and buffer, and the kernel refuses a size other
     than its own, so 84 must stay in step with the array below. */
  answer("statfs64 null buffer", syscall(268, PLACE, 84, NULL));
  char record[84];
  answer("statfs64 missing", syscall(268, PLACE "/missing", 84, record));
  close(tree);
  close(null);

  const char *removed[] = {"file", "hard", "relative", "absolute", "fifo", "big"};
  for (size_t i = 0; i < sizeof removed / sizeof removed[0]; ++i) {
    char path[256];
    snprintf(path, sizeof path, PLACE "/%s", removed[i]);
    unlink(path);
  }
  /* rmdir takes only empty directories, so the files go first, then a and b, then tree. */
  rmdir(PLACE "/tree/a");
  rmdir(PLACE "/tree/b");
  rmdir(PLACE "/tree");
  /* Earlier removals are not checked one by one: anything left behind makes this last rmdir fail
     and prints 0. */
  printf("removed: %d\n", rmdir(PLACE) == 0);
  return 0;
}
