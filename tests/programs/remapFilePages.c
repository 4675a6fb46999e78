/* remap_file_pages on a four-page shared file mapping: page 0 made to show file page 3, a
   store through it reaching file page 3 and seen at the mapping's own page 3, then the
   page put back; a range outside the mapping is refused. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "callReport.h"

static void printPages(const char* map) {
  printf("pages show %c %c %c %c\n", map[10], map[4096 + 10], map[8192 + 10], map[12288 + 10]);
}

static char fileByte(int fd, off_t offset) {
  char byte = 0;
  pread(fd, &byte, 1, offset);
  return byte;
}

int main(void) {
  setvbuf(stdout, NULL, _IOLBF, 0);
  const char* path = "pages.data";
  int fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0600);
  char page[4096];
  for (int i = 0; i < 4; i++) {
    memset(page, 'a' + i, sizeof page);
    if (write(fd, page, sizeof page) != sizeof page) return 1;
  }
  char* map = mmap(NULL, 4 * 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    perror("mmap");
    return 1;
  }
  printPages(map);
  report("remap_file_pages of page 0 to file page 3", remap_file_pages(map, 4096, 0, 3, 0));
  printPages(map);
  map[10] = 'X';
  printf("file page 3 holds %c, file page 0 holds %c\n", fileByte(fd, 3 * 4096 + 10), fileByte(fd, 10));
  printPages(map);
  report("remap_file_pages of page 0 back to file page 0", remap_file_pages(map, 4096, 0, 0, 0));
  printPages(map);
  map[11] = 'Y';
  printf("file page 0 holds %c\n", fileByte(fd, 11));
  report("remap_file_pages beyond the mapping", remap_file_pages(map + 3 * 4096, 2 * 4096, 0, 0, 0));
  report("munmap", munmap(map, 4 * 4096));
  close(fd);
  unlink(path);
  return 0;
}
