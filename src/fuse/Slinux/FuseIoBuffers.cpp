/*
 * Gives system calls host memory in place of subject memory and moves the bytes between the two.
 * Single buffers go straight through allocateBuffer; both directions of the vector form share
 * allocateVector, which turns the subject's i386 array into host iovecs one element at a time, and
 * freeVector, which releases them. No record is kept between the two halves of a call: the
 * copy-back routines rely on the caller passing the same address and count again, and the vector
 * one reads the subject's array a second time to find where the bytes go.
 */
#include "fuse/Slinux/FuseIoBuffers.h"

#include <cerrno>
#include <cstdlib>

#include "fuse/Slinux/DescriptorHostLinks.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386FileLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "utilities/Tlinux/HostPage.h"

namespace fuseIoBuffers {

const std::size_t ioBufferAlignment = static_cast<std::size_t>(HostPage::size());

namespace {

I386Iovec readElement(std::uint32_t iovec, std::uint32_t index) {
  I386Iovec element;
  getI386Records(i386record::IOVEC, iovec + I386_IOVEC_BYTES * index, &element);
  return element;
}

// The count must be the one the vector was allocated with. An element without a buffer has a null
// iov_base, which free accepts, so a vector left half filled by an error can be released here too.
void freeVector(struct iovec* vector, std::uint32_t count) {
  if (vector == nullptr) return;
  for (std::uint32_t i = 0; i < count; ++i) std::free(vector[i].iov_base);
  std::free(vector);
}

struct iovec* allocateVector(ThreadContext* context, SyscallError error, SyscallReturn* result, std::uint32_t iovec,
                             std::uint32_t count, bool fromSubject) {
  if (count == 0) return nullptr;
  // The zeroed memory matters: an element that the loop abandons with continue before its length
  // is stored stays a null base with length 0.
  struct iovec* vector = static_cast<struct iovec*>(std::calloc(count, sizeof *vector));
  if (vector == nullptr) {
    *result = error.fail(ENOMEM);
    return nullptr;
  }
  bool cut = false;  // an earlier element was cut short: the rest transfer nothing
  for (std::uint32_t i = 0; i < count; ++i) {
    vector[i].iov_base = nullptr;
    I386Iovec element = readElement(iovec, i);
    // Only the base is handed to this check, not the length; how far the range reaches is measured
    // further down.
    bool usable = isSubjectRangeAccessible(context, element.base, fromSubject, !fromSubject);
    bool passNull = false;
    if (element.base != 0 && !usable) {
      if (!fromSubject || i == 0) {
        *result = error.fail(EFAULT);
        continue;
      }
      passNull = true;
    }
    // A length word of 0x80000000 or more is negative as the subject's signed 32-bit length.
    if (static_cast<std::int32_t>(element.length) < 0) {
      *result = error.fail(EINVAL);
      continue;
    }
    // Once an error is set, the remaining elements are still checked but get neither length nor
    // buffer.
    if (error.isSet()) continue;
    std::uint32_t length = element.length;
    if (cut) {
      length = 0;
    } else if (element.base != 0 && !passNull) {
      // For example, a length of 0x3000 of which 0x1000 bytes are accessible gives iov_len 0x1000
      // and sets cut, so an element after it gets length 0 and the transfer cannot skip over the
      // gap.
      std::uint32_t accessible = accessibleSubjectLength(context, element.base, length, fromSubject, !fromSubject);
      if (accessible < length) {
        length = accessible;
        cut = true;
      }
    }
    vector[i].iov_len = length;
    if (element.base == 0 || passNull) continue;
    vector[i].iov_base = allocateBuffer(element.base, length);
    if (vector[i].iov_base == nullptr) {
      *result = error.fail(ENOMEM);
      continue;
    }
    if (fromSubject) copyFromSubject(vector[i].iov_base, element.base, length);
  }
  return vector;
}

}  // namespace

void* allocateBuffer(std::uint32_t address, std::uint32_t size) {
  // Asking for one byte when size is 0 keeps a null result meaning that memory ran out. Address
  // 0x8049200 has its low nine bits clear and gets page alignment; 0x8049210 leaves 0x10 and
  // passes 0.
  return SyscallLinks::allocateIoBuffer(size == 0 ? 1 : size, (address & 0x1ff) == 0 ? ioBufferAlignment : 0);
}

void* allocateTargetBufferFromSubject(ThreadContext*, std::uint32_t address, std::uint32_t size) {
  void* buffer = allocateBuffer(address, size);
  if (buffer != nullptr) copyFromSubject(buffer, address, size);
  return buffer;
}

void freeTargetBufferFromSubject(ThreadContext*, void* buffer) { std::free(buffer); }

void* allocateTargetBufferForSubject(ThreadContext*, std::uint32_t address, std::uint32_t size) {
  return allocateBuffer(address, size);
}

void copyTargetBufferToSubjectAndFree(ThreadContext*, void* buffer, std::uint32_t address, SyscallReturn length,
                                      SyscallError error) {
  // The length is not compared with the buffer's size, so the caller must pass no more than it
  // allocated.
  if (buffer != nullptr && !error.isSet() && length > 0) {
    copyToSubject(address, buffer, static_cast<std::uint32_t>(length));
  }
  std::free(buffer);
}

void freeTargetBufferForSubject(ThreadContext*, void* buffer) { std::free(buffer); }

struct iovec* allocateTargetIovecFromSubject(ThreadContext* context, SyscallError error, SyscallReturn* result,
                                             std::uint32_t iovec, std::uint32_t count) {
  return allocateVector(context, error, result, iovec, count, true);
}

struct iovec* allocateTargetIovecForSubject(ThreadContext* context, SyscallError error, SyscallReturn* result,
                                            std::uint32_t iovec, std::uint32_t count) {
  return allocateVector(context, error, result, iovec, count, false);
}

void freeTargetIovecFromSubject(ThreadContext*, struct iovec* vector, std::uint32_t count) { freeVector(vector, count); }

void freeTargetIovecForSubject(ThreadContext*, struct iovec* vector, std::uint32_t count) { freeVector(vector, count); }

void copyTargetIovecToSubjectAndFree(ThreadContext*, struct iovec* vector, std::uint32_t iovec, std::uint32_t count,
                                     SyscallError error, std::uint64_t transferred) {
  if (vector == nullptr) return;
  std::uint64_t done = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The transferred bytes are dealt out in element order: with buffers of 100 and 50 bytes and
    // 120 transferred, the first element receives 100 and the second 20.
    if (!error.isSet() && transferred > done && vector[i].iov_base != nullptr) {
      I386Iovec element = readElement(iovec, i);
      std::uint64_t part = element.length;
      // The length was just read again from subject memory, which may have changed since the
      // allocation; the stored iov_len keeps the copy inside the host buffer.
      if (part > vector[i].iov_len) part = vector[i].iov_len;
      if (part > transferred - done) part = transferred - done;
      copyToSubject(element.base, vector[i].iov_base, static_cast<std::uint32_t>(part));
      done += part;
    } else if (!error.isSet() && transferred > done) {
      // An element without a buffer still uses up its share of the count, so that later elements
      // receive the bytes that belong to them.
      std::uint64_t part = vector[i].iov_len;
      done += part < transferred - done ? part : transferred - done;
    }
  }
  freeVector(vector, count);
}

std::uint64_t getSubjectIovecTotalLength(std::uint32_t iovec, std::uint32_t count) {
  // Lengths are added as unsigned words without a check for negative ones: two of 0x80000000 give
  // 0x100000000, where a 32-bit sum would wrap to 0.
  std::uint64_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) total += readElement(iovec, i).length;
  return total;
}

}  // namespace fuseIoBuffers
