// The merged-file base: contents kept per descriptor and served in place of the file.
#include "fuse/Slinux/AbstractMergeFileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/InheritedDescriptors.h"
#include "fuse/Slinux/NativeFileDescriptor.h"
#include "fuse/Slinux/SpecialFileOperations.h"
#include "fuse/common/AnchoredPath.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/Fuse.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/TextFileBuffer.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/MemoryMapErrors.h"

// Logged where a call meets a descriptor without content or a case the cached view treats
// specially. Logging does not end the call: it goes on natively, adjusts the content or returns an
// error.
const char* const UNCOVERED_VIEW_CASE = "Reached a section of a function which has not yet been implemented.";

// Optional hook, run by contentOf each time it finds content. It runs while the entry is locked,
// so it must not take tableLock itself.
void (*AbstractMergeFileDescriptor::afterContentLookup)(CachedData*) = nullptr;

namespace {

constexpr int ACCESS_MODE = 3;
// The subject passes i386 values, which must not be tested against the host's own constants:
// MAP_LOCKED is 0x2000 here but 0x80 on 64-bit PowerPC Linux.
constexpr std::uint32_t I386_PROT_READ = 0x1;
constexpr std::uint32_t I386_PROT_WRITE = 0x2;
constexpr std::uint32_t I386_PROT_EXEC = 0x4;
constexpr std::uint32_t I386_MAP_SHARED = 0x1;
constexpr std::uint32_t I386_MAP_FIXED = 0x10;
constexpr std::uint32_t I386_MAP_GROWSDOWN = 0x100;
constexpr std::uint32_t I386_MAP_LOCKED = 0x2000;
constexpr std::uint32_t I386_MAP_NORESERVE = 0x4000;
constexpr std::uint64_t SUBJECT_LIMIT = 0xFFFFFFFFu;

// The -1 for a descriptor fcntl refuses equals none of O_RDONLY, O_WRONLY and O_RDWR, so the
// callers' tests for a wrong mode let it pass and a later step has to report it.
int accessModeOf(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  return flags < 0 ? -1 : flags & ACCESS_MODE;
}

// Opens the world's file through an anchored path, so that no link put into the world
// meanwhile leads the open elsewhere; -1 with errno on failure.
int openWorldFile(const char* path, int flags, unsigned int mode) {
  AnchoredPath anchored;
  const bool creates = (flags & O_CREAT) != 0;
  const int answer = anchored.anchor(path, creates ? ANCHOR_LAST_CREATED : ANCHOR_LAST_FOLLOWED);
  if (answer != 0) {
    // ANCHOR_PATH_CHANGED is a code of the anchoring, not an errno, so the caller is given ENOENT
    // for it; other answers are passed on as errno values.
    errno = answer == ANCHOR_PATH_CHANGED ? ENOENT : answer;
    return -1;
  }
  // The name did not exist when the path was anchored. Should a link appear there before the open,
  // O_NOFOLLOW makes the open fail instead of following it.
  if (anchored.lastMissing()) flags |= O_NOFOLLOW;
  return open(anchored.hostPath(), flags, mode);
}

// The content of the locked entry; null without an entry or content.
CachedData* contentOf(const LockedEntry& entry) {
  CachedData* cache = entry ? entry->contentCache : nullptr;
  if (cache != nullptr && AbstractMergeFileDescriptor::afterContentLookup != nullptr) {
    AbstractMergeFileDescriptor::afterContentLookup(cache);
  }
  return cache;
}

// A copy of the descriptor's content (new[]), made under tableLock; false without one.
bool snapshotContent(ThreadContext* context, int fd, std::unique_ptr<char[]>* copy, std::size_t* size) {
  // The lock lasts until the function returns, so size and bytes belong together. Callers then do
  // their file work on the copy without holding tableLock. Empty content still counts as content
  // and gives true with size 0.
  LockedEntry entry(context, fd);
  CachedData* cache = contentOf(entry);
  if (cache == nullptr) return false;
  *size = cache->size;
  copy->reset(new char[cache->size + 1]);
  if (cache->size > 0) std::memcpy(copy->get(), cache->data, cache->size);
  return true;
}

// The answer can be outdated as soon as the lock is dropped. Callers that go on to use the content
// lock the entry again and test for null once more.
bool hasContent(ThreadContext* context, int fd) {
  LockedEntry entry(context, fd);
  return entry && entry->contentCache != nullptr;
}

// Repeats pwrite until every byte is out: if 6 of 10 bytes go first, the next round writes 4 from
// bytes + 6 at offset + 6. An interrupted call is repeated, and the descriptor's own offset does
// not move.
bool writeWhole(int fd, const char* bytes, std::size_t count, off_t offset, int* failure) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = pwrite(fd, bytes + done, count - done, offset + static_cast<off_t>(done));
    if (put < 0) {
      if (errno == EINTR) continue;
      *failure = errno;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// Writes the content over the world's file and cuts the file to its length, so that no
// stale tail of a longer file stays behind it.
bool storeContent(ThreadContext* context, int fd, int* failure) {
  std::unique_ptr<char[]> copy;
  std::size_t size = 0;
  // Having no content is a success with nothing to store; the file is then left as it is.
  if (!snapshotContent(context, fd, &copy, &size)) return true;
  if (!writeWhole(fd, copy.get(), size, 0, failure)) return false;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    *failure = errno;
    return false;
  }
  return true;
}

}  // namespace

