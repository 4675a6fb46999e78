// cat of one file, with the calls strace -e trace=openat,read shows: openat, then read until
// the end, each piece written to standard output.
#include <fcntl.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const int fd = openat(AT_FDCWD, argv[1], O_RDONLY);
  if (fd < 0) return 1;
  char buffer[4096];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    if (write(1, buffer, (size_t)got) != got) return 1;
  }
  return got < 0 ? 1 : 0;
}
