/* Path calls end to end: the process's own /proc links, a tree made, renamed, linked, read
   back, changed and removed, the edges of the file system, and (as root) a child's chroot.
   Prints only what holds wherever it runs: paths relative to its start and errno names. */
#define _GNU_SOURCE
/* Has to come before the includes: it makes off_t and st_size 64 bits wide on a 32-bit target,
   where the 5 GiB truncate below would otherwise shrink to its low 32 bits, 1 GiB. */
#define _FILE_OFFSET_BITS 64
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static const char* errorName(int number) {
  switch (number) {
    case 0: return "OK";
    case ENOENT: return "ENOENT";
    case EEXIST: return "EEXIST";
    case ENOTDIR: return "ENOTDIR";
    case EISDIR: return "EISDIR";
    case ENOTEMPTY: return "ENOTEMPTY";
    case EINVAL: return "EINVAL";
    case EBUSY: return "EBUSY";
    case EACCES: return "EACCES";
    case EPERM: return "EPERM";
    case ELOOP: return "ELOOP";
    case ERANGE: return "ERANGE";
    default: {
      /* One buffer serves each number without a case here, so the text has to be used before the
         next such call. */
      static char text[32];
      snprintf(text, sizeof text, "errno %d", number);
      return text;
    }
  }
}

static void show(const char* what, long result) {
  /* The call under test is evaluated as an argument before this body runs, so errno is still its
     own; it is read only for a negative result. */
  printf("%s: %s\n", what, result < 0 ? errorName(errno) : "OK");
}

/* Answers a static buffer that the next call overwrites. On failure the errno name stands in for
   the text, so a comparison with a path simply fails. */
static const char* linkText(const char* path) {
  static char text[PATH_MAX];
  const ssize_t got = readlink(path, text, sizeof text - 1);
  if (got < 0) return errorName(errno);
  text[got] = '\0';
  return text;
}

static int sameFile(const char* a, const char* b) {
  struct stat first, second;
  /* An inode number is unique only within its device, so both must agree. stat follows links,
     which lets t/up be compared by where it leads. */
  return stat(a, &first) == 0 && stat(b, &second) == 0 && first.st_dev == second.st_dev &&
         first.st_ino == second.st_ino;
}

static void readBack(const char* what, const char* path) {
  char text[16] = "";
  const int fd = open(path, O_RDONLY);
  /* At most 15 bytes are read, which leaves a place for the terminator. When open fails, read and
     close are skipped and errno still tells why. */
  const ssize_t got = fd < 0 ? -1 : read(fd, text, sizeof text - 1);
  if (fd >= 0) close(fd);
  printf("%s: %s\n", what, got < 0 ? errorName(errno) : (text[got] = '\0', text));
}

static void writeFile(const char* path, const char* text) {
  const int fd = creat(path, 0644);
  if (fd < 0 || write(fd, text, strlen(text)) != (ssize_t)strlen(text)) printf("write %s failed\n", path);
  if (fd >= 0) close(fd);
}

