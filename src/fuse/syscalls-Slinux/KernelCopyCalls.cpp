// The calls that move data between descriptors inside the host kernel: sendfile,
// sendfile64, splice, tee and vmsplice. Offsets the i386 interface passes by pointer are
// read into 64-bit locals whose host addresses the host (or a special type) receives;
// vmsplice rebuilds its segment list from the subject's memory, whose pages need not lie
// at one host range.
#include <fcntl.h>
#include <sys/syscall.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386DescriptorLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386FileLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-Slinux/VmspliceBatch.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

namespace {

// The vmsplice and splice flags the handlers look at (the same values on both sides).
constexpr unsigned int SPLICE_NONBLOCK = 2;
constexpr unsigned int SPLICE_GIFT = 8;
// The largest offset the 32-bit sendfile may reach, as the i386 kernel bounds it.
constexpr std::int64_t LARGEST_32BIT_OFFSET = 0x7FFFFFFF;
// The subject's page grid, which gifted segments must keep.
constexpr std::uint32_t SUBJECT_PAGE_BYTES = 4096;

bool offsetsStayStored(ThreadContext* context, SyscallError error) {
  return !error.isSet() && context->syscallInterrupted == 0;
}

// sendfile and sendfile64: the offset, when there is one, in a 64-bit local (the 32-bit
// form's sign-extended), stored back after success.
SyscallReturn doSendfile(ThreadContext* context, SyscallCall call, SyscallError error, bool wide) {
  const int outFd = call.signedArgument(1);
  const int inFd = call.signedArgument(2);
  const std::uint32_t offsetAddress = call.argument(3);
  std::uint64_t count = call.argument(4);
  const std::uint32_t offsetBytes = wide ? I386_LOFF_BYTES : I386_OFF_BYTES;
  std::int64_t offset = 0;
  loff_t* pointer = nullptr;
  if (offsetAddress != 0) {
    if (!isSubjectExtentAccessible(context, offsetAddress, offsetBytes, true, false)) return error.fail(EFAULT);
    if (wide) {
      offset = getLoff(offsetAddress);
    } else {
      offset = getOff(offsetAddress);
      // The i386 kernel never carries a 32-bit offset past its largest value: the count is
      // cut to end there, and nothing moves from there on.
      if (offset + static_cast<std::int64_t>(count) > LARGEST_32BIT_OFFSET) {
        if (offset >= LARGEST_32BIT_OFFSET) return error.fail(EOVERFLOW);
        count = static_cast<std::uint64_t>(LARGEST_32BIT_OFFSET - offset);
      }
    }
    pointer = &offset;
  }
  SyscallReturn result = 0;
  const bool special = wide ? dispatchSpecialFileSendfile64(context, error, &result, outFd, inFd, pointer, count)
                            : dispatchSpecialFileSendfile(context, error, &result, outFd, inFd, pointer, count);
  if (!special) {
    long value = 0;
    invokeNativeSyscall4(&value, error.flag, error.passedOn, context, SYS_sendfile, outFd, inFd,
                         reinterpret_cast<long>(pointer), static_cast<long>(count));
    result = static_cast<SyscallReturn>(value);
  }
  if (pointer == nullptr || !offsetsStayStored(context, error)) return result;
  if (!isSubjectExtentAccessible(context, offsetAddress, offsetBytes, false, true)) return error.fail(EFAULT);
  if (wide) {
    putLoff(offsetAddress, offset);
  } else {
    putOff(offsetAddress, offset);
  }
  return result;
}

// One offset of splice: a readable one is read into the local; an unreadable one reaches
// the host as the inaccessible address, so the host fails with EFAULT.
struct SpliceOffset {
  std::uint32_t address = 0;
  loff_t local = 0;
  loff_t* pointer = nullptr;
  bool writable = false;

  SpliceOffset(ThreadContext* context, std::uint32_t subjectAddress) : address(subjectAddress) {
    if (address == 0) return;
    if (isSubjectExtentAccessible(context, address, I386_LOFF_BYTES, true, false)) {
      local = getLoff(address);
      pointer = &local;
    } else {
      pointer = reinterpret_cast<loff_t*>(getInaccessibleTargetAddress(context, address));
    }
    writable = isSubjectExtentAccessible(context, address, I386_LOFF_BYTES, false, true);
  }

