// read, write, pread64, pwrite64, readv and writev. The bytes pass through bounce buffers
// so that subject memory is written in the run's byte order and ordering; a special
// descriptor is served by the file layer, any other by the host through the interruptible
// wrappers.
#include <sys/syscall.h>

#include <cerrno>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/FuseIoBuffers.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386FileLayouts.h"
#include "fuse/syscalls-Slinux/NetlinkPacketHandler.h"
#include "fuse/syscalls-Slinux/SocketFileDescriptor.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

using namespace fuseIoBuffers;

namespace {

// The most one transfer moves, as the i386 kernel has it.
constexpr std::uint32_t MOST_BYTES_PER_TRANSFER = 0x7ffff000;
// This bound is tested before the count is multiplied by the size of an i386 iovec, so that
// product stays small and cannot wrap in 32 bits.
constexpr std::uint32_t MOST_IOVEC_ELEMENTS = 1024;
// Compared with >=, so 0x7fffffff bytes is the largest total accepted.
constexpr std::uint64_t IOVEC_TOTAL_LIMIT = 0x80000000u;

// The part of the subject buffer the call may use: from its start, at most the kernel's
// limit, as far as areas granting the access run without a gap. A short count, as the
// kernel gives when a buffer runs into a hole; 0 when its first byte is unusable.
std::uint32_t usableCount(ThreadContext* context, std::uint32_t buffer, std::uint32_t count, bool forWriting) {
  // A count of 0xffffffff becomes 0x7ffff000, while 4096 stays as it is.
  const std::uint32_t limited = count < MOST_BYTES_PER_TRANSFER ? count : MOST_BYTES_PER_TRANSFER;
  if (limited == 0) return 0;
  // The direction is seen from subject memory: read and pread64 pass forWriting as true because
  // they store into the buffer, write and pwrite64 pass false. Exactly one of the two access flags
  // is therefore set.
  return accessibleSubjectLength(context, buffer, limited, !forWriting, forWriting);
}

// Gives an address meant only as an argument for the host call; the code here must never read or
// write through it.
void* inaccessible(ThreadContext* context, std::uint32_t buffer) {
  return reinterpret_cast<void*>(getInaccessibleTargetAddress(context, buffer));
}

// Pointers travel as long. A failure is reported through the flag inside error, so callers have to
// test error.isSet() before they take the returned value for a byte count.
SyscallReturn hostCall3(ThreadContext* context, SyscallError error, long number, long first, long second,
                        long third) {
  long value = 0;
  invokeNativeSyscall3(&value, error.flag, error.passedOn, context, number, first, second, third);
  return static_cast<SyscallReturn>(value);
}

// The positioned wrappers report failure in a bool of their own and not in the call's flag. The
// value is then the errno, and error.fail carries it over, so callers can test error.isSet() just
// as after hostCall3.
SyscallReturn hostPositioned(ThreadContext* context, SyscallError error, bool reading, int fd, void* buffer,
                             std::uint32_t count, std::int64_t offset) {
  bool failed = false;
  const long value = reading ? nativePread64(&failed, error.passedOn, context, fd, buffer, count, offset)
                             : nativePwrite64(&failed, error.passedOn, context, fd, buffer, count, offset);
  if (failed) return error.fail(static_cast<int>(value));
  return static_cast<SyscallReturn>(value);
}

// On i386 a 64-bit offset takes two 32-bit arguments, the low half first: 0x10 followed by 1
// stands for 0x100000010.
std::int64_t joinedOffset(SyscallCall call) { return call.joinedArguments(4, 5); }

// A netlink socket read or written as a file takes the conversions of recv and send.
bool isNetlinkDescriptor(ThreadContext* context, int fd, std::int32_t* kind) {
  *kind = socketDescriptorKind(context, fd);
  return NetlinkPacketHandler::isNetlinkKind(*kind);
}

// readv and writev on a netlink socket: one buffer in place of the vectors, converted.
SyscallReturn netlinkVectorCall(ThreadContext* context, SyscallError error, std::int32_t kind, bool reading, int fd,
                                const struct iovec* host, std::uint32_t count) {
  int replaced = 0;
  // One contiguous buffer is needed because a message field may straddle two vector elements. When
  // writing, the kind is passed here since the bytes are converted while being gathered; when
  // reading, there is nothing to convert until the host has answered.
  NetlinkPacketHandler::ConvertedBuffer joined =
      reading ? NetlinkPacketHandler::allocateNetlinkReceiveBuffer(&replaced, host, count)
              : NetlinkPacketHandler::gatherNetlinkIovecUsingTargetAddresses(kind, &replaced, host, count);
  // Tested before the null check, so that a refusal that comes without a buffer is not reported as
  // ENOMEM.
  if (joined.refused) return error.fail(EOPNOTSUPP);
  if (joined.buffer == nullptr) return error.fail(ENOMEM);
  const SyscallReturn result = hostCall3(context, error, reading ? SYS_read : SYS_write, fd,
                                         reinterpret_cast<long>(joined.buffer), static_cast<long>(joined.length));
  if (reading && !error.isSet()) {
    // The host's answer is capped at the buffer length before it bounds the conversion: an answer
    // of 300 for a buffer of 200 would convert 200 bytes.
    const std::size_t received = static_cast<std::size_t>(result) < joined.length ? result : joined.length;
    // Source and destination are the same buffer, so the conversion is done in place, and it must
    // precede the scatter, which hands the bytes on to the vector elements.
    NetlinkPacketHandler::putNetlinkBufferUsingTargetAddresses(kind, joined.buffer, joined.buffer, received);
    NetlinkPacketHandler::scatterNetlinkBufferToIovec(host, count, joined.buffer);
  }
  NetlinkPacketHandler::freeBuffer(joined);
  return result;
}

// read and pread64.
SyscallReturn doRead(ThreadContext* context, SyscallCall call, SyscallError error, bool positioned) {
  const int fd = static_cast<int>(call.argument(1));
  const std::uint32_t address = call.argument(2);
  const std::uint32_t usable = usableCount(context, address, call.argument(3), true);
  // Only the positioned call has arguments 4 and 5; a plain read leaves them alone.
  const std::int64_t offset = positioned ? joinedOffset(call) : 0;
  if (usable == 0) {
    // The kernel answers for a buffer it may not use: EFAULT, or its own answer for a
    // count of 0 or a bad descriptor.
    const std::uint32_t count = call.argument(3);
    // The count passed on is the subject's own, not the usable 0, so that the host can tell an
    // empty request from one with a bad buffer.
    if (positioned) return hostPositioned(context, error, true, fd, inaccessible(context, address), count, offset);
    return hostCall3(context, error, SYS_read, fd, reinterpret_cast<long>(inaccessible(context, address)), count);
  }
  void* buffer = allocateTargetBufferForSubject(context, address, usable);
  if (buffer == nullptr) return error.fail(ENOMEM);
  SyscallReturn result = 0;
  // True means the file layer took the call and its answer is already in result and error; false
  // leaves the call to the host.
  const bool special = positioned ? dispatchSpecialFilePread64(context, error, &result, fd, buffer, usable, offset)
                                  : dispatchSpecialFileRead(context, error, &result, fd, buffer, usable);
  if (!special) {
    result = positioned ? hostPositioned(context, error, true, fd, buffer, usable, offset)
                        : hostCall3(context, error, SYS_read, fd, reinterpret_cast<long>(buffer), usable);
    std::int32_t kind = FDT_INVALID;
    // The error test comes before the use of result, which is a byte count only on success.
    // Positioned reads are left out, as sockets cannot seek, and the descriptor is looked up only
    // when bytes actually arrived.
    if (!positioned && !error.isSet() && result > 0 && isNetlinkDescriptor(context, fd, &kind)) {
      const std::size_t received = static_cast<std::uint32_t>(result) < usable ? result : usable;
      char* bytes = static_cast<char*>(buffer);
      NetlinkPacketHandler::putNetlinkBufferUsingTargetAddresses(kind, bytes, bytes, received);
    }
  }
  // Every path that allocated the buffer ends here, whether the file layer or the host answered.
  // The error goes along because result does not count bytes after a failure.
  copyTargetBufferToSubjectAndFree(context, buffer, address, result, error);
  return result;
}

// write and pwrite64.
SyscallReturn doWrite(ThreadContext* context, SyscallCall call, SyscallError error, bool positioned) {
  const int fd = static_cast<int>(call.argument(1));
  const std::uint32_t address = call.argument(2);
  const std::uint32_t usable = usableCount(context, address, call.argument(3), false);
  const std::int64_t offset = positioned ? joinedOffset(call) : 0;
  if (usable == 0) {
    const std::uint32_t count = call.argument(3);
    if (positioned) return hostPositioned(context, error, false, fd, inaccessible(context, address), count, offset);
    return hostCall3(context, error, SYS_write, fd, reinterpret_cast<long>(inaccessible(context, address)), count);
  }
  void* buffer = allocateTargetBufferFromSubject(context, address, usable);
  if (buffer == nullptr) return error.fail(ENOMEM);
  SyscallReturn result = 0;
  const bool special = positioned ? dispatchSpecialFilePwrite64(context, error, &result, fd, buffer, usable, offset)
                                  : dispatchSpecialFileWrite(context, error, &result, fd, buffer, usable);
  std::int32_t kind = FDT_INVALID;
  // The conversion has to wait until the file layer has declined, since that layer is given the
  // bytes as copied, and has to be finished before the host call sends them. It works in place on
  // the bounce buffer.
  if (!special && !positioned && isNetlinkDescriptor(context, fd, &kind) &&
      !NetlinkPacketHandler::getNetlinkBufferUsingTargetAddresses(kind, static_cast<char*>(buffer),
                                                                  static_cast<const char*>(buffer), usable)) {
    // This return bypasses the common release further down, so it must free the buffer itself.
    freeTargetBufferFromSubject(context, buffer);
    return error.fail(EOPNOTSUPP);
  }
  if (!special) {
    result = positioned ? hostPositioned(context, error, false, fd, buffer, usable, offset)
                        : hostCall3(context, error, SYS_write, fd, reinterpret_cast<long>(buffer), usable);
  }
  freeTargetBufferFromSubject(context, buffer);
  return result;
}

// The checks both vector calls make: at most 1024 elements, an array the subject may
// read, lengths adding up to less than 2 GiB. 0, or the errno.
int checkVector(ThreadContext* context, std::uint32_t vector, std::uint32_t count) {
  // The count is unsigned, so a subject's -1 arrives as 0xffffffff and is refused here as well.
  if (count > MOST_IOVEC_ELEMENTS) return EINVAL;
  // With a count of 0 the array address is not examined, so even a null vector passes. Only the
  // array is checked here, not the buffers its elements point to.
  if (count != 0 && !isSubjectExtentAccessible(context, vector, count * I386_IOVEC_BYTES, true, false)) return EFAULT;
  // Summing the lengths reads the array, so it must follow the access check. Two elements of
  // 0x40000000 bytes add up to 0x80000000 and give EINVAL.
  if (getSubjectIovecTotalLength(vector, count) >= IOVEC_TOTAL_LIMIT) return EINVAL;
  return 0;
}

}  // namespace

