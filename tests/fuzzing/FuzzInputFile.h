#pragma once

// For the host-native libFuzzer targets: one input as a file of its own.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

// A memory file holding the input's bytes, its offset at the end; -1 when none can be
// made. The caller closes it.
inline int fuzzInputFile(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("fuzz-input", 0);
  if (fd < 0) return -1;
  std::size_t done = 0;
  while (done < size) {
    const ssize_t part = write(fd, data + done, size - done);
    if (part <= 0) break;
    done += static_cast<std::size_t>(part);
  }
  return fd;
}