// Reads the world's file, lets merge combine it with the host's file, and returns the outcome as a
// new[] array the caller must delete. A negative fd means the file is opened here by its path. On
// failure the result is null and sizeOrErrno holds an errno instead of a length, so callers must
// test the pointer before using the number.
char* AbstractMergeFileDescriptor::getMergedData(ThreadContext*, MergeFunction merge, int fd, const char* targetPath,
                                                 std::size_t* sizeOrErrno) {
  const bool own = fd < 0;
  const int worldFd = own ? openWorldFile(targetPath, O_RDONLY | O_CLOEXEC, 0) : fd;
  if (worldFd < 0) {
    *sizeOrErrno = static_cast<std::size_t>(errno);
    return nullptr;
  }
  // The whole file, whatever offset a descriptor handed in has (one inherited or received
  // may have moved on); its offset is kept.
  const off_t offset = own ? 0 : lseek(worldFd, 0, SEEK_CUR);
  if (!own) lseek(worldFd, 0, SEEK_SET);
  TextFileBuffer world(worldFd);
  int failure = 0;
  const bool read = world.readFile(failure);
  if (own) {
    close(worldFd);
  } else {
    // A descriptor that cannot report its offset gave -1 above; 0 is used for it.
    lseek(worldFd, offset < 0 ? 0 : offset, SEEK_SET);
  }
  if (!read) {
    *sizeOrErrno = static_cast<std::size_t>(failure);
    return nullptr;
  }
  // The host's file is optional: if it cannot be opened or read, the world's text is served alone.
  // Otherwise merge leaves its result in the host buffer, which is why shown switches to it.
  const int hostFd = open(hostPathOf(targetPath), O_RDONLY | O_CLOEXEC);
  TextFileBuffer host(hostFd);
  const TextFileBuffer* shown = &world;
  if (hostFd >= 0) {
    int hostFailure = 0;
    const bool hostRead = host.readFile(hostFailure);
    close(hostFd);
    if (hostRead) {
      merge(&world, &host);
      shown = &host;
    }
  }
  // The extra byte holds a terminating NUL that the reported size leaves out.
  char* content = new char[shown->length + 1];
  if (shown->length > 0) std::memcpy(content, shown->text, shown->length);
  content[shown->length] = '\0';
  *sizeOrErrno = shown->length;
  return content;
}

