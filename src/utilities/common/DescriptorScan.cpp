/*
 * Inspects the process's open descriptors through /proc/self/fd: one routine turns the directory's
 * entries into a bitmap and a count, the other resolves a single entry's link to a name. The scan
 * marks numbers first, then drops the one that closing the directory made stale, and counts what
 * is left.
 */
#include "utilities/common/DescriptorScan.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "errorManager/jx/common/Report.h"
#include "utilities/common/UtilitiesLinks.h"

namespace {
// For fd 70 this sets bit 6 of word 1.
void mark(std::uint64_t* bits, int fd) { bits[fd / 64] |= std::uint64_t{1} << (fd % 64); }
void unmark(std::uint64_t* bits, int fd) { bits[fd / 64] &= ~(std::uint64_t{1} << (fd % 64)); }
bool isMarked(const std::uint64_t* bits, int fd) { return (bits[fd / 64] >> (fd % 64)) & 1; }

}  // namespace

int scanOpenFileDescriptors(std::uint64_t* bits, int n) {
  struct stat status;
  DIR* directory = opendir("/proc/self/fd");
  if (directory == nullptr) {
    int count = 0;
    for (int fd = 0; fd < n; ++fd)
      if (fstat(fd, &status) == 0) mark(bits, fd), ++count;
    return count;
  }
  while (struct dirent* entry = readdir(directory)) {
    if (entry->d_name[0] == '.') continue;
    const long number = std::strtol(entry->d_name, nullptr, 10);
    if (number < 0 || number >= n) continue;
    mark(bits, static_cast<int>(number));
  }
  closedir(directory);
  for (int fd = 0; fd < n; ++fd) {
    if (isMarked(bits, fd) && fstat(fd, &status) != 0 && errno == EBADF) {
      unmark(bits, fd);  // the directory's own descriptor
      break;
    }
  }
  int count = 0;
  for (int fd = 0; fd < n; ++fd) count += isMarked(bits, fd);
  return count;
}

bool getNameFromAnonymousDescriptor(int fd, char* buffer, std::size_t size) {
  char linkPath[64];
  std::snprintf(linkPath, sizeof linkPath, "/proc/self/fd/%d", fd);
  // One byte is held back for the terminator added below. A zero size skips the read and is
  // reported as ENAMETOOLONG.
  const long got = size > 0 ? UtilitiesLinks::descriptorLinkReader(linkPath, buffer, size - 1) : -1;
  if (got < 0) {
    const int error = size > 0 ? errno : ENAMETOOLONG;
    if (error == EACCES) {
      std::snprintf(buffer, size, "unknown:%d:%d", fd, static_cast<int>(time(nullptr)));
      return false;
    }
    reportInternalError("readlink('%s') failed with errno %d", linkPath, error);
  }
  buffer[got] = '\0';
  // Targets such as pipe:[123] do not start with a slash and have no place under the world root.
  if (buffer[0] != '/') return true;

  UtilitiesLinks::prefixWorldRoot(buffer, static_cast<std::size_t>(got), size);
  return true;
}
