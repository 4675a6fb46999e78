// The host files and links the /proc providers pass through: reads and writes at an offset
// by path, link texts as the subject sees them, and the report of an unserved case.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/syscalls-Slinux/ProcGeneratedText.h"
#include "utilities/memoryManager/common/PageMap.h"

namespace {

// A host descriptor closed at the end of its scope.
struct HostFile {
  // Takes ownership of fd. The negative result of a failed open is accepted too, and the
  // destructor then closes nothing.
  explicit HostFile(int fd) : fd(fd) {}
  ~HostFile() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

}  // namespace

SyscallReturn ProcEmulation::preadTargetFile(SyscallError error, const char* hostPath, std::uint64_t buffer,
                                             std::size_t count, off_t offset) {
  // An address below 4 GiB is a subject address, and its page's address space id becomes the upper
  // half. Subject address 0x10001000 with id 5 gives 0x510001000; larger values are used as host
  // addresses unchanged.
  if (buffer < (1ULL << 32)) {
    const std::uint32_t subject = static_cast<std::uint32_t>(buffer);
    buffer = static_cast<std::uint64_t>(getAddressSpaceIDOfPage(subject)) << 32 | subject;
  }
  HostFile file(open(hostPath, O_RDONLY));
  if (file.fd < 0) return error.fail(errno);
  if (lseek(file.fd, offset, SEEK_SET) < 0) return error.fail(errno);
  return error.fromHost(read(file.fd, reinterpret_cast<void*>(buffer), count));
}

SyscallReturn ProcEmulation::pwriteTargetFile(SyscallError error, const char* hostPath, const void* data,
                                              std::size_t count, off_t offset) {
  // Without O_CREAT or O_TRUNC, a missing file is an error and existing contents outside the
  // written range stay.
  HostFile file(open(hostPath, O_WRONLY));
  if (file.fd < 0) return error.fail(errno);
  if (lseek(file.fd, offset, SEEK_SET) < 0) return error.fail(errno);
  return error.fromHost(write(file.fd, data, count));
}

SyscallReturn ProcEmulation::readlinkTargetPath(SyscallError error, const char* hostPath, char* buffer, int size) {
  char target[4096];
  const ssize_t length = readlink(hostPath, target, sizeof target - 1);
  if (length < 0) return error.fail(errno);
  // readlink writes no terminator, so one byte of target was held back for it.
  target[length] = '\0';
  return copyLinkTarget(buffer, target, size, false);
}

int ProcEmulation::copyLinkTarget(char* buffer, const char* hostTarget, int size, bool terminate) {
  // Also keeps room from becoming negative, which the conversion to size_t would turn into a huge
  // limit.
  if (size <= 0) return 0;
  const char* shown = subjectViewOfHostPath(hostTarget);
  const int room = terminate ? size - 1 : size;
  // Longer texts are cut without an error. For /etc/passwd and size 5, the terminated form stores
  // /etc and a zero byte and returns 4; the other form stores /etc/ and returns 5.
  const int length = static_cast<int>(std::min<std::size_t>(std::strlen(shown), static_cast<std::size_t>(room)));
  std::memcpy(buffer, shown, static_cast<std::size_t>(length));
  if (terminate) buffer[length] = '\0';
  return length;
}

void ProcEmulation::unimplementedProcCase(const char* operation, const char* path) {
  reportLogRecord("%s: File '%s' not yet emulated", operation, path);
}
