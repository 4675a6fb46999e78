/*
 * Formats text into a stack buffer for a single write, and moves descriptors up by searching down
 * from the process's descriptor limit.
 */
#include "utilities/common/FileDescriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "errorManager/jx/common/Report.h"

namespace {

constexpr int fdPrintfBufferSize = 1024;
constexpr char truncationMark[] = "[TRUNC]\n";
constexpr int truncationMarkLength = sizeof truncationMark - 1;

bool descriptorIsOpen(int fd) {
  struct stat status;
  return fstat(fd, &status) == 0;
}

}  // namespace

int fdPrintf(int fd, const char* format, ...) {
  char buffer[fdPrintfBufferSize];
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length <= 0) return length;
  if (length >= fdPrintfBufferSize) {
    // The mark fills bytes 1016 to 1023 and overwrites the null that vsnprintf put last, which is
    // not needed because write gets an explicit length.
    std::memcpy(buffer + fdPrintfBufferSize - truncationMarkLength, truncationMark, truncationMarkLength);
    length = fdPrintfBufferSize;
  }
  ssize_t written = write(fd, buffer, length);
  if (written == -1) reportInternalError("Write failed with errno=%d. Trying to write %d bytes", errno, length);
  return static_cast<int>(written);
}

int moveFileDescriptorHigh(int fd, bool fromThree) {
  int top = getdtablesize() - 1;
  int lowest = fromThree ? 3 : fd + 1;
  if (lowest > top) return -1;
  for (int candidate = top; candidate >= lowest; --candidate) {
    // An open number must be passed over, since dup2 would close the file behind it without any
    // error.
    if (descriptorIsOpen(candidate)) continue;
    if (dup2(fd, candidate) != candidate) continue;
    close(fd);
    // dup2 leaves close-on-exec clear on the copy, so it has to be set separately.
    fcntl(candidate, F_SETFD, FD_CLOEXEC);
    return candidate;
  }
  return -1;
}
