/* A directory of 500 files with long names, a subdirectory, a relative link and a FIFO,
   listed through readdir, then through raw getdents64 and getdents with a small buffer;
   the errors of the raw calls; everything removed at the end. It prints counts and the
   names it chose, never a position or an inode. */
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#define FILES 500
#define PLACE "listing.d"

/* Filled by main before any listing; mark compares against it, and the removal at the end rebuilds
   the paths from it. */
static char names[FILES][256];

/* The sorted elements are themselves pointers, and qsort passes the address of each, hence the two
   levels of dereference. */
static int byName(const void *a, const void *b) {
  return strcmp(*(const char *const *)a, *(const char *const *)b);
}

static const char *errorName(int number) {
  switch (number) {
    case EINVAL: return "EINVAL";
    case EFAULT: return "EFAULT";
    case EBADF: return "EBADF";
    case ENOENT: return "ENOENT";
    case EOVERFLOW: return "EOVERFLOW";
    default: return "other";
  }
}

/* The kinds of entry counted: regular files, directories, links, FIFOs, others. */
struct Kinds {
  int regular, directory, link, fifo, other;
};

static void count(struct Kinds *kinds, unsigned char type) {
  if (type == DT_REG) kinds->regular++;
  else if (type == DT_DIR) kinds->directory++;
  else if (type == DT_LNK) kinds->link++;
  else if (type == DT_FIFO) kinds->fifo++;
  else kinds->other++;
}

static void printKinds(const char *what, int total, const struct Kinds *kinds) {
  printf("%s: %d entries, regular %d directory %d link %d fifo %d other %d\n", what, total, kinds->regular,
         kinds->directory, kinds->link, kinds->fifo, kinds->other);
}

/* Marks a name found by a raw call; 0 for a name the program did not make. */
static int mark(char *found, const char *name) {
  for (int i = 0; i < FILES; ++i) {
    if (strcmp(names[i], name) == 0) {
      found[i]++;
      return 1;
    }
  }
  /* Entries that main makes beside the numbered files, and the two dot entries, are known but have
     no slot in found. They are neither strangers nor checked for repeats. */
  return strcmp(name, ".") == 0 || strcmp(name, "..") == 0 || strcmp(name, "sub") == 0 ||
         strcmp(name, "relative") == 0 || strcmp(name, "fifo") == 0;
}

/* Raw getdents64 (wide) or getdents through a 700-byte buffer, to the end. */
static void rawListing(int wide) {
  int fd = open(PLACE, O_RDONLY | O_DIRECTORY);
  /* The longest name has 249 characters, so a getdents64 record can take 19 + 249 + 1 = 269 bytes,
     272 once aligned. Only two of those fit, which forces many calls and makes each one resume
     where the last stopped. */
  char buffer[700];
  char found[FILES] = {0};
  struct Kinds kinds = {0};
  int total = 0, strangers = 0;
  for (;;) {
    long got = syscall(wide ? SYS_getdents64 : SYS_getdents, fd, buffer, sizeof buffer);
    if (got < 0) {
      printf("%s failed: %s\n", wide ? "getdents64" : "getdents", errorName(errno));
      break;
    }
    if (got == 0) break;
    for (long offset = 0; offset < got;) {
      const char *record = buffer + offset;
      unsigned short length;
      const char *name;
      unsigned char type;
      if (wide) {
        /* A getdents64 record starts with two 8-byte fields, so its length is at 16, the type at
           18 and the name at 19. The length is copied out with memcpy because the char buffer
           promises no alignment. */
        memcpy(&length, record + 16, 2);
        type = (unsigned char)record[18];
        name = record + 19;
      } else {
        /* The offsets are those of a 32-bit getdents record: two 4-byte fields, the length at 8
           and the name at 10. The type has no field of its own and sits in the record's last byte,
           so the length must be read first. */
        memcpy(&length, record + 8, 2);
        type = (unsigned char)record[length - 1];
        name = record + 10;
      }
      total++;
      count(&kinds, type);
      strangers += !mark(found, name);
      /* The record's own length includes its padding, so stepping by the name's length would land
         inside the record. */
      offset += length;
    }
  }
  int missing = 0, twice = 0;
  for (int i = 0; i < FILES; ++i) {
    /* A resumed listing can go wrong in two ways: an entry skipped between calls leaves a count of
       0, and one returned again leaves a count above 1. */
    missing += found[i] == 0;
    twice += found[i] > 1;
  }
  printKinds(wide ? "getdents64" : "getdents", total, &kinds);
  printf("  missing %d, found twice %d, not made %d\n", missing, twice, strangers);

  /* Back at the start there are entries left to return, so the next answer depends on the buffer
     and not on the end of the directory. 16 bytes cannot hold even the 19 that precede a
     getdents64 name, while a 32-bit getdents record for "." takes just 16. */
  lseek(fd, 0, SEEK_SET);
  long answer = syscall(wide ? SYS_getdents64 : SYS_getdents, fd, buffer, 16);
  printf("  16-byte buffer: %ld %s\n", answer, answer < 0 ? errorName(errno) : "");
  answer = syscall(wide ? SYS_getdents64 : SYS_getdents, fd, NULL, sizeof buffer);
  printf("  null buffer: %ld %s\n", answer, answer < 0 ? errorName(errno) : "");
  close(fd);
  answer = syscall(wide ? SYS_getdents64 : SYS_getdents, fd, buffer, sizeof buffer);
  printf("  closed number: %ld %s\n", answer, answer < 0 ? errorName(errno) : "");
}

