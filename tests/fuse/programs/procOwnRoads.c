/* The /proc roads of a program's own files read its own text, not the host's view of the
   process running it: readv of cmdline finds the marker word of its arguments, pread of maps
   the file it mapped, readv of auxv a 32-bit vector, pread of stat its own name, the
   executable's link its own ELF file, and statfs and fstatfs proc's file system. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <unistd.h>

static size_t readvAll(const char *path, char *text, size_t room) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 0;
  size_t size = 0;
  for (;;) {
    struct iovec parts[2] = {{text + size, 7}, {text + size + 7, 9}};
    if (size + 16 > room) break;
    ssize_t got = readv(fd, parts, 2);
    if (got <= 0) break;
    size += (size_t)got;
  }
  close(fd);
  return size;
}

static size_t preadAll(const char *path, char *text, size_t room) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) return 0;
  size_t size = 0;
  ssize_t got;
  while (size < room && (got = pread(fd, text + size, room - size < 100 ? room - size : 100, (off_t)size)) > 0)
    size += (size_t)got;
  close(fd);
  return size;
}

static const char *yes(int condition) { return condition ? "yes" : "no"; }

int main(int argc, char **argv) {
  static char text[1 << 16];
  const char *marker = argc > 1 ? argv[1] : "none";

  size_t size = readvAll("/proc/self/cmdline", text, sizeof text);
  printf("cmdline by readv has the marker: %s\n", yes(memmem(text, size, marker, strlen(marker)) != NULL));

  const char *mapped = "procOwnRoads.marker";
  int file = open(mapped, O_RDWR | O_CREAT | O_TRUNC, 0644);
  if (file < 0 || ftruncate(file, 4096) != 0) return 1;
  void *page = mmap(NULL, 4096, PROT_READ, MAP_SHARED, file, 0);
  size = preadAll("/proc/self/maps", text, sizeof text - 1);
  text[size] = '\0';
  printf("maps by pread has the marker mapping: %s\n", yes(page != MAP_FAILED && strstr(text, mapped) != NULL));
  munmap(page, 4096);
  close(file);
  unlink(mapped);

  size = readvAll("/proc/self/auxv", text, sizeof text);
  int pageSize = 0;
  for (size_t at = 0; at + 8 <= size; at += 8) {
    uint32_t pair[2];
    memcpy(pair, text + at, 8);
    if (pair[0] == 6) pageSize = (int)pair[1];
  }
  printf("auxv by readv is 32-bit with AT_PAGESZ 4096: %s\n", yes(pageSize == 4096 && size % 8 == 0));

  size = preadAll("/proc/self/stat", text, sizeof text - 1);
  text[size] = '\0';
  const char *own = strrchr(argv[0], '/') != NULL ? strrchr(argv[0], '/') + 1 : argv[0];
  char name[32];
  snprintf(name, sizeof name, "(%.15s)", own);
  printf("stat by pread names the program: %s\n", yes(strstr(text, name) != NULL));

  char head[5] = {0};
  int exe = open("/proc/self/exe", O_RDONLY);
  struct stat byLink, byPath;
  printf("exe is its own 32-bit ELF file: %s\n",
         yes(exe >= 0 && pread(exe, head, 5, 0) == 5 && memcmp(head, "\177ELF\001", 5) == 0 &&
             stat("/proc/self/exe", &byLink) == 0 && stat(argv[0], &byPath) == 0 &&
             byLink.st_size == byPath.st_size && byLink.st_ino == byPath.st_ino));

  struct statfs byName, byDescriptor;
  int maps = open("/proc/self/maps", O_RDONLY);
  printf("statfs and fstatfs are proc's: %s\n",
         yes(statfs("/proc/self/maps", &byName) == 0 && fstatfs(maps, &byDescriptor) == 0 &&
             byName.f_type == 0x9fa0 && byDescriptor.f_type == 0x9fa0));
  return 0;
}