// Finds the size by doing the whole merge and discarding the text, so each call reads the files
// again. On failure size carries the errno, which is passed to error, and 0 is returned.
std::size_t AbstractMergeFileDescriptor::getMergedDataSize(ThreadContext* context, SyscallError error,
                                                          MergeFunction merge, const char* targetPath) {
  std::size_t size = 0;
  char* content = getMergedData(context, merge, -1, targetPath, &size);
  if (content == nullptr) {
    error.fail(static_cast<int>(size));
    return 0;
  }
  delete[] content;
  return size;
}

// Takes over content in every case: either the entry keeps it or it is freed here. Null content is
// allowed and gives an entry with type and path alone, whose reads and writes then go to the
// native calls.
void AbstractMergeFileDescriptor::installContentEntry(ThreadContext* context, int fd, std::int32_t type,
                                                      const char* path, CachedData* content) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  // As an unsigned number a negative fd becomes very large, so this one test refuses both ends of
  // the range.
  if (static_cast<std::uint32_t>(fd) < table->slotCount) {
    table->installEntry(fd, type, path);
    table->entryOf(fd)->contentCache = content;
    content = nullptr;
  }
  releaseStaticLock(&table->tableLock, context);
  // Null by now if the entry took the content, so only content without a slot is released, and
  // that after the lock is dropped.
  freeCachedData(content);
}

// Moves the text from a new[] array into a malloc block, because resizeCache grows it with
// realloc. The array is deleted even if malloc fails. Null content returns before size is looked
// at, since size then holds an errno.
CachedData* AbstractMergeFileDescriptor::cacheOfContent(char* content, std::size_t size) {
  if (content == nullptr) return nullptr;
  // One byte is asked for when the content is empty, so that a null answer can only mean failure.
  void* data = std::malloc(size == 0 ? 1 : size);
  if (data != nullptr) std::memcpy(data, content, size);
  delete[] content;
  return data == nullptr ? nullptr : new CachedData{data, size};
}

SyscallReturn AbstractMergeFileDescriptor::openMerged(ThreadContext* context, SyscallError error, const char* path,
                                                      int flags, unsigned int mode, std::int32_t type,
                                                      MergeFunction merge) {
  // The open comes before the merge, so a creation or truncation asked for in flags has already
  // happened when the file is read.
  const int fd = openWorldFile(path, flags, mode);
  if (fd < 0) return error.fail(errno);
  std::size_t size = 0;
  // A write-only descriptor cannot be read, so -1 makes getMergedData open the path a second time
  // for reading. A failed merge does not fail the open; the entry merely has no content.
  char* content = getMergedData(context, merge, (flags & ACCESS_MODE) == O_WRONLY ? -1 : fd, path, &size);
  installContentEntry(context, fd, type, path, cacheOfContent(content, size));
  return fd;
}

SyscallReturn AbstractMergeFileDescriptor::statMerged(ThreadContext* context, SyscallError error, const char* path,
                                                      struct stat* buffer, bool follow, MergeFunction merge) {
  if ((follow ? stat(path, buffer) : lstat(path, buffer)) != 0) return error.fail(errno);
  // A flag of its own keeps a failed merge out of the caller's error: the stat still succeeds and
  // st_size stays as the file system gave it.
  int flag = 0;
  const std::size_t size = getMergedDataSize(context, SyscallError{&flag, error.passedOn}, merge, path);
  if (flag == 0) buffer->st_size = static_cast<off_t>(size);
  return 0;
}

// Gives a descriptor that is already open its merged content. The entry's path is looked up anew
// unless it is fixed, and without a path nothing can be merged. If the merge fails, the old
// content is still dropped and the entry is left without any.
void AbstractMergeFileDescriptor::adoptInherited(ThreadContext* context, unsigned int fd, MergeFunction merge) {
  const int descriptor = static_cast<int>(fd);
  const int mode = accessModeOf(descriptor);
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  SubjectFileDescriptor* entry = table->entryOf(descriptor);
  if (entry == nullptr) return;
  if (entry->pathIsFixed == 0) tryUpdateCachedPath(descriptor, &entry->path);
  if (entry->path == nullptr) return;
  std::size_t size = 0;
  char* content = getMergedData(context, merge, mode == O_WRONLY ? -1 : descriptor, entry->path, &size);
  freeCachedData(entry->contentCache);
  entry->contentCache = cacheOfContent(content, size);
}

