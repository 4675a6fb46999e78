/* Files in a directory of the program's own: create, write, read, seek, truncate,
 * rename, hard and symbolic links, hundreds of directory entries, stat of each kind,
 * umask and the errors the calls give. Prints no inode numbers, times or devices. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Counts unexpected results of expectError and failed lstat calls in describe; main returns it, so
   0 means that these checks passed. */
static int failures;

/* The call under test is made while the arguments are evaluated, so errno still belongs to it on
   entry. It is saved first because printf may change it. Success counts as a failure here, and so
   does a different error. */
static void expectError(const char* what, int result, int expected) {
  int error = errno;
  printf("%-34s %s\n", what, result == -1 ? strerror(error) : "succeeded");
  if (result != -1 || error != expected) failures++;
}

static const char* kind(mode_t mode) {
  if (S_ISREG(mode)) return "regular";
  if (S_ISDIR(mode)) return "directory";
  if (S_ISLNK(mode)) return "symlink";
  if (S_ISFIFO(mode)) return "fifo";
  if (S_ISCHR(mode)) return "character device";
  return "other";
}

/* lstat reports on a link itself, so "dangling" can be described although its target is missing.
   Sizes are printed for files and links only, as a directory's size depends on the file system. */
static void describe(const char* path) {
  struct stat status;
  if (lstat(path, &status) != 0) { printf("lstat %s: %s\n", path, strerror(errno)); failures++; return; }
  printf("%-14s %-16s mode %04o links %lu", path, kind(status.st_mode), (unsigned)(status.st_mode & 07777),
         (unsigned long)status.st_nlink);
  if (S_ISREG(status.st_mode) || S_ISLNK(status.st_mode)) printf(" size %lld", (long long)status.st_size);
  printf("\n");
}

/* qsort passes pointers to the array's elements, which are themselves char pointers, hence the
   extra dereference. */
static int byName(const void* a, const void* b) { return strcmp(*(char* const*)a, *(char* const*)b); }

