/* What a program meets when it writes, changes into, creates, removes, renames, links and
   stats the names of its own /proc: each row prints the call and its answer as an errno
   name ("ok" on success, the text where the answer is one). Run as root; at the end it drops
   to user 65534 and reads its own links again. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

/* Asks the kernel a fixed series of questions about names under /proc/self and prints one labelled
   answer per line. Most calls go through row, which turns a negative result and errno into a name,
   while linkRow prints the link's text instead. The order in main matters: descriptor 3 and the
   file behind it are set up first and used by the later sections, the working directory is
   restored before that file is removed by its relative name, and root is given up last. */
static const char *name(int number) {
  switch (number) {
    case 0: return "ok";
    case EPERM: return "EPERM";
    case ENOENT: return "ENOENT";
    case EBADF: return "EBADF";
    case EACCES: return "EACCES";
    case EBUSY: return "EBUSY";
    case EEXIST: return "EEXIST";
    case EXDEV: return "EXDEV";
    case ENOTDIR: return "ENOTDIR";
    case EISDIR: return "EISDIR";
    case EINVAL: return "EINVAL";
    case ENAMETOOLONG: return "ENAMETOOLONG";
    case EOPNOTSUPP: return "EOPNOTSUPP";
    default: return "other";
  }
}

/* Errno is read only for a negative result, so a byte count from pread or readlink prints as "ok".
   The call under test is evaluated as the argument, so nothing runs between it and this read. */
static void row(const char *label, int result) { printf("%s: %s\n", label, name(result < 0 ? errno : 0)); }

/* Size is passed on to readlink unchanged, so it must not exceed the 4096 bytes of text. Readlink
   adds no terminating zero, hence the printed precision. */
static void linkRow(const char *label, const char *path, size_t size) {
  char text[4096];
  const ssize_t length = readlink(path, text, size);
  if (length < 0)
    printf("%s: %s\n", label, name(errno));
  else
    printf("%s: \"%.*s\"\n", label, (int)length, text);
}

int main(int argc, char **argv) {
  (void)argc;
  char path[256];
  /* Descriptor 3 is a file of the world, 7 stays closed. */
  const char *file = "procOwnOperations.file";
  int three = open(file, O_RDWR | O_CREAT | O_TRUNC, 0644);
  /* Both calls belong to the if: when open already gave 3, closing it would lose the descriptor
     the later rows need. */
  if (three != 3) dup2(three, 3), close(three);
  /* An inherited descriptor 7 would change the answer of the access row for fd/7. */
  close(7);

  /* readlink */
  linkRow("readlink /proc/self/root", "/proc/self/root", 4096);
  linkRow("readlink /proc", "/proc", 4096);
  linkRow("readlink /proc/self/attr", "/proc/self/attr", 4096);
  linkRow("readlink /proc/self/status", "/proc/self/status", 4096);
  /* Readlink cuts silently: a target "/tmp/a" would print as "/tmp". */
  linkRow("readlink /proc/self/fd/3 cut to 4", "/proc/self/fd/3", 4);
  {
    char text[4096];
    const ssize_t length = readlink("/proc/self/exe", text, sizeof text - 1);
    if (length > 0) text[length] = '\0';
    /* Only last components are compared, so argv[0] may be relative while the link is absolute. */
    const char *own = strrchr(argv[0], '/') != NULL ? strrchr(argv[0], '/') + 1 : argv[0];
    const char *shown = length > 0 && strrchr(text, '/') != NULL ? strrchr(text, '/') + 1 : "";
    printf("readlink /proc/self/exe names the program: %s\n", strcmp(own, shown) == 0 ? "yes" : "no");
  }

  /* pread */
  {
    char buffer[16];
    int cwd = open("/proc/self/cwd", O_RDONLY);
    row("pread /proc/self/cwd", (int)pread(cwd, buffer, sizeof buffer, 0));
    close(cwd);
    int status = open("/proc/self/status", O_RDONLY);
    row("pwrite /proc/self/status (read-only descriptor)", (int)pwrite(status, "x", 1, 0));
    row("pread /proc/self/status at -1", (int)pread(status, buffer, sizeof buffer, -1));
    close(status);
  }

  /* directories */
  row("rmdir /proc", rmdir("/proc"));
  row("mkdir /proc/self/fd/3", mkdir("/proc/self/fd/3", 0700));
  /* The cwd link is followed midway, so the directory lands in the working directory, where the
     next row removes it by its relative name. */
  row("mkdir /proc/self/cwd/newdir", mkdir("/proc/self/cwd/newdir", 0700));
  row("rmdir newdir", rmdir("newdir"));
  row("mkdir /proc/self/x", mkdir("/proc/self/x", 0700));

  /* unlink */
  row("unlink /proc/self/fd/", unlink("/proc/self/fd/"));
  row("unlink /proc/self/fd/3", unlink("/proc/self/fd/3"));
  row("unlink /proc/self/fd/3/", unlink("/proc/self/fd/3/"));
  row("unlink /proc/self/status", unlink("/proc/self/status"));

  /* rename and link */
  row("rename /proc/self/status /proc/self/x", rename("/proc/self/status", "/proc/self/x"));
  row("rename file /proc/self/status", rename(file, "/proc/self/status"));
  /* Differs from the row before only in its missing source, showing which refusal comes first. */
  row("rename missing /proc/self/status", rename("procOwnOperations.none", "/proc/self/status"));
  row("link /proc/self/status world", link("/proc/self/status", "procOwnOperations.link"));
  row("symlink /x /proc/self/y", symlink("/x", "/proc/self/y"));

  /* owners, modes, attributes, access */
  row("chown /proc/self/status", chown("/proc/self/status", 0, 0));
  row("chmod /proc/self/status", chmod("/proc/self/status", 0600));
  row("setxattr /proc/self/fd/3", setxattr("/proc/self/fd/3", "user.x", "1", 1, 0));
  row("access /proc/self/fd/7", access("/proc/self/fd/7", F_OK));
  row("access /proc/self/fd/3", access("/proc/self/fd/3", R_OK));
  {
    struct statfs record;
    row("statfs /proc/self/status", statfs("/proc/self/status", &record));
    printf("f_type: %lx\n", (unsigned long)record.f_type);
  }

  /* chdir and fchdir */
  {
    char here[256];
    char expected[64];
    /* Getcwd gives the resolved directory, so process 42 expects "/proc/42", not "/proc/self". */
    snprintf(expected, sizeof expected, "/proc/%d", getpid());
    /* Opened before leaving, as the way back for fchdir. */
    const int back = open(".", O_RDONLY | O_DIRECTORY);
    row("chdir /proc/self", chdir("/proc/self"));
    printf("getcwd is /proc/<pid>: %s\n", getcwd(here, sizeof here) != NULL && strcmp(here, expected) == 0 ? "yes" : "no");
    const int fdDirectory = open("/proc/self/fd", O_RDONLY | O_DIRECTORY);
    row("fchdir /proc/self/fd", fchdir(fdDirectory));
    close(fdDirectory);
    row("fchdir back", fchdir(back));
    close(back);
  }
  unlink(file);

  /* As another user the process still reads its own links. */
  if (setresuid(65534, 65534, 65534) != 0) return 1;
  snprintf(path, sizeof path, "/proc/self/fd/0");
  {
    char text[4096];
    /* Only the sign of the length counts here; the link's text is not printed. */
    row("as 65534 readlink /proc/self/cwd", (int)readlink("/proc/self/cwd", text, sizeof text));
    row("as 65534 readlink /proc/self/fd/0", (int)readlink(path, text, sizeof text));
  }
  return 0;
}
