#pragma once

#include <cstdint>

#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/MemoryMapErrors.h"

class ThreadContext;

// The shared pieces of the calls that make, change and remove subject memory (brk, the
// mmap forms, munmap, mprotect, mremap, remap_file_pages). The handlers keep the memory
// mapper and the area list in step under memoryMapLock, taken with
// acquireMemoryManagerLock; the descriptor table's lock is never held with it.

// The i386 mapping words the handlers read.
namespace i386mapping {
constexpr std::uint32_t PROT_READ_BIT = 0x1;
constexpr std::uint32_t PROT_WRITE_BIT = 0x2;
constexpr std::uint32_t PROT_EXEC_BIT = 0x4;
constexpr std::uint32_t PROT_GROWSDOWN_BIT = 0x01000000;
constexpr std::uint32_t PROT_GROWSUP_BIT = 0x02000000;
constexpr std::uint32_t MAP_SHARED_TYPE = 0x01;
constexpr std::uint32_t MAP_PRIVATE_TYPE = 0x02;
constexpr std::uint32_t MAP_TYPE_MASK = 0x0F;
constexpr std::uint32_t MAP_FIXED_BIT = 0x10;
constexpr std::uint32_t MAP_ANONYMOUS_BIT = 0x20;
constexpr std::uint32_t MAP_GROWSDOWN_BIT = 0x100;
constexpr std::uint32_t MAP_LOCKED_BIT = 0x2000;
constexpr std::uint32_t MAP_NORESERVE_BIT = 0x4000;
constexpr std::uint32_t MREMAP_MAYMOVE_BIT = 0x1;
constexpr std::uint32_t MREMAP_FIXED_BIT = 0x2;
// No subject range ends above this address.
constexpr std::uint64_t SUBJECT_MAPPING_LIMIT = 0xC0000000u;
}  // namespace i386mapping

// Removing memory: 0 success, 1 EINVAL.
typedef std::uint32_t MemoryUnMapError;

// The errno of a removal result; any other value is the internal error "Undefined error"
// (answer 0).
int convertMemoryUnMapErrorToErrno(MemoryUnMapError error);
// The errno of a protection result: 0 none; 1, 3 and 6 ENOMEM; 2 EINVAL; 4 EACCES;
// 5 EFAULT; a passed-through host errno is handed on; any other value is the internal
// error "Undefined error".
int convertMemoryProtectErrorToErrno(MemoryProtectError error);
// The errno of a file-page redirection result: 0 none, 1 to 5 EINVAL; any other value is
// the internal error "Undefined error" (answer 0).
int convertRemapFilePagesErrorToErrno(RemapFilePagesError error);

// Takes [start, end) out of subject memory: the part of every area meeting it is released
// from the mapper, then the range leaves the area list. The caller holds memoryMapLock.
void releaseSubjectMemory(ThreadContext* context, std::uint64_t start, std::uint64_t end);

// Resizes or moves the mapping at oldAddress: the new subject address, or 0 with *error
// set (2 EINVAL, 5 ENOMEM, 10 EFAULT, or the mapper's own). Takes memoryMapLock.
address_t doMremap(ThreadContext* context, address_t oldAddress, address_t oldSize, address_t newSize,
                   address_t newAddress, bool mayMove, bool fixed, MemoryMapError* error);
