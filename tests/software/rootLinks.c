// What the stat calls, readlink, getdents and realpath say of the root's /proc and /dev
// (and of a plain directory and a link beside them): the file type each call reports, or
// its errno.
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

static const char* typeName(mode_t mode) {
  if (S_ISDIR(mode)) return "directory";
  if (S_ISLNK(mode)) return "link";
  if (S_ISREG(mode)) return "file";
  return "other";
}

// errno is read here, so a result has to be reported before another call can overwrite it. The
// mode counts only when the result is 0.
static void showStat(const char* call, const char* path, int result, mode_t mode) {
  if (result == 0)
    printf("%s %s: %s\n", call, path, typeName(mode));
  else
    printf("%s %s: %s\n", call, path, strerror(errno));
}

int main(void) {
  // A trailing slash makes even lstat and the nofollow calls follow a final link, so /proc and
  // /proc/ give different types when /proc is a link.
  static const char* const paths[] = {"/proc", "/dev", "/proc/", "/dev/", "/usr", "/bin", "/proc/self"};
  for (unsigned i = 0; i < sizeof paths / sizeof paths[0]; ++i) {
    const char* path = paths[i];
    struct stat status;
    int result = stat(path, &status);
    showStat("stat", path, result, status.st_mode);
    result = lstat(path, &status);
    showStat("lstat", path, result, status.st_mode);
    result = fstatat(AT_FDCWD, path, &status, AT_SYMLINK_NOFOLLOW);
    showStat("fstatat nofollow", path, result, status.st_mode);
    struct statx extended;
    result = statx(AT_FDCWD, path, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &extended);
    showStat("statx nofollow", path, result, extended.stx_mode);
    int root = open("/", O_RDONLY | O_DIRECTORY);
    // Dropping the leading slash turns /proc/self into proc/self, which is looked up from the open
    // descriptor; with an absolute path the kernel would ignore that descriptor.
    result = fstatat(root, path + 1, &status, AT_SYMLINK_NOFOLLOW);
    showStat("fstatat nofollow from /", path + 1, result, status.st_mode);
    close(root);
    char text[PATH_MAX];
    // On something that is not a link readlink fails with EINVAL, so for a plain directory the
    // errno text is the normal answer.
    const ssize_t length = readlink(path, text, sizeof text - 1);
    if (length < 0)
      printf("readlink %s: %s\n", path, strerror(errno));
    else
      printf("readlink %s: a link\n", path);
  }

  // The root's entries of these names as getdents64 types them, in the order above.
  static const char* const names[] = {"proc", "dev", "usr", "bin"};
  const char* types[4] = {"absent", "absent", "absent", "absent"};
  int fd = open("/", O_RDONLY | O_DIRECTORY);
  char records[32768];
  long size;
  // The call returns the number of bytes it filled, 0 at the end of the directory and -1 on
  // failure; both of the latter end the loop.
  while ((size = syscall(SYS_getdents64, fd, records, sizeof records)) > 0) {
    for (long offset = 0; offset < size;) {
      struct dirent64* entry = (struct dirent64*)(records + offset);
      for (unsigned i = 0; i < 4; ++i) {
        // A file system that reports DT_UNKNOWN shows up as "other" here, whatever the stat calls
        // said.
        if (strcmp(entry->d_name, names[i]) == 0)
          types[i] = entry->d_type == DT_DIR ? "directory" : entry->d_type == DT_LNK ? "link" : "other";
      }
      // Records vary in length with their names, so the next one is found through d_reclen and not
      // through the size of the struct.
      offset += entry->d_reclen;
    }
  }
  close(fd);
  for (unsigned i = 0; i < 4; ++i) printf("getdents / %s: %s\n", names[i], types[i]);

  char resolved[PATH_MAX];
  static const char* const links[] = {"/proc/self/cwd", "/proc/self/root", "/dev/..", "/proc/../dev"};
  for (unsigned i = 0; i < sizeof links / sizeof links[0]; ++i) {
    if (realpath(links[i], resolved) != NULL)
      printf("realpath %s: %s\n", links[i], resolved);
    else
      printf("realpath %s: %s\n", links[i], strerror(errno));
  }
  return 0;
}
