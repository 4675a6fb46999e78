/* What a program meets in /proc/1, process 1 of its pid namespace (a native shell: the
   test harness's): its links, its stat records, its texts and its refusals. Each row prints
   the call and its answer as an errno name ("ok" on success, the text where the answer is
   one). Run as root; then it drops to user 65534 and asks again. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

static const char *name(int number) {
  switch (number) {
    case 0: return "ok";
    case EPERM: return "EPERM";
    case ENOENT: return "ENOENT";
    case EACCES: return "EACCES";
    case EEXIST: return "EEXIST";
    case ENOTDIR: return "ENOTDIR";
    case EISDIR: return "EISDIR";
    case EINVAL: return "EINVAL";
    default: return "other";
  }
}

static void row(const char *label, int result) { printf("%s: %s\n", label, name(result < 0 ? errno : 0)); }

static void linkRow(const char *label, const char *path) {
  char text[4096];
  const ssize_t length = readlink(path, text, sizeof text);
  if (length < 0)
    printf("%s: %s\n", label, name(errno));
  else
    printf("%s: \"%.*s\"\n", label, (int)length, text);
}

static const char *lastComponent(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash != NULL ? slash + 1 : path;
}

/* The whole file, at most size - 1 bytes and a zero: its length, or -1 with errno. */
static ssize_t readWhole(const char *path, char *text, size_t size) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  ssize_t done = 0;
  for (;;) {
    const ssize_t got = read(fd, text + done, size - 1 - (size_t)done);
    if (got <= 0) break;
    done += got;
  }
  close(fd);
  text[done] = '\0';
  return done;
}

/* The rows both users ask. */
static void links(void) {
  linkRow("readlink /proc/1/cwd", "/proc/1/cwd");
  linkRow("readlink /proc/1/root", "/proc/1/root");
  {
    char text[4096];
    const ssize_t length = readlink("/proc/1/exe", text, sizeof text - 1);
    if (length < 0) {
      printf("readlink /proc/1/exe: %s\n", name(errno));
    } else {
      text[length] = '\0';
      printf("readlink /proc/1/exe names: %s\n", lastComponent(text));
    }
  }
  {
    char text[4096];
    /* Process 1's standard input is the harness's: a file the world has (shown as its
       path there) or one it lacks (ENOENT); anything else is wrong for root. */
    const ssize_t length = readlink("/proc/1/fd/0", text, sizeof text - 1);
    struct stat there;
    if (length >= 0) text[length] = '\0';
    if ((length > 0 && text[0] == '/' && lstat(text, &there) == 0) || (length < 0 && errno == ENOENT))
      printf("readlink /proc/1/fd/0: a path the world has, or ENOENT\n");
    else if (length < 0)
      printf("readlink /proc/1/fd/0: %s\n", name(errno));
    else
      printf("readlink /proc/1/fd/0: \"%s\"\n", text);
  }
  struct stat status;
  if (lstat("/proc/1/cwd", &status) != 0)
    row("lstat /proc/1/cwd", -1);
  else
    printf("lstat /proc/1/cwd: size %ld\n", (long)status.st_size);
  row("stat /proc/1/cwd", stat("/proc/1/cwd", &status));
  {
    struct stat world;
    const int failed = stat("/proc/1/root/bin", &status);
    if (failed != 0 || stat("/bin", &world) != 0)
      row("stat /proc/1/root/bin", -1);
    else
      printf("stat /proc/1/root/bin is the world's /bin: %s\n",
             status.st_ino == world.st_ino && status.st_dev == world.st_dev ? "yes" : "no");
  }
  {
    /* The host's texts as they are: the shell and its script. */
    char text[8192];
    const ssize_t length = readWhole("/proc/1/cmdline", text, sizeof text);
    if (length < 0) {
      row("cmdline", -1);
    } else {
      const char *second = text + strlen(text) + 1;
      printf("cmdline: %s %s\n", lastComponent(text), second < text + length ? lastComponent(second) : "");
    }
  }
  {
    char text[65536];
    const ssize_t length = readWhole("/proc/1/environ", text, sizeof text);
    if (length < 0) {
      row("environ", -1);
    } else {
      int path = 0;
      for (const char *entry = text; entry < text + length; entry += strlen(entry) + 1)
        path = path || strncmp(entry, "PATH=", 5) == 0;
      printf("environ: names PATH: %s, ends with a zero: %s\n", path ? "yes" : "no",
             length > 0 && text[length - 1] == '\0' ? "yes" : "no");
    }
  }
  {
    char text[8192];
    if (readWhole("/proc/1/status", text, sizeof text) < 0) {
      row("status", -1);
    } else {
      const char *pid = strstr(text, "\nPid:");
      const char *end = pid != NULL ? strchr(pid + 1, '\n') : NULL;
      printf("status: %.*s, %.*s\n", (int)strcspn(text, "\n"), text, end != NULL ? (int)(end - pid - 1) : 0,
             pid != NULL ? pid + 1 : "");
    }
  }
  row("chdir /proc/1/cwd", chdir("/proc/1/cwd"));
}

int main(void) {
  char start[4096];
  if (getcwd(start, sizeof start) == NULL) return 1;
  links();
  row("chdir /proc/1/task", chdir("/proc/1/task"));
  if (chdir(start) != 0) return 1;
  {
    const int fd = open("/proc/1/comm", O_WRONLY);
    row("write /proc/1/comm", fd < 0 ? fd : (int)write(fd, "x\n", 2));
    if (fd >= 0) close(fd);
  }
  {
    const int fd = open("/proc/1/status", O_WRONLY);
    row("write /proc/1/status", fd < 0 ? fd : (int)write(fd, "x\n", 2));
    if (fd >= 0) close(fd);
  }
  row("utime /proc/1/status", utime("/proc/1/status", NULL));
  row("mkdir /proc/1/cwd/procInit.dir", mkdir("/proc/1/cwd/procInit.dir", 0755));
  row("rmdir /procInit.dir", rmdir("/procInit.dir"));
  fflush(stdout);

  if (setgid(65534) != 0 || setuid(65534) != 0) return 1;
  printf("as user 65534:\n");
  links();
  return 0;
}
