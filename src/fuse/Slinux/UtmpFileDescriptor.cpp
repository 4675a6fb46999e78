// The utmp and wtmp files: the host's login records in the subject's layout.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/NativeFileDescriptor.h"
#include "fuse/Slinux/SpecialFileOperations.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

constexpr std::size_t RECORD = UtmpFileDescriptor::RECORD_SIZE;

// The fields whose byte order is reversed: offset and width.
constexpr struct {
  // convertRecord writes by these offsets without a range check, so each entry of both tables must
  // end within RECORD.
  std::size_t offset, width;
} SWAPPED[] = {{0, 2}, {4, 4}, {332, 2}, {334, 2}, {336, 4}, {340, 4}, {344, 4}};
// Copied as they are: ut_line, ut_id, ut_user and ut_host, then ut_addr_v6.
constexpr struct {
  std::size_t offset, width;
} COPIED[] = {{8, 324}, {348, 16}};

// Callers log and carry on: they cut to whole records, refuse the request or pass over a failed
// lseek.
void logUncovered() { reportLogRecord("%s", UNCOVERED_VIEW_CASE); }

// count converted bytes from byte offset p of the file into buffer; *copied the number.
int readRecords(int fd, void* buffer, std::size_t count, std::uint64_t p, std::size_t* copied) {
  // The range is widened to whole records, since only complete ones are converted. With p = RECORD
  // + 10 and count 20, start is RECORD and end is 2 * RECORD: one record is read and its first 10
  // bytes are skipped below.
  const std::uint64_t start = p - p % RECORD;
  const std::uint64_t end = (p + count + RECORD - 1) / RECORD * RECORD;
  const std::size_t size = static_cast<std::size_t>(end - start);
  *copied = 0;
  // Only count 0 at a record boundary ends here; inside a record, count 0 still reads that record
  // but copies nothing.
  if (size == 0) return 0;
  std::unique_ptr<std::uint8_t[]> host(new std::uint8_t[size]);
  std::unique_ptr<std::uint8_t[]> converted(new std::uint8_t[size]);
  // pread leaves the descriptor's host offset alone, so doPread does not disturb it and doRead has
  // to advance it separately.
  const ssize_t n = pread(fd, host.get(), size, static_cast<off_t>(start));
  if (n < 0) return errno;
  std::size_t whole = static_cast<std::size_t>(n);
  if (whole % RECORD != 0) {
    // A file ending inside a record: its whole records only.
    logUncovered();
    whole -= whole % RECORD;
  }
  for (std::size_t at = 0; at < whole; at += RECORD) UtmpFileDescriptor::convertRecord(host.get() + at, converted.get() + at);
  const std::size_t skip = static_cast<std::size_t>(p - start);
  // whole is a multiple of RECORD and skip is less than RECORD, so this holds only when no
  // complete record was read. End of file is thus reported as success with 0 bytes.
  if (whole <= skip) return 0;
  *copied = whole == size ? count : whole - skip;
  // This cannot overrun buffer: if whole is less than size, the request reaches beyond the last
  // record read, so whole - skip is below count. Asking for 8 bytes at RECORD - 4 of a one-record
  // file gives skip = RECORD - 4 and copies 4.
  std::memcpy(buffer, converted.get() + skip, *copied);
  return 0;
}

// The records of buffer converted for the host: the bytes to write in *out and their
// count, or EINVAL for fewer than one record or a position inside a record.
int convertForHost(const void* buffer, std::size_t count, std::uint64_t position,
                   std::unique_ptr<std::uint8_t[]>* out, std::size_t* size) {
  // Writing is stricter than reading, which may start and end anywhere: a field cut by the range
  // could not have its bytes reversed.
  if (count < RECORD || position % RECORD != 0) {
    logUncovered();
    return EINVAL;
  }
  *size = count - count % RECORD;
  // A tail shorter than a record is dropped: count 2 * RECORD + 5 converts 2 * RECORD bytes, and
  // the subject sees a short write.
  out->reset(new std::uint8_t[*size]);
  const std::uint8_t* from = static_cast<const std::uint8_t*>(buffer);
  for (std::size_t at = 0; at < *size; at += RECORD) UtmpFileDescriptor::convertRecord(from + at, out->get() + at);
  return 0;
}

// A host write that stored part of a record counts its whole records.
std::size_t wholeRecordsWritten(ssize_t written) {
  // written must not be negative; both callers return errno for that case first, so the cast sees
  // a real count.
  std::size_t whole = static_cast<std::size_t>(written);
  if (whole % RECORD != 0) {
    logUncovered();
    whole -= whole % RECORD;
  }
  return whole;
}

