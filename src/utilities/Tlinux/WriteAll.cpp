/*
 * Loops over write, moving text and length on by what each call took; an interrupted call is
 * repeated unchanged.
 */
#include "utilities/Tlinux/WriteAll.h"

#include <unistd.h>

#include <cerrno>

void writeAll(int fd, const char* text, std::size_t length) {
  while (length > 0) {
    const ssize_t written = write(fd, text, length);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return;
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}