  // After a transfer: an offset the subject cannot have stored back fails the call, as the
  // i386 kernel fails it; true when it was stored (or there is none).
  bool storeBack() const {
    if (address == 0) return true;
    if (!writable) return false;
    putLoff(address, local);
    return true;
  }
};

// The type codes of two descriptors, read together under the table's lock.
void lookupTypes(ThreadContext* context, int first, int second, std::int32_t* firstType, std::int32_t* secondType) {
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  *firstType = table->lookupType(first);
  *secondType = table->lookupType(second);
  releaseStaticLock(&table->tableLock, context);
}

// The host vmsplice's answer to the whole call: the bytes moved, or an errno.
struct VmspliceOutcome {
  std::uint64_t moved = 0;
  int errorNumber = 0;
};

// The part [start, end) of one segment, walked over the subject's areas in address order.
// False when the walk stops.
bool walkSegment(ThreadContext* context, std::uint64_t start, std::uint64_t end, VmspliceBatch* batch,
                 int* errorNumber) {
  std::uint64_t current = start;
  for (RangeMemoryManager::VMArea* area = RangeMemoryManager::head()->next;
       area != RangeMemoryManager::tail() && current < end; area = area->next) {
    if (area->end() <= current) continue;
    if (area->start > current) {
      const std::uint64_t holeEnd = std::min<std::uint64_t>(area->start, end);
      if (!vmspliceHostRange(context, current, holeEnd - current, batch, errorNumber, false)) return false;
      current = holeEnd;
      if (current >= end) break;
    }
    const std::uint64_t windowEnd = std::min(area->end(), end);
    if (!SoftwareMultiRangePosixMemoryMapper::forEachHostRange(context, current, windowEnd - current,
                                                               &vmspliceHostRange, batch, errorNumber))
      return false;
    current = windowEnd;
  }
  if (current < end) return vmspliceHostRange(context, current, end - current, batch, errorNumber, false);
  return true;
}

// One pass over the segments under memoryMapLock (the caller holds it): the checks of the
// segments, the walk and the last send.
VmspliceOutcome spliceSegments(ThreadContext* context, int fd, std::uint32_t vector, std::uint32_t count,
                               unsigned int subjectFlags, unsigned int hostFlags) {
  VmspliceOutcome outcome;
  if (!isSubjectRangeAccessibleUnlocked(context, vector, count * I386_IOVEC_BYTES, true, false)) {
    outcome.errorNumber = EFAULT;
    return outcome;
  }
  std::vector<I386Iovec> segments(count);
  getI386Records(i386record::IOVEC, vector, segments.data(), count);
  bool first = true;
  for (const I386Iovec& segment : segments) {
    const std::uint32_t base = segment.base;
    if (segment.length == 0) continue;
    if ((subjectFlags & SPLICE_GIFT) != 0 && base % SUBJECT_PAGE_BYTES != 0) {
      outcome.errorNumber = EINVAL;
      return outcome;
    }
    if (first) {
      const RangeMemoryManager::VMArea* area = RangeMemoryManager::findAreaContaining(base);
      if (area == nullptr || !area->read) {
        outcome.errorNumber = EFAULT;
        return outcome;
      }
      first = false;
    }
  }
  VmspliceBatch batch;
  batch.descriptor = fd;
  batch.flags = hostFlags;
  int errorNumber = 0;
  bool goOn = true;
  for (std::uint32_t i = 0; i < count && goOn; ++i) {
    const std::uint64_t base = segments[i].base;
    if (segments[i].length == 0) continue;
    goOn = walkSegment(context, base, base + segments[i].length, &batch, &errorNumber);
  }
  if (errorNumber == 0) flushVmspliceBatch(context, &batch, &errorNumber);
  outcome.errorNumber = errorNumber;
  outcome.moved = batch.total;
  return outcome;
}

}  // namespace

bool vmspliceHostRange(BaseThreadContext* context, unsigned long address, unsigned long length, void* argument,
                       int* errorNumber, bool mapped) {
  VmspliceBatch* batch = static_cast<VmspliceBatch*>(argument);
  if (!mapped) {
    if (batch->queuedCount == 0 && batch->flushCount == 0) *errorNumber = EFAULT;
    return false;
  }
  batch->iovecs[batch->queuedCount].iov_base = reinterpret_cast<void*>(address);
  batch->iovecs[batch->queuedCount].iov_len = length;
  ++batch->queuedCount;
  batch->queuedBytes += length;
  if (batch->queuedCount < VmspliceBatch::MOST_ENTRIES) return true;
  return flushVmspliceBatch(static_cast<ThreadContext*>(context), batch, errorNumber);
}

