/* The twelve extended-attribute calls: first what `ls -l` asks of a directory, a file, a
   link and a subdirectory; then values set with CREATE and REPLACE, an empty value from a
   null pointer, a 1000-byte round trip, the size query and a buffer one byte short,
   through and on a link, by descriptor, missing names and files, a value in an unmapped
   page both ways, sorted name lists, removals and a closed descriptor. Prints what each
   call gave; a file system without user attributes gives one line. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

/* Each call is made as an argument, so nothing runs between it and this test, and errno still
   belongs to it. Results of zero or more print as a number, since a length is itself an answer. */
static void show(const char *what, long result) {
  if (result < 0)
    printf("%s -1 errno %d (%s)\n", what, errno, strerror(errno));
  else
    printf("%s %ld\n", what, result);
}

/* qsort passes pointers to the array's elements, so each argument is a pointer to a name and needs
   one dereference. */
static int compareNames(const void *a, const void *b) { return strcmp(*(char *const *)a, *(char *const *)b); }

/* The names of a list, sorted. */
static void showList(const char *what, const char *list, long length) {
  /* After a failed list call the buffer may hold an earlier call's bytes, so only the error is
     shown. */
  if (length < 0) {
    show(what, length);
    return;
  }
  const char *names[64];
  int count = 0;
  /* Names lie back to back, each with its NUL, which the length counts: "user.a" and "user.big"
     give 7 + 9 = 16, and at goes 0, 7, 16. The array points into list and stops at 64 names. */
  for (long at = 0; at < length && count < 64; at += (long)strlen(list + at) + 1) names[count++] = list + at;
  /* The order in which a file system lists names is not fixed; sorting keeps the output
     comparable. */
  qsort(names, (size_t)count, sizeof names[0], compareNames);
  printf("%s %ld:", what, length);
  for (int i = 0; i < count; ++i) printf(" %s", names[i]);
  printf("\n");
}