SyscallReturn SyscallHandler::read(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doRead(context, call, error, false);
}

SyscallReturn SyscallHandler::pread64(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doRead(context, call, error, true);
}

SyscallReturn SyscallHandler::write(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doWrite(context, call, error, false);
}

SyscallReturn SyscallHandler::pwrite64(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doWrite(context, call, error, true);
}

SyscallReturn SyscallHandler::readv(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int fd = static_cast<int>(call.argument(1));
  const std::uint32_t vector = call.argument(2);
  const std::uint32_t count = call.argument(3);
  // The vector is judged before the descriptor is used at all, so a bad vector on a bad descriptor
  // is answered with the vector's errno.
  if (const int refused = checkVector(context, vector, count)) return error.fail(refused);
  SyscallReturn result = 0;
  struct iovec* host = allocateTargetIovecForSubject(context, error, &result, vector, count);
  // A failed allocation has already set error and result, and then neither the file layer nor the
  // host is called.
  if (!error.isSet() &&
      !dispatchSpecialFileReadv(context, error, &result, fd, host, static_cast<int>(count))) {
    std::int32_t kind = FDT_INVALID;
    result = isNetlinkDescriptor(context, fd, &kind)
                 ? netlinkVectorCall(context, error, kind, true, fd, host, count)
                 : hostCall3(context, error, SYS_readv, fd, reinterpret_cast<long>(host), static_cast<long>(count));
  }
  // Reached after a failed allocation or call too. The byte count is forced to 0 in that case,
  // because result would otherwise be taken for the number of bytes to hand back to the subject.
  copyTargetIovecToSubjectAndFree(context, host, vector, count, error,
                                  error.isSet() ? 0 : static_cast<std::uint64_t>(result));
  return result;
}

SyscallReturn SyscallHandler::writev(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int fd = static_cast<int>(call.argument(1));
  const std::uint32_t vector = call.argument(2);
  const std::uint32_t count = call.argument(3);
  if (const int refused = checkVector(context, vector, count)) return error.fail(refused);
  SyscallReturn result = 0;
  struct iovec* host = allocateTargetIovecFromSubject(context, error, &result, vector, count);
  if (!error.isSet() &&
      !dispatchSpecialFileWritev(context, error, &result, fd, host, static_cast<int>(count))) {
    std::int32_t kind = FDT_INVALID;
    // The netlink lookup comes only after the file layer has declined the descriptor; the plain
    // host call takes the vector as it was built.
    result = isNetlinkDescriptor(context, fd, &kind)
                 ? netlinkVectorCall(context, error, kind, false, fd, host, count)
                 : hostCall3(context, error, SYS_writev, fd, reinterpret_cast<long>(host), static_cast<long>(count));
  }
  // Runs on success and failure alike. Unlike readv, no byte count is needed, as a write returns
  // no data to the subject.
  freeTargetIovecFromSubject(context, host, count);
  return result;
}