int main(int argc, char** argv) {
  char start[PATH_MAX];
  char real[PATH_MAX];
  char text[2 * PATH_MAX];
  (void)argc;
  if (getcwd(start, sizeof start) == NULL) return 1;

  /* The process's own links. */
  const char* exe = linkText("/proc/self/exe");
  /* Compare before the next linkText call, since exe points into its buffer. realpath resolves
     argv[0] to the absolute, link-free form the kernel's link gives. */
  printf("exe is argv[0]: %s\n", realpath(argv[0], real) != NULL && strcmp(exe, real) == 0 ? "yes" : "no");
  int fd = open("/proc/self/exe", O_RDONLY);
  unsigned char head[3] = {0, 0, 0};
  if (fd >= 0 && read(fd, head, 3) == 3) printf("exe begins: %02x %c%c\n", head[0], head[1], head[2]);
  if (fd >= 0) close(fd);
  printf("cwd link is the working directory: %s\n", strcmp(linkText("/proc/self/cwd"), start) == 0 ? "yes" : "no");
  printf("root link: %s\n", linkText("/proc/self/root"));

  /* A tree. */
  show("mkdir t", mkdir("t", 0755));
  show("mkdir t/a", mkdir("t/a", 0755));
  writeFile("t/a/f", "hello");
  /* The slash after the new name is accepted because t/a is a directory; the file is t/b/f from
     here on. */
  show("rename t/a t/b/", rename("t/a", "t/b/"));
  /* This and the next three calls end in "." or "..", which Linux refuses as the name to rename or
     remove, so the tree stays as it was. */
  show("rename t/. u", rename("t/.", "u"));
  show("rename t/b t/..", rename("t/b", "t/.."));
  show("rmdir t/.", rmdir("t/."));
  show("rmdir t/b/..", rmdir("t/b/.."));
  /* Both names now share one inode: the chmod and truncates made through t/g are checked through
     t/b/f. */
  show("link t/b/f t/g", link("t/b/f", "t/g"));
  show("link again", link("t/b/f", "t/g"));
  /* A relative text is resolved from the directory holding the link, so b/f in t leads to t/b/f. */
  show("symlink b/f t/s", symlink("b/f", "t/s"));
  snprintf(text, sizeof text, "%s/t/b/f", start);
  show("symlink absolute t/abs", symlink(text, "t/abs"));
  printf("t/s reads: %s\n", linkText("t/s"));
  printf("t/abs reads back its text: %s\n", strcmp(linkText("t/abs"), text) == 0 ? "yes" : "no");
  readBack("through t/s", "t/s");
  readBack("through t/abs", "t/abs");
  readBack("through t/g", "t/g");
  printf("readlink of a file: %s\n", linkText("t/g"));

  struct stat status;
  show("chmod t/g 0600", chmod("t/g", 0600));
  if (stat("t/b/f", &status) == 0) printf("mode: %o links: %lu\n", (unsigned)(status.st_mode & 07777), (unsigned long)status.st_nlink);
  show("chown t/g", chown("t/g", getuid(), getgid()));
  show("lchown t/s", lchown("t/s", getuid(), getgid()));
  show("truncate t/g 3", truncate("t/g", 3));
  readBack("after truncate", "t/b/f");
  /* Needs more than 32 bits: the size shown is 5368709120. The file grows by a hole, without data
     being written. */
  show("truncate t/g 5 GiB", truncate("t/g", 5LL << 30));
  if (stat("t/g", &status) == 0) printf("size: %lld\n", (long long)status.st_size);
  show("truncate -1", truncate("t/g", -1));
  /* The valid mode bits reach only to 7 (read 4, write 2, execute 1), so 8 is refused with EINVAL. */
  show("access t/g 8", access("t/g", 8));
  show("chdir t/b", chdir("t/b"));
  if (getcwd(text, sizeof text) != NULL) printf("getcwd: start%s\n", text + strlen(start));
  printf("getcwd into 2 bytes: %s\n", getcwd(text, 2) == NULL ? errorName(errno) : "OK");
  /* Back to the start, since the later paths are relative to it. */
  show("chdir ../..", chdir("../.."));

  /* The edges of the file system. */
  printf("/.. is /: %s\n", sameFile("/..", "/") ? "yes" : "no");
  /* ".." at the root stays at the root, so the climb ends there and the rest is the plain absolute
     path. */
  snprintf(text, sizeof text, "/../../..%s/t/b/f", start);
  readBack("through /../../..", text);
  show("symlink / t/top", symlink("/", "t/top"));
  snprintf(text, sizeof text, "t/top%s/t/b/f", start);
  readBack("through a / link", text);
  show("symlink climbing t/up", symlink("../../../../../../../../../../../..", "t/up"));
  printf("the climbing link is /: %s\n", sameFile("t/up", "/") ? "yes" : "no");
  snprintf(text, sizeof text, "/proc/self/root%s/t/b/f", start);
  readBack("through /proc/self/root", text);

  /* As root: a child's chroot (not in the dynamic build: the oracle, loading libraries from
     a prefix, does not come back from a real chroot). */
#ifndef PATHS_WITHOUT_CHROOT
  if (geteuid() == 0) {
    show("mkdir t/jail", mkdir("t/jail", 0755));
    writeFile("t/jail/f", "jailed");
    /* The text is stored as given and resolved against the root of whoever follows it: inside the
       jail, /f is the jailed file. */
    show("symlink before", symlink("/f", "t/jail/before"));
    /* Output still buffered at the fork would be copied into the child and printed twice. */
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      show("chroot t/jail", chroot("t/jail"));
      /* chroot leaves the working directory where it was, outside the new root; this moves it in. */
      show("chdir /", chdir("/"));
      readBack("/f", "/f");
      readBack("/../../f", "/../../f");
      show("symlink after", symlink("/f", "/after"));
      printf("readlink /after: %s\n", linkText("/after"));
      printf("readlink /before: %s\n", linkText("/before"));
      readBack("through /before", "/before");
      if (getcwd(text, sizeof text) != NULL) printf("getcwd in the jail: %s\n", text);
      /* _exit does not flush stdio, so the child's lines would be lost without this. */
      fflush(stdout);
      _exit(0);
    }
    int childStatus = 0;
    /* The child creates /after in the jail, so it must be done before the parent empties the
       directory. */
    waitpid(child, &childStatus, 0);
    printf("child: %d\n", WIFEXITED(childStatus) ? WEXITSTATUS(childStatus) : -1);
    unlink("t/jail/after");
    unlink("t/jail/before");
    unlink("t/jail/f");
    show("rmdir t/jail", rmdir("t/jail"));
  }
#endif

  /* Removal, with the refusals. */
  show("rmdir t", rmdir("t"));
  show("unlink t/b", unlink("t/b"));
  show("unlink t/g", unlink("t/g"));
  show("unlink t/s", unlink("t/s"));
  show("unlink t/abs", unlink("t/abs"));
  show("unlink t/top", unlink("t/top"));
  show("unlink t/up", unlink("t/up"));
  /* The last name of the file, and the last entry of t/b, which can be removed only after this. */
  show("unlink t/b/f", unlink("t/b/f"));
  show("rmdir t/b", rmdir("t/b"));
  show("rmdir t", rmdir("t"));
  show("rmdir t again", rmdir("t"));
  return 0;
}
