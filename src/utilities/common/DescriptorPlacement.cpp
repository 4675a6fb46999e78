/*
 * Renumbers descriptors by duplicating them onto another number. One routine searches down from a
 * limit itself, the other hands the search to moveFileDescriptorHigh.
 */
#include "utilities/common/DescriptorPlacement.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "errorManager/jx/common/Report.h"
#include "utilities/common/FileDescriptors.h"

namespace {
bool isOpen(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0;
}
}  // namespace

int moveFileDescriptorBelow(int fd, int limit) {
  if (fd < limit) return fd;
  for (int candidate = limit - 1; candidate >= 0; --candidate) {
    // dup2 would silently close whatever the candidate already refers to, so numbers in use are
    // skipped.
    if (isOpen(candidate)) continue;
    if (dup2(fd, candidate) != candidate) continue;
    if (fd == 2) return candidate;
    close(fd);
    fcntl(candidate, F_SETFD, FD_CLOEXEC);
    return candidate;
  }
  return -1;
}

int vacateFileDescriptor(int fd) {
  if (fd == -1) return -1;
  const int moved = moveFileDescriptorHigh(fd, true);
  if (moved == -1) {
    reportLogRecord("Could not dup fd %d, continuing with original.", fd);
    return fd;
  }
  return moved;
}