int main(void) {
  /* An array and not a pointer to a literal, because mkdtemp replaces the X's in place. */
  char directory[] = "corpus-files-XXXXXX";
  if (mkdtemp(directory) == NULL || chdir(directory) != 0) { perror("directory"); return 1; }
  /* Fixes the mask whatever the caller had: 0666 becomes 0644 and 0777 becomes 0755. */
  umask(022);

  /* Write, seek, read, truncate. */
  int fd = open("data", O_CREAT | O_EXCL | O_RDWR, 0666);
  const char text[] = "The quick brown fox jumps over the lazy dog.\n";
  /* The line is 45 bytes without its terminator, so 100 copies make 4500. */
  for (int i = 0; i < 100; i++) write(fd, text, sizeof text - 1);
  printf("size after writes %lld\n", (long long)lseek(fd, 0, SEEK_END));
  lseek(fd, 4, SEEK_SET);
  char word[6] = {0};
  read(fd, word, 5);
  printf("read at 4: '%s', now at %lld\n", word, (long long)lseek(fd, 0, SEEK_CUR));
  /* pwrite and pread take their own offset and leave the file position at 9, where the read of 5
     bytes from 4 ended. */
  pwrite(fd, "QUICK", 5, 4);
  pread(fd, word, 5, 4);
  printf("pread after pwrite: '%s'\n", word);
  ftruncate(fd, 100);
  printf("size after ftruncate %lld\n", (long long)lseek(fd, 0, SEEK_END));
  /* Seeking past the end does not grow the file; the write does, to 1001 bytes, and the gap from
     100 on reads as zeros. */
  lseek(fd, 1000, SEEK_SET);
  write(fd, "!", 1);
  printf("size after a write past the end %lld\n", (long long)lseek(fd, 0, SEEK_END));
  char hole[4];
  pread(fd, hole, 4, 500);
  printf("the hole reads %d %d %d %d\n", hole[0], hole[1], hole[2], hole[3]);
  close(fd);
  truncate("data", 45);

  /* Links, rename, a FIFO, a subdirectory; umask 022 shapes every mode. */
  link("data", "hard");
  symlink("data", "soft");
  symlink("missing-target", "dangling");
  rename("hard", "renamed");
  mkfifo("fifo", 0666);
  mkdir("sub", 0777);
  umask(077);
  close(open("private", O_CREAT | O_WRONLY, 0666));
  umask(022);
  const char* paths[] = {"data", "renamed", "soft", "dangling", "fifo", "sub", "private", "/dev/null"};
  for (size_t i = 0; i < sizeof paths / sizeof paths[0]; i++) describe(paths[i]);
  char target[64] = {0};
  /* readlink does not terminate the text, so its return value limits what is printed. */
  printf("readlink soft: '%.*s'\n", (int)readlink("soft", target, sizeof target - 1), target);
  struct stat followed;
  stat("soft", &followed);
  printf("stat through soft: size %lld\n", (long long)followed.st_size);
  chmod("data", 0600);
  describe("data");

  /* Hundreds of entries: made, listed, sorted, removed. */
  for (int i = 0; i < 300; i++) {
    char name[64];
    /* The suffix grows from 0 to 39 letters and starts over, so the names vary in length; the
       longest path has 53 characters and fits. */
    snprintf(name, sizeof name, "sub/entry-%03d-%.*s", i, i % 40, "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN");
    close(open(name, O_CREAT | O_WRONLY, 0644));
  }
  DIR* listing = opendir("sub");
  char* names[400];
  int count = 0;
  for (struct dirent* entry; (entry = readdir(listing)) != NULL && count < 400;)
    if (entry->d_name[0] != '.') names[count++] = strdup(entry->d_name);
  closedir(listing);
  /* readdir gives no fixed order, so the names are sorted before the checksum, which depends on
     order. */
  qsort(names, count, sizeof names[0], byName);
  unsigned long sum = 0;
  for (int i = 0; i < count; i++) {
    for (const char* c = names[i]; *c; c++) sum = sum * 31 + (unsigned char)*c;
    char path[300];
    snprintf(path, sizeof path, "sub/%s", names[i]);
    unlink(path);
    free(names[i]);
  }
  /* Keeping the low 32 bits gives the same checksum whether long has 32 or 64 bits. */
  printf("listed %d entries, first sorted names checksum %08lx\n", count, sum & 0xFFFFFFFFul);

  /* Errors. */
  expectError("open of a missing file", open("nothing", O_RDONLY), ENOENT);
  expectError("exclusive create of an existing", open("data", O_CREAT | O_EXCL | O_WRONLY, 0644), EEXIST);
  expectError("mkdir of an existing", mkdir("sub", 0755), EEXIST);
  expectError("a file as a directory", open("data/inner", O_RDONLY), ENOTDIR);
  expectError("a directory opened for writing", open("sub", O_WRONLY), EISDIR);
  close(open("sub/keep", O_CREAT | O_WRONLY, 0644));
  expectError("rmdir of a non-empty directory", rmdir("sub"), ENOTEMPTY);
  /* EISDIR is Linux's answer; POSIX names EPERM for this. */
  expectError("unlink of a directory", unlink("sub"), EISDIR);
  expectError("rename onto a non-directory", rename("sub", "data"), ENOTDIR);
  expectError("a dangling link followed", open("dangling", O_RDONLY), ENOENT);
  expectError("a link loop", (symlink("loop", "loop"), open("loop", O_RDONLY)), ELOOP);
  expectError("a closed descriptor", write(1000, "x", 1), EBADF);

  /* "sub/keep" has to go before the rmdir of "sub", which needs an empty directory. unlink removes
     links themselves, so "loop" and "dangling" are no obstacle. */
  const char* removals[] = {"sub/keep", "data", "renamed", "soft", "dangling", "fifo", "private", "loop"};
  for (size_t i = 0; i < sizeof removals / sizeof removals[0]; i++) unlink(removals[i]);
  rmdir("sub");
  /* The directory's name is relative to its parent, so the program steps out before removing it. */
  chdir("..");
  printf("cleaned up: %s\n", rmdir(directory) == 0 ? "yes" : strerror(errno));
  return failures;
}