int main(void) {
  if (mkdir(PLACE, 0755) != 0) {
    printf("mkdir failed: %s\n", errorName(errno));
    return 1;
  }
  for (int i = 0; i < FILES; ++i) {
    /* Lengths run from 40 to 249, for example 40 for file 0, 77 for file 1 and 52 for file 6. The
       longest still fits the 256-byte row with its NUL and stays under the usual 255-byte name
       limit. */
    int length = 40 + (i * 37) % 210;
    /* The numbered prefix makes every name distinct, whatever letters follow it. */
    int used = snprintf(names[i], sizeof names[i], "f%03d-", i);
    for (int j = used; j < length; ++j) names[i][j] = (char)('a' + (i + j) % 26);
    names[i][length] = '\0';
    char path[512];
    snprintf(path, sizeof path, PLACE "/%.255s", names[i]);
    int fd = open(path, O_CREAT | O_WRONLY, 0644);
    if (fd < 0) {
      printf("create %d failed: %s\n", i, errorName(errno));
      return 1;
    }
    close(fd);
  }
  mkdir(PLACE "/sub", 0755);
  /* The target is resolved from the directory holding the link, so it needs no PLACE prefix. */
  symlink(names[0], PLACE "/relative");
  mkfifo(PLACE "/fifo", 0644);

  DIR *directory = opendir(PLACE);
  if (directory == NULL) {
    printf("opendir failed: %s\n", errorName(errno));
    return 1;
  }
  /* 505 entries are expected: 500 files, three extras and the two dot entries. The rest is room
     for unexpected ones. */
  static char listed[FILES + 8][256];
  const char *sorted[FILES + 8];
  struct Kinds kinds = {0};
  int total = 0;
  struct dirent *entry;
  /* readdir returns NULL both at the end and on an error; only an errno cleared beforehand tells
     the two apart. */
  errno = 0;
  while ((entry = readdir(directory)) != NULL) {
    /* Entries beyond the table are still counted, so the total stays true even when not all names
       can be shown. */
    if (total < FILES + 8) {
      snprintf(listed[total], sizeof listed[total], "%s", entry->d_name);
      sorted[total] = listed[total];
    }
    count(&kinds, entry->d_type);
    total++;
  }
  printf("readdir ended: %s\n", errno == 0 ? "at the end" : errorName(errno));
  printKinds("readdir", total, &kinds);
  int shown = total < FILES + 8 ? total : FILES + 8;
  qsort(sorted, (size_t)shown, sizeof sorted[0], byName);
  for (int i = 0; i < shown; ++i) printf("  %s\n", sorted[i]);
  rewinddir(directory);
  int again = 0;
  while (readdir(directory) != NULL) again++;
  printf("after rewinddir: %d entries\n", again);
  closedir(directory);

  rawListing(1);
  rawListing(0);

  for (int i = 0; i < FILES; ++i) {
    char path[512];
    snprintf(path, sizeof path, PLACE "/%.255s", names[i]);
    unlink(path);
  }
  unlink(PLACE "/relative");
  unlink(PLACE "/fifo");
  rmdir(PLACE "/sub");
  /* rmdir refuses a directory that is not empty, so a 1 here also shows that the removals above
     worked. */
  printf("removed: %d\n", rmdir(PLACE) == 0);
  return 0;
}
