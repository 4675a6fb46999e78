// The directory-reading calls: getdents, getdents64 and the old readdir. The host (or a
// special type) fills a host buffer; each record is converted there to the i386 layout,
// with what an escape symlink would reveal replaced by its target's inode (and, where the
// file system's entry types are trusted, its type), and with positions beyond 31 bits
// given as the directory's cookies; the buffer is then copied out once.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/FuseIoBuffers.h"
#include "fuse/Slinux/InheritedDescriptors.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386DirectoryLayouts.h"
#include "fuse/syscalls-Slinux/DirectoryPositions.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "fuse/vocabulary/DirectoryCookies.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/StringCopy.h"

namespace {

// The most bytes one call reads: the kernel's records are far smaller, and the host buffer
// stays bounded whatever count the subject gives.
constexpr std::uint32_t MOST_DIRECTORY_BYTES = 65536;
// The file system whose entry types cannot be trusted, and the type of a link.
constexpr std::int64_t REISERFS_MAGIC = 0x52654973;
constexpr std::uint8_t LINK_TYPE = 10;

// The directory as a read of it left it: a copy of its path taken under the table's lock
// (empty when there is none), the file system's magic, and a reference on the entry whose
// cookies the positions become (null without an entry).
class DirectoryView {
 public:
  DirectoryView(ThreadContext* context, int fd) : context(context) {
    path[0] = '\0';
    SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
    acquireStaticLock(&table->tableLock, context);
    entry = table->entryOf(fd);
    if (entry != nullptr) {
      if (entry->pathIsFixed == 0) tryUpdateCachedPath(fd, &entry->path);
      // A path too long to copy whole is no path to test entries under.
      if (entry->path != nullptr && boundedStringCopy(path, entry->path, sizeof path) >= sizeof path) path[0] = '\0';
      fileSystemType = entry->fileSystemType;
      takeEntryReference(entry);
    }
    releaseStaticLock(&table->tableLock, context);
  }
  ~DirectoryView() {
    if (entry == nullptr) return;
    SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
    acquireStaticLock(&table->tableLock, context);
    dropEntryReference(entry);
    releaseStaticLock(&table->tableLock, context);
  }
  DirectoryView(const DirectoryView&) = delete;
  DirectoryView& operator=(const DirectoryView&) = delete;

  // The subject's value for a host position.
  std::int64_t subjectPosition(std::int64_t position) {
    if (entry == nullptr) return position;
    if (static_cast<std::uint64_t>(position) <= static_cast<std::uint64_t>(DirectoryCookies::LARGEST_PLAIN_POSITION))
      return position;
    SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
    acquireStaticLock(&table->tableLock, context);
    const std::int64_t value = subjectDirectoryPosition(entry, position);
    releaseStaticLock(&table->tableLock, context);
    return value;
  }

  // Whether the named entry is an escape symlink; its host object's status in *host.
  bool isEscapeSymlink(const char* name, struct stat* host) const {
    return path[0] != '\0' && isDirectoryEntryEscapeSymlink(path, name, host);
  }

  // Whether every record is tested: the file system's types are unknown or untrusted.
  bool testsEveryRecord() const { return fileSystemType == 0 || fileSystemType == REISERFS_MAGIC; }

