/*
 * Copies bytes between the translator's memory and the subject's, in either direction. Both entry
 * points share one routine, which copies straight through when subject addresses are host
 * addresses, and otherwise goes page by page, looking up where each page lies now.
 */
#include "fuse/vocabulary/SubjectBytes.h"

#include <algorithm>
#include <cstring>

#include "utilities/Tlinux/OrderedAccess.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/RedirectingSharedMemoryMapper.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

namespace {

// Subject pages, whatever the host's page size.
constexpr std::uint64_t SUBJECT_PAGE = 4096;

volatile void* hostByte(std::uint64_t address) { return reinterpret_cast<volatile void*>(address); }

// count bytes within one subject page, in the given direction, with ordered accesses at the
// page's current host address.
void copyWithinPage(std::uint8_t* host, std::uint32_t subject, std::uint64_t count, bool toSubject) {
  // One lookup serves the whole part, so a caller must not cross a page.
  const std::uint64_t target = SoftwareMultiRangePosixMemoryMapper::getTargetAddress(subject);
  std::uint64_t done = 0;
  auto byte = [&](std::uint64_t offset) {
    if (toSubject) {
      storeRelease8(hostByte(target + offset), host[offset]);
    } else {
      host[offset] = static_cast<std::uint8_t>(loadAcquire8(hostByte(target + offset)));
    }
  };
  // Aligns the subject side, not the host buffer: 20 bytes at a target ending in 5 go as 3 single
  // bytes, two 8-byte words and 1 byte.
  for (; done < count && ((target + done) & 7) != 0; ++done) byte(done);
  for (; done + 8 <= count; done += 8) {
    std::uint64_t word;
    if (toSubject) {
      std::memcpy(&word, host + done, 8);
      storeRelease64(hostByte(target + done), word);
    } else {
      word = loadAcquire64(hostByte(target + done));
      std::memcpy(host + done, &word, 8);
    }
  }
  for (; done < count; ++done) byte(done);
}

void copy(std::uint8_t* host, std::uint32_t subject, std::uint32_t count, bool toSubject) {
  // Without views or windows every subject byte is at its own address.
  if (!addressSpaceIDsInUse && theRedirectingMapper == nullptr) {
    void* direct = reinterpret_cast<void*>(std::uintptr_t{subject});
    if (toSubject) {
      std::memcpy(direct, host, count);
    } else {
      std::memcpy(host, direct, count);
    }
    return;
  }
  // Kept in 64 bits, so a range ending at the top of the subject's space, 0x100000000, does not
  // wrap to 0.
  std::uint64_t address = subject;
  const std::uint64_t end = address + count;
  while (address < end) {
    const std::uint64_t pageEnd = (address & ~(SUBJECT_PAGE - 1)) + SUBJECT_PAGE;
    // For 0x20 bytes at 0x1FF0, the first part is 0x10 bytes and the second 0x10 at 0x2000.
    const std::uint64_t part = std::min(end, pageEnd) - address;
    copyWithinPage(host + (address - subject), static_cast<std::uint32_t>(address), part, toSubject);
    address += part;
  }
}

}  // namespace

void copyFromSubject(void* to, std::uint32_t from, std::uint32_t count) {
  copy(static_cast<std::uint8_t*>(to), from, count, false);
}

void copyToSubject(std::uint32_t to, const void* from, std::uint32_t count) {
  // The const is cast away only to share copy; in this direction the buffer is only read.
  copy(static_cast<std::uint8_t*>(const_cast<void*>(from)), to, count, true);
}