SyscallReturn AbstractMergeFileDescriptor::doPread(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                                   std::size_t count, loff_t offset) {
  if (accessModeOf(fd) == O_WRONLY) return error.fail(EBADF);
  if (offset < 0) return error.fail(EINVAL);
  LockedEntry entry(context, fd);
  CachedData* cache = contentOf(entry);
  if (cache == nullptr) {
    // The native read may block, so the entry is unlocked first.
    entry.release();
    reportLogRecord("%s", UNCOVERED_VIEW_CASE);
    bool failed = false;
    const long value = nativePread64(&failed, nullptr, context, fd, buffer, count, offset);
    return error.fromNative(failed, value);
  }
  std::size_t copied = 0;
  // With 100 bytes of content, a read of 20 at offset 90 copies 10, and one at offset 100 or
  // beyond copies none and returns 0, the end of file.
  if (static_cast<std::uint64_t>(offset) < cache->size) {
    copied = cache->size - static_cast<std::size_t>(offset);
    if (copied > count) copied = count;
    std::memcpy(buffer, static_cast<const char*>(cache->data) + offset, copied);
  }
  return static_cast<SyscallReturn>(copied);
}

SyscallReturn AbstractMergeFileDescriptor::doRead(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                                  std::size_t count) {
  if (accessModeOf(fd) == O_WRONLY) return error.fail(EBADF);
  if (!hasContent(context, fd)) {
    reportLogRecord("%s", UNCOVERED_VIEW_CASE);
    return doNativeRead(context, error, fd, buffer, count);
  }
  // The position lives in the table entry, because content is read from memory and the host
  // descriptor's offset does not follow it.
  const std::int64_t position = entryPosition(context, fd);
  const SyscallReturn result = doPread(context, error, fd, buffer, count, position);
  // After an error the result is not a byte count, so the position stays where it was.
  if (!error.isSet()) setEntryPosition(context, fd, position + result);
  return result;
}

// Growing fills the new bytes with zeros; shrinking only lowers size and keeps the block. Bytes
// cut off do not return: going from 100 to 40 and then to 60 clears bytes 40 to 59. If realloc
// fails, the old data and size remain valid.
bool AbstractMergeFileDescriptor::resizeCache(CachedData* cache, std::size_t size) {
  if (size > cache->size) {
    void* grown = std::realloc(cache->data, size);
    if (grown == nullptr) return false;
    std::memset(static_cast<char*>(grown) + cache->size, 0, size - cache->size);
    cache->data = grown;
  }
  cache->size = size;
  return true;
}

// Overwrites or extends the content. A gap before offset reads as zeros, as in a file: 5 bytes
// written at 15 into 10 bytes of content give 20, with 10 to 14 zero. False means memory ran out
// and the content is unchanged.
bool AbstractMergeFileDescriptor::addDataToCache(CachedData* cache, const char* bytes, std::size_t count,
                                                 off_t offset) {
  if (count == 0 || offset < 0) return true;
  const std::size_t start = static_cast<std::size_t>(offset);
  if (start + count > cache->size && !resizeCache(cache, start + count)) return false;
  std::memcpy(static_cast<char*>(cache->data) + start, bytes, count);
  return true;
}