int main(void) {
  if (mkdir("xd", 0755) != 0 || mkdir("xd/d", 0755) != 0) return 2;
  int made = open("xd/f", O_RDWR | O_CREAT, 0644);
  /* The link's target is resolved from the link's own directory, so "f" means xd/f. */
  if (made < 0 || symlink("f", "xd/l") != 0) return 2;
  close(made);

  /* What ls -l asks of every entry. */
  const char *entries[] = {"xd", "xd/f", "xd/l", "xd/d"};
  for (int i = 0; i < 4; ++i) {
    char label[96];
    char context[255];
    snprintf(label, sizeof label, "lgetxattr %s security.selinux", entries[i]);
    show(label, lgetxattr(entries[i], "security.selinux", context, sizeof context));
    /* Entry 2 is the link; getxattr would follow it and ask xd/f again. */
    if (i == 2) continue;
    snprintf(label, sizeof label, "getxattr %s system.posix_acl_access", entries[i]);
    show(label, getxattr(entries[i], "system.posix_acl_access", NULL, 0));
    /* Entry 1 is the regular file; default ACLs belong to directories only. */
    if (i == 1) continue;
    snprintf(label, sizeof label, "getxattr %s system.posix_acl_default", entries[i]);
    show(label, getxattr(entries[i], "system.posix_acl_default", NULL, 0));
  }

  if (setxattr("xd/f", "user.a", "hello", 5, XATTR_CREATE) != 0) {
    printf("no user attributes here: errno %d\n", errno);
    return 0;
  }
  printf("setxattr user.a created\n");
  show("setxattr create again", setxattr("xd/f", "user.a", "again", 5, XATTR_CREATE));
  show("setxattr replace missing", setxattr("xd/f", "user.missing", "x", 1, XATTR_REPLACE));
  show("setxattr replace", setxattr("xd/f", "user.a", "world", 5, XATTR_REPLACE));
  /* The raw system call hands the null pointer straight to the kernel; with size 0 there are no
     bytes to read from it. */
  show("setxattr null value size 0", syscall(SYS_setxattr, "xd/f", "user.empty", NULL, 0, 0));
  char value[1024];
  show("getxattr empty", getxattr("xd/f", "user.empty", value, sizeof value));

  char big[1000];
  /* The pattern repeats every 251 bytes, out of step with power-of-two blocks, so misplaced chunks
     show up in the comparison. */
  for (int i = 0; i < 1000; ++i) big[i] = (char)(i * 7 % 251);
  show("setxattr 1000 bytes", setxattr("xd/f", "user.big", big, sizeof big, 0));
  memset(value, 0, sizeof value);
  long got = getxattr("xd/f", "user.big", value, sizeof value);
  printf("getxattr 1000 bytes %ld same %d\n", got, got == 1000 && memcmp(value, big, 1000) == 0);
  show("getxattr size query", getxattr("xd/f", "user.big", NULL, 0));
  /* The value needs 1000 bytes, so a size of 999 tests the too-small buffer. */
  show("getxattr one byte short", getxattr("xd/f", "user.big", value, 999));

  memset(value, 0, sizeof value);
  got = getxattr("xd/l", "user.a", value, sizeof value);
  /* Stored values carry no NUL; the precision limits the print to the five bytes of "world". */
  printf("getxattr through the link %ld %.5s\n", got, value);
  show("lgetxattr on the link", lgetxattr("xd/l", "user.a", value, sizeof value));
  show("lsetxattr on the link", lsetxattr("xd/l", "user.a", "x", 1, 0));
  show("llistxattr on the link", llistxattr("xd/l", value, sizeof value));
  showList("listxattr through the link", value, listxattr("xd/l", value, sizeof value));

  int fd = open("xd/f", O_RDONLY);
  show("fsetxattr", fsetxattr(fd, "user.fd", "descriptor", 10, 0));
  /* Zeroing also supplies the NUL that the %s below needs after the ten bytes. */
  memset(value, 0, sizeof value);
  got = fgetxattr(fd, "user.fd", value, sizeof value);
  printf("fgetxattr %ld %s\n", got, value);
  showList("flistxattr", value, flistxattr(fd, value, sizeof value));
  show("flistxattr size query", flistxattr(fd, NULL, 0));
  show("fremovexattr", fremovexattr(fd, "user.fd"));
  show("fremovexattr again", fremovexattr(fd, "user.fd"));

  show("getxattr missing name", getxattr("xd/f", "user.none", value, sizeof value));
  show("getxattr missing file", getxattr("xd/none", "user.a", value, sizeof value));
  show("listxattr missing file", listxattr("xd/none", value, sizeof value));

  char *gone = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  /* Unmapping leaves an address that was valid a moment ago but has no page behind it. */
  munmap(gone, 4096);
  show("setxattr from an unmapped page", setxattr("xd/f", "user.u", gone, 4, 0));
  /* 16 exceeds the value's five bytes, so the size suffices and the copy out is what meets the bad
     address. */
  show("getxattr into an unmapped page", getxattr("xd/f", "user.a", gone, 16));
  show("listxattr into an unmapped page", listxattr("xd/f", gone, 64));

  showList("listxattr", value, listxattr("xd/f", value, sizeof value));
  /* The inner size query runs first; three names of 7, 11 and 9 bytes, for instance, make 27, so
     26 is passed. */
  show("listxattr one byte short", listxattr("xd/f", value, (size_t)listxattr("xd/f", NULL, 0) - 1));
  show("removexattr", removexattr("xd/f", "user.a"));
  show("removexattr again", removexattr("xd/f", "user.a"));
  /* This acts on the link itself, so user.big stays on xd/f for the next call to remove. */
  show("lremovexattr on the link", lremovexattr("xd/l", "user.big"));
  show("lremovexattr on the file", lremovexattr("xd/f", "user.big"));
  showList("listxattr after removals", value, listxattr("xd/f", value, sizeof value));

  close(fd);
  /* user.empty is still on the file, so the closed descriptor is the only thing wrong here. */
  show("fgetxattr closed", fgetxattr(fd, "user.empty", value, sizeof value));
  show("flistxattr closed", flistxattr(fd, value, sizeof value));
  show("fsetxattr closed", fsetxattr(fd, "user.c", "x", 1, 0));
  show("fremovexattr closed", fremovexattr(fd, "user.empty"));
  return 0;
}
