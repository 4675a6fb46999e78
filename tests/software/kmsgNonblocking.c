// Opens /proc/kmsg without blocking and reads it: there is never a message to read.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(void) {
  int fd = open("/proc/kmsg", O_RDONLY | O_NONBLOCK);
  if (fd < 0) {
    printf("open: %s\n", strerror(errno));
    return 1;
  }
  char buffer[64];
  ssize_t got = read(fd, buffer, sizeof buffer);
  printf("%s\n", got < 0 && errno == EAGAIN ? "EAGAIN" : "a message");
  return close(fd);
}
