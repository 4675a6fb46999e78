// The operations of the inotify and USB types.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/NativeFileDescriptor.h"
#include "fuse/Slinux/SpecialFileOperations.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

constexpr std::size_t USB_CONTENT_LIMIT = 4096;
constexpr std::size_t USB_DEVICE_DESCRIPTOR = 18;

// The converted content of n bytes of a device file: the device descriptor's numbers
// (bcdUSB, idVendor, idProduct and bcdDevice) in USB order, the configuration blocks
// unchanged, as far as the bytes read go.
CachedData* convertUsbContent(const std::uint8_t* raw, std::size_t n) {
  // The buffer has the full limit and starts zeroed, so bytes that the loop below does not copy
  // read as 0, although the cache reports n bytes.
  std::uint8_t* converted = static_cast<std::uint8_t*>(std::calloc(USB_CONTENT_LIMIT, 1));
  if (converted == nullptr) return nullptr;
  std::size_t head = n < USB_DEVICE_DESCRIPTOR ? n : USB_DEVICE_DESCRIPTOR;
  std::memcpy(converted, raw, head);
  // A read shorter than the 18-byte descriptor stays as raw bytes; only a complete one is
  // converted, over the copy just made.
  if (n >= USB_DEVICE_DESCRIPTOR) {
    hostRecordToI386(i386record::USB_DEVICE_DESCRIPTOR, raw, converted);
    std::size_t at = USB_DEVICE_DESCRIPTOR;
    // Byte 17 of the device descriptor is its number of configurations. The at + 4 test makes sure
    // that the block's length bytes were really read.
    for (unsigned configuration = 0; configuration < raw[17] && at + 4 <= n; ++configuration) {
      // The total length is little-endian in USB order, so it is put together byte by byte and
      // does not depend on the host's order: bytes 32 and 0 give 32.
      std::size_t total = raw[at + 2] | static_cast<std::size_t>(raw[at + 3]) << 8;
      // A zero length would leave at where it is, so the remaining rounds would read the same
      // block again.
      if (total == 0) break;
      // A block cut off by the end of the data is copied as far as it goes: with n = 40, at = 18
      // and total = 32, part is 22 and at becomes 40, which ends the loop.
      std::size_t part = at + total <= n ? total : n - at;
      std::memcpy(converted + at, raw + at, part);
      at += part;
    }
  }
  CachedData* cache = new CachedData{converted, n};
  return cache;
}

}  // namespace

// The read waits for an event: a native call, which a subject signal ends.
SyscallReturn InotifyFileDescriptor::doRead(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                            std::size_t count) {
  // malloc(0) may return null, which would be taken for a lack of memory.
  std::uint8_t* host = static_cast<std::uint8_t*>(std::malloc(count == 0 ? 1 : count));
  if (host == nullptr) return error.fail(ENOMEM);
  const SyscallReturn n = doNativeRead(context, error, fd, host, count);
  if (error.isSet()) {
    std::free(host);
    return n;
  }
  std::uint8_t* out = static_cast<std::uint8_t*>(buffer);
  std::size_t offset = 0;
  // Each event is a 16-byte header followed by len name bytes. With n = 48, a first event with len
  // 16 takes 32 bytes and a second with len 0 the other 16.
  while (offset + 16 <= static_cast<std::size_t>(n)) {
    struct inotify_event event;
    std::memcpy(&event, host + offset, 16);
    const std::uint32_t length = event.len;
    hostRecordToI386(i386record::INOTIFY_EVENT, &event, out + offset);
    std::size_t name = static_cast<std::size_t>(n) - offset - 16;
    // The name copy is held to the bytes actually read; the step below still uses the full length,
    // which then ends the loop.
    if (length < name) name = length;
    std::memcpy(out + offset + 16, host + offset + 16, name);
    offset += 16 + static_cast<std::size_t>(length);
  }
  std::free(host);
  return static_cast<SyscallReturn>(n);
}