bool isUtmpName(const char* path) {
  const char* host = hostPathOf(path);
  return std::strcmp(host, "/var/run/utmp") == 0 || std::strcmp(host, "/var/log/wtmp") == 0;
}

// Any failure of access counts as missing, including a directory that may not be searched or a
// symbolic link whose target is gone.
SyscallReturn existsOr(SyscallError error, const char* path, int exists, int missing) {
  return error.fail(access(path, F_OK) == 0 ? exists : missing);
}

SyscallReturn ownerCheck(SyscallError error, uid_t owner) {
  // An owner of -1 asks chown to leave the owner unchanged, so it passes for everyone. The check
  // is the whole operation: no host chown follows, and the callers ignore the group.
  if (owner == static_cast<uid_t>(-1) || geteuid() == 0) return 0;
  return error.fail(EPERM);
}

}  // namespace

void UtmpFileDescriptor::convertRecord(const std::uint8_t* from, std::uint8_t* to) {
  // Bytes that neither table names, such as 2 and 3, come out as zero. Because to is cleared
  // before from is read, the two must not overlap.
  std::memset(to, 0, RECORD);
  for (const auto& field : SWAPPED) {
    // For the field at 4 with width 4, to[4] takes from[7] and to[7] takes from[4]. Reversing
    // twice restores the value, so the same routine serves reads and writes.
    for (std::size_t i = 0; i < field.width; ++i) to[field.offset + i] = from[field.offset + field.width - 1 - i];
  }
  for (const auto& field : COPIED) std::memcpy(to + field.offset, from + field.offset, field.width);
}

SyscallReturn UtmpFileDescriptor::doOpen(ThreadContext* context, SyscallError error, const char* path, int flags,
                                         unsigned int mode) {
  const int fd = open(hostPathOf(path), flags, mode);
  if (fd < 0) return error.fail(errno);
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  // The slot count is tested under the table lock that also covers the installation. A descriptor
  // beyond it gets no entry but is still returned.
  if (static_cast<std::uint32_t>(fd) < table->slotCount) table->installEntry(fd, FDT_UTMP, path);
  releaseStaticLock(&table->tableLock, context);
  return fd;
}

SyscallReturn UtmpFileDescriptor::doPread(ThreadContext*, SyscallError error, int fd, void* buffer, std::size_t count,
                                          loff_t offset) {
  // Tested before the cast to unsigned, which would turn -1 into a huge file position.
  if (offset < 0) return error.fail(EINVAL);
  std::size_t copied = 0;
  if (int failure = readRecords(fd, buffer, count, static_cast<std::uint64_t>(offset), &copied)) {
    return error.fail(failure);
  }
  return static_cast<SyscallReturn>(copied);
}

SyscallReturn UtmpFileDescriptor::doRead(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                         std::size_t count) {
  // The read position comes from the descriptor table, not from the host offset; both are advanced
  // by the bytes copied.
  const std::int64_t position = entryPosition(context, fd);
  std::size_t copied = 0;
  if (int failure = readRecords(fd, buffer, count, static_cast<std::uint64_t>(position), &copied)) {
    return error.fail(failure);
  }
  // The bytes read stand even when the host offset cannot follow.
  if (copied > 0 && lseek(fd, static_cast<off_t>(copied), SEEK_CUR) < 0) logUncovered();
  setEntryPosition(context, fd, position + static_cast<std::int64_t>(copied));
  return static_cast<SyscallReturn>(copied);
}

SyscallReturn UtmpFileDescriptor::doWrite(ThreadContext* context, SyscallError error, int fd, const void* buffer,
                                          std::size_t count) {
  const std::int64_t position = entryPosition(context, fd);
  std::unique_ptr<std::uint8_t[]> records;
  std::size_t size = 0;
  if (int failure = convertForHost(buffer, count, static_cast<std::uint64_t>(position), &records, &size)) {
    return error.fail(failure);
  }
  // write stores at the host offset, while the boundary check above used the table's position, so
  // the two have to stay in step; doRead and doLseek move both for this reason.
  const ssize_t written = write(fd, records.get(), size);
  if (written < 0) return error.fail(errno);
  const std::size_t whole = wholeRecordsWritten(written);
  setEntryPosition(context, fd, position + static_cast<std::int64_t>(whole));
  return static_cast<SyscallReturn>(whole);
}

