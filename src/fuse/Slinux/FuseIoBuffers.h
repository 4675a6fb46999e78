#pragma once

#include <sys/uio.h>

#include <cstdint>

#include "fuse/vocabulary/SyscallError.h"

class ThreadContext;

// Bounce buffers: host memory standing for a subject buffer during one system call. The
// kernel never sees a subject address; the handler fills a buffer from subject memory
// (from-subject) or copies the kernel's bytes back (for-subject), then frees it. A buffer
// standing for a subject address that is a multiple of 512 is aligned to the host page,
// any other comes from malloc; both are released with free.
namespace fuseIoBuffers {

// The host page size, read once.
extern const std::size_t ioBufferAlignment;

// A buffer of size bytes allocated by the rule above (at least one byte), or null when the
// host has no memory left (the caller answers ENOMEM).
void* allocateBuffer(std::uint32_t address, std::uint32_t size);

// from-subject: a buffer holding a copy of the size bytes at address (the caller has
// checked the range); null when none could be allocated.
void* allocateTargetBufferFromSubject(ThreadContext* context, std::uint32_t address, std::uint32_t size);
void freeTargetBufferFromSubject(ThreadContext* context, void* buffer);
// for-subject: an empty buffer; null when none could be allocated.
void* allocateTargetBufferForSubject(ThreadContext* context, std::uint32_t address, std::uint32_t size);
// Copies length bytes back when the error flag is clear and length (signed) is positive;
// frees the buffer in every case.
void copyTargetBufferToSubjectAndFree(ThreadContext* context, void* buffer, std::uint32_t address, SyscallReturn length,
                                      SyscallError error);
void freeTargetBufferForSubject(ThreadContext* context, void* buffer);

// The iovec forms: an array of count host iovecs for the subject's i386 iovec array
// (8 bytes per element, little-endian base and length). Element errors set the flag and
// store the errno in *result (the last failing element's errno stays): EFAULT for an
// unusable base (for-subject: any element; from-subject: element 0, later ones pass a null
// buffer), EINVAL for a negative length, ENOMEM when a buffer cannot be allocated. The
// first element not wholly accessible is cut to its accessible prefix and every later one
// gets length 0 (a short transfer). The array is returned in every case (null for count 0
// or when it cannot be allocated) and released by the matching routine.
struct iovec* allocateTargetIovecFromSubject(ThreadContext* context, SyscallError error, SyscallReturn* result,
                                             std::uint32_t iovec, std::uint32_t count);
void freeTargetIovecFromSubject(ThreadContext* context, struct iovec* vector, std::uint32_t count);
struct iovec* allocateTargetIovecForSubject(ThreadContext* context, SyscallError error, SyscallReturn* result,
                                            std::uint32_t iovec, std::uint32_t count);
// Copies transferred bytes back, element by element (never more than an element's buffer
// holds), when the error flag is clear; frees everything.
void copyTargetIovecToSubjectAndFree(ThreadContext* context, struct iovec* vector, std::uint32_t iovec,
                                     std::uint32_t count, SyscallError error, std::uint64_t transferred);
void freeTargetIovecForSubject(ThreadContext* context, struct iovec* vector, std::uint32_t count);

// The sum of the length words of a subject iovec array, in 64 bits.
std::uint64_t getSubjectIovecTotalLength(std::uint32_t iovec, std::uint32_t count);

}  // namespace fuseIoBuffers
