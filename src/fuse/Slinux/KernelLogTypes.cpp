// /proc/kmsg and /dev/log: the kernel's message ring and the system logger's socket, host
// objects an x86 program must not reach directly.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/NativeFileDescriptor.h"
#include "fuse/Slinux/SpecialFileOperations.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

// Recorded as the entry's name at open, and the object doFstat asks about, since the descriptor
// itself is a socket.
const char* const ProcKmsgFileDescriptor::path = "/proc/kmsg";
// Only the stem of the name: createSocketAndBind appends a dot and a counter, so the first one
// tried is "brannok-vexa-kmsg.0".
const char* const ProcKmsgFileDescriptor::socketName = "brannok-vexa-kmsg";

namespace {

// The access mode is a two-bit number, not a set of flags: O_RDONLY is 0, so it can only be
// recognised by masking and comparing.
constexpr int ACCESS_MODE = 3;

// The open flags of a kmsg descriptor (its entry's typeWord); false without an entry.
bool openFlagsOf(ThreadContext* context, int fd, std::uint32_t* flags) {
  LockedEntry entry(context, fd);
  if (!entry) return false;
  *flags = entry->typeWord;
  return true;
}

// Keeps the position in the table entry alone; no host seek is made and doRead does not consult
// it. SEEK_END counts from 0 just as SEEK_SET does: with position 5 and offset 10, SEEK_CUR
// reaches 15 and the other two reach 10.
SyscallReturn seekKmsg(ThreadContext* context, SyscallError error, int fd, std::int64_t offset, int whence,
                       std::int64_t* reached) {
  // Tested before the entry is looked up, so a bad whence gives EINVAL even for a descriptor
  // without an entry.
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return error.fail(EINVAL);
  LockedEntry entry(context, fd);
  if (!entry) return error.fail(EBADF);
  entry->position = whence == SEEK_CUR ? entry->position + offset : offset;
  *reached = entry->position;
  return 0;
}

// Picks the error for a write, which fails in each case: EBADF without an entry or when opened
// read-only, EINVAL when the open mode allowed writing.
SyscallReturn refuseWrite(ThreadContext* context, SyscallError error, int fd) {
  std::uint32_t flags = 0;
  if (!openFlagsOf(context, fd, &flags)) return error.fail(EBADF);
  return error.fail((flags & ACCESS_MODE) == O_RDONLY ? EBADF : EINVAL);
}

}  // namespace

// Makes the datagram socket that stands in for the kernel's log, so that the subject holds a real
// host descriptor number. Returns it with close-on-exec cleared, or -1 with a non-zero errno.
int ProcKmsgFileDescriptor::createSocketAndBind() {
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    // Saved first, because the report may change errno.
    const int failure = errno;
    reportLogRecord("%s", UNCOVERED_VIEW_CASE);
    errno = failure == 0 ? ENFILE : failure;
    return -1;
  }
  // A bind failure of whatever kind moves on to the next number, not only a name already in use.
  for (int counter = 0; counter < SOCKET_NAMES; ++counter) {
    struct sockaddr_un address;
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // Byte 0 of sun_path stays zero from the memset, which puts the name in Linux's abstract
    // namespace: no file appears, and the name is free again once the socket is closed.
    std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "%s.%d", socketName, counter);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) == 0) {
      // The subject's descriptor is an ordinary one: close-on-exec only when it asks.
      fcntl(fd, F_SETFD, 0);
      return fd;
    }
  }
  // The close and the report come before errno is set, as either could overwrite it.
  close(fd);
  reportLogRecord("Failed to create unique socket after %d iterations.", SOCKET_NAMES);
  errno = ENFILE;
  return -1;
}

