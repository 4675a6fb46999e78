#pragma once

#include <fcntl.h>

// How many descriptors below 4096 this process has open.
inline int openDescriptorCount() {
  int count = 0;
  for (int fd = 0; fd < 4096; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) ++count;
  }
  return count;
}