SyscallReturn AbstractMergeFileDescriptor::doPwrite(ThreadContext* context, SyscallError error, int fd,
                                                    const void* buffer, std::size_t count, loff_t offset) {
  if (accessModeOf(fd) == O_RDONLY) return error.fail(EBADF);
  if (offset < 0) return error.fail(EINVAL);
  if (!hasContent(context, fd)) {
    reportLogRecord("%s", UNCOVERED_VIEW_CASE);
    bool failed = false;
    const long value = nativePwrite64(&failed, nullptr, context, fd, buffer, count, offset);
    return error.fromNative(failed, value);
  }
  int failure = 0;
  // The caller's offset refers to the merged text, which can differ from the file. Storing the
  // merged text first makes both agree, so the new bytes land where the subject expects them.
  if (!storeContent(context, fd, &failure)) return error.fail(failure);
  const ssize_t written = pwrite(fd, buffer, count, offset);
  if (written < 0) return error.fail(errno);
  LockedEntry entry(context, fd);
  if (CachedData* cache = contentOf(entry)) {
    if (static_cast<std::uint64_t>(offset) > cache->size) reportLogRecord("%s", UNCOVERED_VIEW_CASE);
    // Only the bytes pwrite accepted are copied, so after a short write the content does not run
    // ahead of the file.
    addDataToCache(cache, static_cast<const char*>(buffer), static_cast<std::size_t>(written), offset);
  }
  return static_cast<SyscallReturn>(written);
}

SyscallReturn AbstractMergeFileDescriptor::doWrite(ThreadContext* context, SyscallError error, int fd,
                                                   const void* buffer, std::size_t count) {
  if (accessModeOf(fd) == O_RDONLY) return error.fail(EBADF);
  if (!hasContent(context, fd)) {
    reportLogRecord("%s", UNCOVERED_VIEW_CASE);
    return doNativeWrite(context, error, fd, buffer, count);
  }
  const std::int64_t position = entryPosition(context, fd);
  const SyscallReturn result = doPwrite(context, error, fd, buffer, count, position);
  if (!error.isSet()) setEntryPosition(context, fd, position + result);
  return result;
}

// Moves the position in the table entry and leaves the host descriptor's offset alone. SEEK_END
// counts from the length of the content, or from the file's size if there is none: with 120 bytes
// of content and offset -20 the position becomes 100.
SyscallReturn AbstractMergeFileDescriptor::doLlseek(ThreadContext* context, SyscallError error, int fd,
                                                    loff_t offset, loff_t* position, int whence) {
  if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return error.fail(EINVAL);
  std::int64_t end = 0;
  // The file's size is fetched before the entry is locked, so that fstat does not run under the
  // lock.
  if (whence == SEEK_END && !hasContent(context, fd)) {
    struct stat status;
    if (fstat(fd, &status) != 0) return error.fail(errno);
    end = status.st_size;
  }
  LockedEntry entry(context, fd);
  if (!entry) return error.fail(EBADF);
  if (whence == SEEK_END && entry->contentCache != nullptr) end = static_cast<std::int64_t>(entry->contentCache->size);
  const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? entry->position : end;
  entry->position = base + offset;
  *position = entry->position;
  return 0;
}

SyscallReturn AbstractMergeFileDescriptor::doLseek(ThreadContext* context, SyscallError error, int fd, off_t offset,
                                                   int whence) {
  loff_t position = 0;
  const SyscallReturn result = doLlseek(context, error, fd, offset, &position, whence);
  return error.isSet() ? result : static_cast<SyscallReturn>(position);
}

// An entry without content is reported as EBADF just like a missing entry. doFstat uses this as
// the sign to keep the size fstat gave.
std::size_t AbstractMergeFileDescriptor::getFileSizeFromFd(ThreadContext* context, SyscallError error, int fd) {
  LockedEntry entry(context, fd);
  if (!entry || entry->contentCache == nullptr) {
    entry.release();
    error.fail(EBADF);
    return 0;
  }
  return entry->contentCache->size;
}

SyscallReturn AbstractMergeFileDescriptor::doFstat(ThreadContext* context, SyscallError error, int fd,
                                                   struct stat* buffer) {
  if (fstat(fd, buffer) != 0) return error.fail(errno);
  // The local flag keeps the EBADF of a descriptor without content from failing the whole call.
  int flag = 0;
  const std::size_t size = getFileSizeFromFd(context, SyscallError{&flag, error.passedOn}, fd);
  if (flag == 0) buffer->st_size = static_cast<off_t>(size);
  return 0;
}

