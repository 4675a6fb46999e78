/*
 * Splits a path at its last slash, opens the directory with O_PATH, then opens the final component
 * relative to it.
 */
#include "utilities/Tlinux/HostFileByDirectory.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int openHostFileByDirectory(const char* path, int flags) {
  const char* slash = std::strrchr(path, '/');
  const std::size_t directoryLength = slash == nullptr ? 0 : static_cast<std::size_t>(slash - path);
  // Paths without a slash, with a trailing one, or too long for the buffer are opened directly.
  if (slash == nullptr || slash[1] == '\0' || directoryLength >= PATH_MAX) return open(path, flags | O_CLOEXEC);
  char directory[PATH_MAX];
  std::memcpy(directory, path, directoryLength);
  directory[directoryLength] = '\0';
  const int directoryFd = open(directoryLength == 0 ? "/" : directory, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (directoryFd < 0) return -1;
  const int fd = openat(directoryFd, slash + 1, flags | O_CLOEXEC);
  // close may overwrite the errno that openat set.
  const int saved = errno;
  close(directoryFd);
  errno = saved;
  return fd;
}