 private:
  ThreadContext* context;
  SubjectFileDescriptor* entry = nullptr;
  char path[TARGET_PATH_BYTES];
  std::int64_t fileSystemType = 0;
};

enum class Records { DIRENT, DIRENT64 };

// Converts the records of count bytes in buffer.
void walkRecords(std::uint8_t* buffer, std::uint32_t count, Records kind, DirectoryView& directory) {
  for (std::uint32_t offset = 0; offset < count;) {
    std::uint8_t* record = buffer + offset;
    const HostDirectoryRecord host = kind == Records::DIRENT ? readHostDirent(record) : readHostDirent64(record);
    if (host.length == 0 || host.length > count - offset) break;
    std::uint64_t inode = host.inode;
    std::uint8_t type = host.type;
    // getdents tests every record; getdents64 only links where the types are trusted, and
    // then gives an escape link its target's type too.
    const bool trusted = kind == Records::DIRENT64 && !directory.testsEveryRecord();
    struct stat target;
    if ((!trusted || host.type == LINK_TYPE) && directory.isEscapeSymlink(host.name, &target)) {
      inode = target.st_ino;
      if (trusted) type = static_cast<std::uint8_t>((target.st_mode >> 12) & 15);
    }
    const std::int64_t position = directory.subjectPosition(host.position);
    if (kind == Records::DIRENT) {
      convertDirentInPlace(record, inode, position);
    } else {
      convertDirent64InPlace(record, inode, position, type);
    }
    offset += host.length;
  }
}

SyscallReturn readDirectory(ThreadContext* context, SyscallCall call, SyscallError error, Records kind) {
  const int fd = static_cast<std::int32_t>(call.argument(1));
  const std::uint32_t records = call.argument(2);
  const std::uint32_t count = call.argument(3);
  if (!isSubjectRangeAccessible(context, records, false, true)) return error.fail(EFAULT);
  // The host reads no further than the buffer is writable: a hole cuts it short, and where
  // the cut leaves no room for a record the subject's buffer was at fault.
  const std::uint32_t limited = std::min(count, MOST_DIRECTORY_BYTES);
  const std::uint32_t usable = limited == 0 ? 0 : accessibleSubjectLength(context, records, limited, false, true);
  void* buffer = fuseIoBuffers::allocateTargetBufferForSubject(context, records, usable);
  if (buffer == nullptr) return error.fail(ENOMEM);
  SyscallReturn result = 0;
  const bool special = kind == Records::DIRENT
                           ? dispatchSpecialFileGetdents(context, error, &result, fd, buffer, usable)
                           : dispatchSpecialFileGetdents64(context, error, &result, fd, buffer, usable);
  if (!special) {
    const long value = hostCall(kind == Records::DIRENT ? SYS_getdents : SYS_getdents64, fd, buffer, usable);
    result = value < 0 ? error.fail(errno) : static_cast<SyscallReturn>(value);
  }
  if (error.isSet()) {
    fuseIoBuffers::freeTargetBufferForSubject(context, buffer);
    return result == EINVAL && usable < limited ? EFAULT : result;
  }
  {
    DirectoryView directory(context, fd);
    SyscallLinks::directoryEntryTaken(context, fd);
    walkRecords(static_cast<std::uint8_t*>(buffer), static_cast<std::uint32_t>(result), kind, directory);
  }
  fuseIoBuffers::copyTargetBufferToSubjectAndFree(context, buffer, records, result, error);
  return result;
}

}  // namespace

SyscallReturn SyscallHandler::getdents(ThreadContext* context, SyscallCall call, SyscallError error) {
  return readDirectory(context, call, error, Records::DIRENT);
}

SyscallReturn SyscallHandler::getdents64(ThreadContext* context, SyscallCall call, SyscallError error) {
  return readDirectory(context, call, error, Records::DIRENT64);
}

SyscallReturn SyscallHandler::old_readdir(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int fd = static_cast<std::int32_t>(call.argument(1));
  const std::uint32_t record = call.argument(2);
  if (!isSubjectRangeAccessible(context, record, false, true)) return error.fail(EFAULT);
  alignas(8) std::uint8_t host[HOST_OLD_DIRENT_BYTES] = {};
  SyscallReturn result = 0;
  if (!dispatchSpecialFileReaddir(context, error, &result, fd, host, sizeof host))
    result = static_cast<SyscallReturn>(directHostCall(error, SYS_readdir, fd, reinterpret_cast<long>(host),
                                                       static_cast<long>(sizeof host)));
  // 0: the end of the directory, nothing to write.
  if (error.isSet() || result != 1) return result;
  const HostDirectoryRecord entry = readHostOldDirent(host);
  std::uint64_t inode = entry.inode;
  std::int64_t position;
  {
    DirectoryView directory(context, fd);
    SyscallLinks::directoryEntryTaken(context, fd);
    struct stat target;
    if (directory.isEscapeSymlink(entry.name, &target)) inode = target.st_ino;
    position = directory.subjectPosition(entry.position);
  }
  std::uint8_t image[I386_OLD_DIRENT_HEADER_BYTES + 256];
  const std::uint32_t bytes = putI386OldDirent(image, entry, inode, position);
  if (!isSubjectExtentAccessible(context, record, bytes, false, true)) return error.fail(EFAULT);
  copyToSubject(record, image, bytes);
  return result;
}