SyscallReturn UsbFileDescriptor::doOpen(ThreadContext* context, SyscallError error, const char* path, int flags,
                                        unsigned int mode) {
  int fd = open(hostPathOf(path), flags, mode);
  if (fd < 0) return error.fail(errno);
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  // The table lock covers the change to the table, not the open before it.
  acquireStaticLock(&table->tableLock, context);
  table->installEntry(fd, FDT_USB, path);
  releaseStaticLock(&table->tableLock, context);
  return fd;
}

SyscallReturn UsbFileDescriptor::doPread(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                         std::size_t count, loff_t offset) {
  LockedEntry entry(context, fd);
  if (!entry) return error.fail(EBADF);
  // A read at offset 0 takes a fresh snapshot of the device file; reads at other offsets continue
  // in the cached one, so a sequential reader sees one consistent content.
  if (offset == 0) {
    freeCachedData(entry->contentCache);
    // Without this, a failed read below would leave the entry pointing at freed content.
    entry->contentCache = nullptr;
  }
  if (entry->contentCache == nullptr) {
    std::uint8_t raw[USB_CONTENT_LIMIT];
    bool failed = false;
    // The file is read from its start whatever the caller's offset, because the conversion needs
    // the device descriptor in front.
    long n = nativePread64(&failed, nullptr, context, fd, raw, sizeof raw, 0);
    if (failed) return error.fail(static_cast<int>(n));
    if (static_cast<std::size_t>(n) >= USB_CONTENT_LIMIT) {
      reportLogRecord("Unimplemented - size possibly larger than %d\n", static_cast<int>(USB_CONTENT_LIMIT));
    }
    entry->contentCache = convertUsbContent(raw, static_cast<std::size_t>(n));
    if (entry->contentCache == nullptr) return error.fail(ENOMEM);
  }
  // Copied out under the lock, so that a refresh by another thread cannot free it meanwhile.
  std::size_t size = entry->contentCache->size;
  SyscallReturn result;
  // An offset equal to the size passes and copies 0 bytes, the end of file; with size 50, offset
  // 18 and count 100, 32 bytes are copied.
  if (offset < 0 || static_cast<std::size_t>(offset) > size) {
    result = error.fail(EINVAL);
  } else {
    std::size_t part = size - static_cast<std::size_t>(offset);
    if (part > count) part = count;
    std::memcpy(buffer, static_cast<std::uint8_t*>(entry->contentCache->data) + offset, part);
    result = static_cast<SyscallReturn>(part);
  }
  return result;
}

SyscallReturn UsbFileDescriptor::doRead(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                        std::size_t count) {
  // The position is the one kept in the table entry, since doPread does not move the host's; it
  // stays unchanged when the read fails.
  const std::int64_t position = entryPosition(context, fd);
  SyscallReturn result = doPread(context, error, fd, buffer, count, position);
  if (error.isSet()) return result;
  setEntryPosition(context, fd, position + result);
  return result;
}

SyscallReturn UsbFileDescriptor::doLlseek(ThreadContext* context, SyscallError error, int fd, loff_t offset,
                                          loff_t* position, int whence) {
  LockedEntry entry(context, fd);
  std::int64_t base = 0;
  SyscallReturn failure = 0;
  struct stat status;
  if (!entry) {
    failure = EBADF;
  } else if (whence == SEEK_SET) {
    base = 0;
  } else if (whence == SEEK_CUR) {
    base = entry->position;
  } else if (whence == SEEK_END) {
    // The end is the host file's size from fstat, not the size of the cached content.
    if (fstat(fd, &status) == 0) {
      base = status.st_size;
    } else {
      failure = errno;
    }
  } else {
    failure = EINVAL;
  }
  if (failure == 0) entry->position = base + offset;
  // The new position is copied while the entry is still locked, because after the release another
  // thread may move it.
  std::int64_t result = failure == 0 ? entry->position : 0;
  entry.release();
  if (failure != 0) return error.fail(failure);
  *position = result;
  return 0;
}

SyscallReturn UsbFileDescriptor::doLseek(ThreadContext* context, SyscallError error, int fd, off_t offset, int whence) {
  loff_t position = 0;
  SyscallReturn result = doLlseek(context, error, fd, offset, &position, whence);
  if (error.isSet()) return result;
  return static_cast<SyscallReturn>(position);
}