SyscallReturn AbstractMergeFileDescriptor::doFtruncate(ThreadContext* context, SyscallError error, int fd,
                                                       off_t length) {
  if (accessModeOf(fd) == O_RDONLY) return error.fail(EBADF);
  if (length < 0) return error.fail(EINVAL);
  if (!hasContent(context, fd)) {
    reportLogRecord("%s", UNCOVERED_VIEW_CASE);
    return error.fromHost(ftruncate(fd, length));
  }
  int failure = 0;
  // The merged text must be in the file before the cut. With 40 bytes in the file and 100 merged,
  // a cut to 70 would otherwise give 40 bytes and 30 zeros instead of the first 70 merged bytes.
  if (!storeContent(context, fd, &failure)) return error.fail(failure);
  if (ftruncate(fd, length) != 0) return error.fail(errno);
  LockedEntry entry(context, fd);
  if (CachedData* cache = contentOf(entry)) {
    const std::size_t wanted = static_cast<std::size_t>(length);
    // Longer than the content: zeros, as the file has them.
    if (wanted > cache->size) reportLogRecord("%s", UNCOVERED_VIEW_CASE);
    resizeCache(cache, wanted);
  }
  return 0;
}

// Writes the content to an unnamed temporary file and returns a new descriptor for it, which the
// caller closes. fd only supplies the access mode. On failure the result is -1 with errno set.
int AbstractMergeFileDescriptor::createTemporaryFileForMapping(int fd, const char* content, std::size_t length) {
  // The umask belongs to the whole process; it is put back below on success and failure alike.
  const mode_t saved = umask(022);
  char name[4096] = "/tmp/brannok-vexa-abstract-merge-XXXXXX";
  const int temporary = mkostemp(name, O_CLOEXEC);
  int failure = 0;
  int reopened = -1;
  if (temporary < 0) {
    failure = errno;
  } else {
    // Without a name the file disappears by itself once its last descriptor and mapping are gone.
    if (unlink(name) != 0) failure = errno;
    std::size_t done = 0;
    while (failure == 0 && done < length) {
      const ssize_t put = write(temporary, content + done, length - done);
      if (put < 0 && errno == EINTR) continue;
      // A write that accepts nothing would repeat for ever, so it ends as EIO.
      if (put <= 0) {
        failure = put < 0 ? errno : EIO;
        break;
      }
      done += static_cast<std::size_t>(put);
    }
    if (failure == 0) {
      const int mode = accessModeOf(fd);
      // mkostemp opens for reading and writing. Reopening through /proc reaches the nameless file
      // with the access mode of fd, so the kernel judges a mapping by the rights of the subject's
      // descriptor. An unknown mode becomes read-only.
      std::snprintf(name, sizeof name, "/proc/self/fd/%d", temporary);
      reopened = open(name, (mode < 0 ? O_RDONLY : mode) | O_CLOEXEC);
      if (reopened < 0) failure = errno;
    }
    close(temporary);
  }
  umask(saved);
  if (failure != 0) {
    reportLogRecord("%s", UNCOVERED_VIEW_CASE);
    // Set last, because close, umask and the log call may have changed errno meanwhile.
    errno = failure;
    return -1;
  }
  return reopened;
}