bool flushVmspliceBatch(ThreadContext* context, VmspliceBatch* batch, int* errorNumber) {
  if (batch->queuedCount == 0) return true;
  int failed = 0;
  const long value =
      SyscallLinks::vmsplice(context, batch->descriptor, batch->iovecs, batch->queuedCount, batch->flags, &failed);
  const bool firstSend = batch->flushCount == 0;
  const std::uint64_t queued = batch->queuedBytes;
  batch->queuedCount = 0;
  batch->queuedBytes = 0;
  ++batch->flushCount;
  if (failed != 0) {
    if (firstSend) *errorNumber = static_cast<int>(value);
    return false;
  }
  batch->total += static_cast<std::uint64_t>(value);
  return static_cast<std::uint64_t>(value) == queued;
}

SyscallReturn SyscallHandler::sendfile(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doSendfile(context, call, error, false);
}

SyscallReturn SyscallHandler::sendfile64(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doSendfile(context, call, error, true);
}

SyscallReturn SyscallHandler::splice(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int fdIn = call.signedArgument(1);
  const int fdOut = call.signedArgument(3);
  const std::uint32_t length = call.argument(5);
  const unsigned int flags = call.argument(6);
  if (length == 0) return 0;
  SpliceOffset offsetIn(context, call.argument(2));
  SpliceOffset offsetOut(context, call.argument(4));
  SyscallReturn result = 0;
  if (!dispatchSpecialFileSplice(context, &result, error, fdIn, offsetIn.pointer, fdOut, offsetOut.pointer, length,
                                 flags)) {
    long value = 0;
    invokeNativeSyscall6(&value, error.flag, error.passedOn, context, SYS_splice, fdIn,
                         reinterpret_cast<long>(offsetIn.pointer), fdOut, reinterpret_cast<long>(offsetOut.pointer),
                         length, flags);
    result = static_cast<SyscallReturn>(value);
  }
  if (!offsetsStayStored(context, error)) return result;
  if (!offsetIn.storeBack() || !offsetOut.storeBack()) return error.fail(EFAULT);
  return result;
}

// A number without a subject entry may be one of the translator's own descriptors: the
// subject may not copy into or out of it.
SyscallReturn SyscallHandler::tee(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int fdIn = call.signedArgument(1);
  const int fdOut = call.signedArgument(2);
  std::int32_t typeIn;
  std::int32_t typeOut;
  lookupTypes(context, fdIn, fdOut, &typeIn, &typeOut);
  if (typeIn == FDT_INVALID || typeOut == FDT_INVALID) return error.fail(EBADF);
  long value = 0;
  invokeNativeSyscall4(&value, error.flag, error.passedOn, context, SYS_tee, fdIn, fdOut, call.argument(3),
                       call.argument(4));
  return static_cast<SyscallReturn>(value);
}

// The host calls carry SPLICE_F_NONBLOCK, because they are made under memoryMapLock: a
// full pipe must not hold every thread needing the lock (its reader among them). When
// the first send finds the pipe full and the subject may block, the lock is given up
// while the thread waits for room, and the walk starts again.
SyscallReturn SyscallHandler::vmsplice(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int fd = call.signedArgument(1);
  const std::uint32_t vector = call.argument(2);
  const std::uint32_t count = call.argument(3);
  const unsigned int flags = call.argument(4);
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  const std::int32_t type = table->lookupType(fd);
  releaseStaticLock(&table->tableLock, context);
  SyscallReturn status = 0;
  if (!dispatchSpecialFileFcntl64(context, error, &status, fd, F_GETFL, 0)) {
    status = ::fcntl(fd, F_GETFL);
    if (status < 0) status = error.fail(errno);
  }
  // A descriptor whose flags cannot be had is no descriptor the subject may use.
  if (error.isSet()) return status;
  if ((status & O_ACCMODE) == O_RDONLY) return error.fail(EBADF);
  if (count == 0) return 0;
  if (type != FDT_PIPE) return error.fail(EBADF);
  if (count > VmspliceBatch::MOST_ENTRIES) return error.fail(EINVAL);
  unsigned int hostFlags = flags | SPLICE_NONBLOCK;
  if (SoftwareMultiRangePosixMemoryMapper::hostPageSize() > SUBJECT_PAGE_BYTES) hostFlags &= ~SPLICE_GIFT;
  for (;;) {
    acquireMemoryManagerLock(context);
    const VmspliceOutcome outcome = spliceSegments(context, fd, vector, count, flags, hostFlags);
    releaseStaticLock(&memoryMapLock, context);
    if (outcome.errorNumber == 0) return static_cast<SyscallReturn>(outcome.moved);
    if (outcome.errorNumber != EAGAIN || (flags & SPLICE_NONBLOCK) != 0) return error.fail(outcome.errorNumber);
    int failed = 0;
    const long waited = SyscallLinks::waitForPipeRoom(context, fd, &failed);
    if (failed != 0) return error.fail(static_cast<int>(waited));
  }
}