SyscallReturn UtmpFileDescriptor::doPwrite(ThreadContext*, SyscallError error, int fd, const void* buffer,
                                           std::size_t count, loff_t offset) {
  if (offset < 0) return error.fail(EINVAL);
  std::unique_ptr<std::uint8_t[]> records;
  std::size_t size = 0;
  if (int failure = convertForHost(buffer, count, static_cast<std::uint64_t>(offset), &records, &size)) {
    return error.fail(failure);
  }
  // The offset is explicit, so the table's position is neither consulted nor changed.
  const ssize_t written = pwrite(fd, records.get(), size, offset);
  if (written < 0) return error.fail(errno);
  return static_cast<SyscallReturn>(wholeRecordsWritten(written));
}

SyscallReturn UtmpFileDescriptor::doLseek(ThreadContext* context, SyscallError error, int fd, off_t offset,
                                          int whence) {
  const off_t reached = lseek(fd, offset, whence);
  if (reached < 0) return error.fail(errno);
  // Storing the host's answer works for every whence. The position may fall inside a record: reads
  // accept that, while doWrite answers EINVAL until it is moved to a boundary.
  setEntryPosition(context, fd, reached);
  return static_cast<SyscallReturn>(reached);
}

SyscallReturn UtmpFileDescriptor::doLlseek(ThreadContext* context, SyscallError error, int fd, loff_t offset,
                                           loff_t* position, int whence) {
  const SyscallReturn result = doNativeLlseek(context, error, fd, offset, position, whence);
  // *position is used only after a successful seek; on an error the recorded position stays as it
  // was.
  if (!error.isSet()) setEntryPosition(context, fd, *position);
  return result;
}

SyscallReturn UtmpFileDescriptor::doChown(ThreadContext*, SyscallError error, const char*, uid_t owner, gid_t) {
  return ownerCheck(error, owner);
}

SyscallReturn UtmpFileDescriptor::doFchown(ThreadContext*, SyscallError error, int, uid_t owner, gid_t) {
  return ownerCheck(error, owner);
}

SyscallReturn UtmpFileDescriptor::doChmod(ThreadContext*, SyscallError error, const char* path, unsigned int) {
  struct stat status;
  if (stat(hostPathOf(path), &status) != 0) return error.fail(errno);
  // The answer depends on ownership alone; the mode argument is unused and the host file's mode
  // bits stay as they are.
  return geteuid() == status.st_uid ? 0 : error.fail(EPERM);
}

SyscallReturn UtmpFileDescriptor::doFchmod(ThreadContext*, SyscallError error, int fd, unsigned int) {
  struct stat status;
  if (fstat(fd, &status) != 0) return error.fail(errno);
  return geteuid() == status.st_uid ? 0 : error.fail(EPERM);
}

SyscallReturn UtmpFileDescriptor::doUnlink(ThreadContext*, SyscallError error, const char*) {
  return error.fail(EPERM);
}

SyscallReturn UtmpFileDescriptor::doMkdir(ThreadContext*, SyscallError error, const char* path, unsigned int) {
  return existsOr(error, path, EEXIST, EPERM);
}

SyscallReturn UtmpFileDescriptor::doMknod(ThreadContext*, SyscallError error, const char* path, unsigned int, dev_t) {
  return existsOr(error, path, EEXIST, EPERM);
}

SyscallReturn UtmpFileDescriptor::doRmdir(ThreadContext*, SyscallError error, const char* path) {
  // An existing path is answered as a file that is not a directory, a missing one with ENOENT.
  return existsOr(error, path, ENOTDIR, ENOENT);
}

SyscallReturn UtmpFileDescriptor::doChdir(ThreadContext*, SyscallError error, const char*) {
  return error.fail(ENOTDIR);
}

SyscallReturn UtmpFileDescriptor::doFchdir(ThreadContext*, SyscallError error, int) { return error.fail(ENOTDIR); }

SyscallReturn UtmpFileDescriptor::doRename(ThreadContext*, SyscallError error, const char*, const char*) {
  return error.fail(EACCES);
}

SyscallReturn UtmpFileDescriptor::doSymlink(ThreadContext*, SyscallError error, const char* linkText,
                                            const char* newPath) {
  // Only a link that points to one of the two files is really made on the host. With other link
  // text the request is refused, and newPath only decides which error is given.
  if (isUtmpName(linkText)) return error.fromHost(symlink(linkText, newPath));
  return existsOr(error, newPath, EEXIST, EPERM);
}