// Maps a temporary copy of the content, since the file itself may hold other text. The mapping is
// therefore a snapshot: later writes through the descriptor do not appear in it.
SyscallReturn AbstractMergeFileDescriptor::doGenericMmap(ThreadContext* context, SyscallError error,
                                                         std::uint32_t address, std::uint32_t length, int protection,
                                                         int flags, int fd, std::uint64_t offset) {
  MemoryMapType type = MEMORY_MAP_ORDINARY;
  if ((flags & I386_MAP_NORESERVE) != 0) type |= MEMORY_MAP_NORESERVE;
  if ((flags & I386_MAP_LOCKED) != 0 || (theFuse != nullptr && theFuse->futureMappingsLocked != 0)) {
    type |= MEMORY_MAP_LOCKED;
  }
  if ((flags & I386_MAP_GROWSDOWN) != 0) type |= MEMORY_MAP_STACK;
  // The content is copied out under tableLock; the mapper takes memoryMapLock, the two
  // locks never being held together.
  std::unique_ptr<char[]> copy;
  std::size_t size = 0;
  if (!snapshotContent(context, fd, &copy, &size)) {
    reportLogRecord("%s", UNCOVERED_VIEW_CASE);
    return error.fail(ENODEV);
  }
  // The mapping is registered under the path recorded for the descriptor, not under that of the
  // temporary file.
  std::unique_ptr<char[]> name(copyRecordedPath(context, fd));
  const int temporary = createTemporaryFileForMapping(fd, copy.get(), size);
  if (temporary < 0) return error.fail(errno);
  const bool write = (protection & I386_PROT_WRITE) != 0;
  // Write permission brings read permission with it, as i386 pages cannot be writable without
  // being readable: protection 0x2 gives both.
  const bool read = (protection & I386_PROT_READ) != 0 || write;
  const bool shared = (flags & I386_MAP_SHARED) != 0;
  MemoryMapError mapError = 0;
  const address_t mapped = RangeMemoryManager::mapMemoryFromFileInRange(
      context,
      {address, length,
       Protection{read, write, (protection & I386_PROT_EXEC) != 0, (flags & I386_MAP_FIXED) != 0, shared}, temporary,
       offset, shared, type, 0, SUBJECT_LIMIT, name.get(), 0},
      mapError);
  // A file mapping outlives its descriptor, so the temporary one is closed whether or not the
  // mapping succeeded.
  close(temporary);
  if (mapError != 0) return error.fail(convertMemoryMapErrorToErrno(mapError));
  return static_cast<SyscallReturn>(mapped);
}

SyscallReturn AbstractMergeFileDescriptor::doOldMmap(ThreadContext* context, SyscallError error,
                                                     std::uint32_t address, std::uint32_t length, int protection,
                                                     int flags, int fd, std::uint32_t offset) {
  return doGenericMmap(context, error, address, length, protection, flags, fd, offset);
}

SyscallReturn AbstractMergeFileDescriptor::doMmap2(ThreadContext* context, SyscallError error, std::uint32_t address,
                                                   std::uint32_t length, int protection, int flags, int fd,
                                                   std::uint32_t pageOffset) {
  // The offset counts 4096-byte pages, so 3 means byte 12288. It is widened before the shift: page
  // 0x100000 gives 0x100000000, which 32 bits would turn into 0.
  return doGenericMmap(context, error, address, length, protection, flags, fd, std::uint64_t{pageOffset} << 12);
}

SyscallReturn AbstractMergeFileDescriptor::doSendfile64(ThreadContext* context, SyscallError error, int outFd,
                                                        int inFd, loff_t* offset, std::size_t count) {
  // The input's type picks the route: merged input is read through its content and sent with
  // native writes, while other input is read natively and written through doWrite. The lock covers
  // only the lookup, as the transfer functions lock entries themselves.
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  const std::int32_t inType = table->lookupType(inFd);
  releaseStaticLock(&table->tableLock, context);
  // The range test relies on the merged types being numbered without foreign types between
  // FDT_PASSWD and FDT_RESOLV_CONF.
  if (inType >= FDT_PASSWD && inType <= FDT_RESOLV_CONF) {
    return sendThroughReads(context, error, outFd, inFd, offset, count, &doPread, &doRead, &doNativeWrite);
  }
  return sendThroughReads(context, error, outFd, inFd, offset, count, &doNativePread64, &doNativeRead, &doWrite);
}

SyscallReturn AbstractMergeFileDescriptor::doSendfile(ThreadContext* context, SyscallError error, int outFd, int inFd,
                                                      off_t* offset, std::size_t count) {
  return sendfileThroughWide<&doSendfile64>(context, error, outFd, inFd, offset, count);
}
