/* Files and directories made, examined, renamed and removed in a temporary directory the
   program makes; it prints what each call gave, never a name it chose. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

static char place[64];

/* The path of name in the temporary directory, in one of two buffers used in turn. */
static const char *in(const char *name) {
  static char paths[2][128];
  static int turn;
  turn ^= 1;
  snprintf(paths[turn], sizeof paths[turn], "%s/%s", place, name);
  return paths[turn];
}

/* A call's answer and, when it failed, its errno by name. */
static void report(const char *what, int answer) {
  int number = errno;
  if (answer >= 0) {
    printf("%s %d\n", what, answer);
  } else {
    printf("%s -1 %s\n", what, number == ENOENT ? "ENOENT" : number == EEXIST ? "EEXIST"
                                : number == ENOTEMPTY ? "ENOTEMPTY" : "other");
  }
}

static void describe(const char *what, const struct stat *status) {
  /* A directory's size is the file system's own. */
  long long size = S_ISDIR(status->st_mode) ? 0 : (long long)status->st_size;
  printf("%s size %lld regular %d directory %d link %d mode %o\n", what, size, S_ISREG(status->st_mode),
         S_ISDIR(status->st_mode), S_ISLNK(status->st_mode), status->st_mode & 0777);
}

int main(void) {
  snprintf(place, sizeof place, "/tmp/pathCallsXXXXXX");
  if (mkdtemp(place) == NULL) return 2;
  umask(022);
  struct stat status;
  int fd = open(in("file"), O_WRONLY | O_CREAT | O_EXCL, 0640);
  report("create", fd >= 0 ? 0 : -1);
  report("write", (int)write(fd, "seven..", 7));
  report("fstat", fstat(fd, &status));
  describe("file", &status);
  close(fd);
  report("stat", stat(in("file"), &status));
  describe("file", &status);
  report("symlink", symlink("file", in("link")));
  report("lstat", lstat(in("link"), &status));
  describe("link", &status);
  report("stat through the link", stat(in("link"), &status));
  describe("target", &status);
  report("mkdir", mkdir(in("directory"), 0750));
  report("mkdir again", mkdir(in("directory"), 0750));
  int directory = open(in("directory"), O_RDONLY | O_DIRECTORY);
  report("open directory", directory >= 0 ? 0 : -1);
  report("fstat directory", fstat(directory, &status));
  describe("directory", &status);
  close(directory);
  report("rename", rename(in("file"), in("directory/moved")));
  report("stat old name", stat(in("file"), &status));
  report("rmdir full", rmdir(in("directory")));
  report("unlink", unlink(in("directory/moved")));
  report("unlink link", unlink(in("link")));
  report("rmdir", rmdir(in("directory")));
  report("rmdir place", rmdir(place));
  return 0;
}