SyscallReturn ProcKmsgFileDescriptor::doOpen(ThreadContext* context, SyscallError error, const char*, int flags,
                                             unsigned int) {
  // The path counts as existing, so an exclusive create fails, and does so before the privilege
  // check. O_CREAT alone is accepted.
  if ((flags & (O_CREAT | O_EXCL)) == (O_CREAT | O_EXCL)) return error.fail(EEXIST);
  if (geteuid() != 0) return error.fail(EACCES);
  const int fd = createSocketAndBind();
  if (fd < 0) return error.fail(ENFILE);
  // createSocketAndBind hands the socket over with close-on-exec cleared, so the subject's request
  // has to be applied here.
  if ((flags & O_CLOEXEC) != 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  // Numbers from slotCount upwards have no slot. The entry and its flags are written under one
  // hold of the lock, so that no other holder finds the entry without the flags that doRead and
  // refuseWrite depend on.
  const bool recorded = static_cast<std::uint32_t>(fd) < table->slotCount;
  if (recorded) {
    table->installEntry(fd, FDT_PROC_KMSG, path);
    table->entryOf(fd)->typeWord = static_cast<std::uint32_t>(flags);
  }
  releaseStaticLock(&table->tableLock, context);
  // No entry was made, so a bare close is enough to undo the open.
  if (!recorded) {
    close(fd);
    return error.fail(EMFILE);
  }
  return fd;
}

SyscallReturn ProcKmsgFileDescriptor::doRead(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                             std::size_t count) {
  // A zero count succeeds before the descriptor is looked at. After that, a non-blocking
  // descriptor gets EAGAIN without the socket being read, and a blocking one waits in the native
  // read.
  if (count == 0) return 0;
  std::uint32_t flags = 0;
  if (!openFlagsOf(context, fd, &flags)) return error.fail(EBADF);
  if ((flags & O_NONBLOCK) != 0) return error.fail(EAGAIN);
  return doNativeRead(context, error, fd, buffer, count);
}

// Does one read into a joined buffer and then spreads the bytes. Reading per element would take a
// separate datagram for each and lose whatever did not fit. With 10 bytes read and elements of 4
// and 8, the first gets 4 and the second 6.
SyscallReturn ProcKmsgFileDescriptor::doReadv(ThreadContext* context, SyscallError error, int fd,
                                              const struct iovec* vector, int count) {
  std::size_t total = 0;
  for (int index = 0; index < count; ++index) total += vector[index].iov_len;
  if (count <= 0 || total == 0) return 0;
  char* joined = static_cast<char*>(std::malloc(total));
  if (joined == nullptr) return error.fail(ENOMEM);
  const SyscallReturn got = doRead(context, error, fd, joined, total);
  // After a failure got is not a byte count and must not steer the copying.
  if (!error.isSet()) {
    std::size_t at = 0;
    for (int index = 0; index < count && at < static_cast<std::size_t>(got); ++index) {
      std::size_t part = vector[index].iov_len;
      if (part > static_cast<std::size_t>(got) - at) part = static_cast<std::size_t>(got) - at;
      std::memcpy(vector[index].iov_base, joined + at, part);
      at += part;
    }
  }
  std::free(joined);
  return got;
}

SyscallReturn ProcKmsgFileDescriptor::doWrite(ThreadContext* context, SyscallError error, int fd, const void*,
                                              std::size_t) {
  return refuseWrite(context, error, fd);
}

SyscallReturn ProcKmsgFileDescriptor::doWritev(ThreadContext* context, SyscallError error, int fd,
                                               const struct iovec*, int) {
  return refuseWrite(context, error, fd);
}

SyscallReturn ProcKmsgFileDescriptor::doLseek(ThreadContext* context, SyscallError error, int fd, off_t offset,
                                              int whence) {
  std::int64_t reached = 0;
  const SyscallReturn result = seekKmsg(context, error, fd, offset, whence, &reached);
  return error.isSet() ? result : static_cast<SyscallReturn>(reached);
}

SyscallReturn ProcKmsgFileDescriptor::doLlseek(ThreadContext* context, SyscallError error, int fd, loff_t offset,
                                               loff_t* position, int whence) {
  std::int64_t reached = 0;
  const SyscallReturn result = seekKmsg(context, error, fd, offset, whence, &reached);
  // The caller's position is written only on success; the return value is then 0, where doLseek
  // returns the position itself.
  if (!error.isSet()) *position = reached;
  return result;
}

SyscallReturn ProcKmsgFileDescriptor::doFstat(ThreadContext*, SyscallError error, int, struct stat* buffer) {
  // An fstat of the descriptor would describe a socket, so the host's /proc/kmsg is asked by path
  // instead.
  return error.fromHost(stat(path, buffer));
}

SyscallReturn DevLogFileDescriptor::doOpen(ThreadContext* context, SyscallError error, const char* path, int flags,
                                           unsigned int mode) {
  // The host object opened is devLogPath; the path argument serves only as the name recorded in
  // the entry.
  const int fd = open(devLogPath, flags, mode);
  if (fd < 0) return error.fail(errno);
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  if (static_cast<std::uint32_t>(fd) < table->slotCount) table->installEntry(fd, FDT_DEV_LOG, path);
  releaseStaticLock(&table->tableLock, context);
  return fd;
}

SyscallReturn DevLogFileDescriptor::doStatfs(ThreadContext* context, SyscallError error, const char*,
                                             std::size_t size, struct statfs* buffer) {
  // The path argument is ignored: the answer is the one for the file system holding "/dev".
  return doGenericStatfs(context, error, "/dev", size, buffer);
}
