/*
 * Checks the pure helpers under the memory mapper with tables of literal values, and its remap
 * call on real mappings. Page map entries are 16-bit values indexed by address >> 12 in a global
 * map, so the tests that write entries reset the maps around their work. Errno translation and
 * sub-page rights are plain functions of their arguments and need no set-up.
 */
#include <sys/mman.h>

#include <cerrno>

#include <gtest/gtest.h>

#include "utilities/Tlinux/SubPageProtection.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/memoryMapper/MemoryMapErrors.h"
#include "utilities/memoryManager/memoryMapper/MultiRangePosixMemoryMapper.h"

namespace {

using Mapper = MultiRangePosixMemoryMapper;

TEST(PageMap, InitialEntriesHoldNothing) {
  resetPageMapsForTesting();
  for (std::uint64_t address : {0x0ull, 0x10000000ull, 0xFFFFF000ull}) {
    // 0x7f0e splits into address space 0x7f, the 127 expected below, and low bits 0xe, which deny
    // access.
    EXPECT_EQ(subjectPageMap[address >> 12], 0x7f0e);
    EXPECT_EQ(getAddressSpaceIDOfPage(static_cast<std::uint32_t>(address)), 127u);
    EXPECT_EQ(Mapper::getPageProt(address), 0);
    EXPECT_FALSE(Mapper::isPageUsed(address));
  }
  EXPECT_EQ(hostPageMap[0], 0x7f0e);
  EXPECT_EQ(1ul << hostPageShift, static_cast<unsigned long>(getpagesize()));
}

// The bits deny rather than grant: 0x2 takes away execute, 0x4 write and 0x8 access as a whole.
// Write or execute brings read with it, so write alone and read-write both give 0x2.
TEST(PageMap, ProtectionBitsFollowTheX86Rule) {
  struct Case {
    bool r, w, x;
    std::uint16_t bits;
    int prot;
  } cases[] = {
      {false, false, false, 0xe, 0},
      {false, false, true, 0x4, PROT_READ | PROT_EXEC},
      {false, true, false, 0x2, PROT_READ | PROT_WRITE},
      {false, true, true, 0x0, PROT_READ | PROT_WRITE | PROT_EXEC},
      {true, false, false, 0x6, PROT_READ},
      {true, false, true, 0x4, PROT_READ | PROT_EXEC},
      {true, true, false, 0x2, PROT_READ | PROT_WRITE},
      {true, true, true, 0x0, PROT_READ | PROT_WRITE | PROT_EXEC},
  };
  resetPageMapsForTesting();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bits);
    EXPECT_EQ(protectionBitsFor(c.r, c.w, c.x), c.bits);
    subjectPageMap[0x12345] = mappedPageEntry(0, c.r, c.w, c.x, false);
    EXPECT_EQ(subjectPageMap[0x12345], 0x8020 | c.bits);
    EXPECT_EQ(Mapper::getPageProt(0x12345000), c.prot);
    std::uint16_t flags = 0;
    Mapper::getPageFlags(0x12345678, flags);
    // The flags come back with bits 1 to 3 inverted, so a read-only entry 0x8026 yields 0x8028.
    EXPECT_EQ(flags, 0x8020 | (c.bits ^ 0xe));
    EXPECT_TRUE(Mapper::isPageUsed(0x12345000));
  }
  // With the last argument true, bit 0 is set and bit 15 is clear: 0x0100 for address space 1,
  // 0x20, 0x1 and the read-write bits 0x2.
  EXPECT_EQ(mappedPageEntry(1, true, true, false, true), 0x0123);
  // Releasing sets address space 127 and no access but keeps bit 4, as 0x8032 shows. Bit 5 ends up
  // set even when the old entry lacked it.
  EXPECT_EQ(releasedPageEntry(0x8022), 0x7f2e);
  EXPECT_EQ(releasedPageEntry(0x8032), 0x7f3e);
  EXPECT_EQ(releasedPageEntry(0x7f0e), 0x7f2e);
  resetPageMapsForTesting();
}

TEST(PageMap, SysMremapMovesOnlyWhenAsked) {
  void* block = mmap(nullptr, 0x4000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(block, MAP_FAILED);
  std::uint64_t old = reinterpret_cast<std::uint64_t>(block);
  static_cast<char*>(block)[0] = 'q';
  long grown = Mapper::sysMremap(old, 0x1000, old, 0x2000);
  // The address is not compared with the old one: the next page belongs to the same block, so the
  // kernel cannot grow the first page in place.
  ASSERT_GT(grown, 0);
  std::uint64_t target = 0x30000000;
  EXPECT_EQ(Mapper::sysMremap(static_cast<std::uint64_t>(grown), 0x2000, target, 0x2000), static_cast<long>(target));
  EXPECT_EQ(reinterpret_cast<char*>(target)[0], 'q');
  EXPECT_EQ(Mapper::sysMremap(0x31000001, 0x1000, 0x32000000, 0x1000), -EINVAL);
  munmap(reinterpret_cast<void*>(target), 0x2000);
  munmap(reinterpret_cast<void*>(old + 0x2000), 0x2000);
}

// Each call has its own table, so EINVAL is 2 for map and protect but 3 for attach. An errno
// absent from a table becomes 0x10000 + errno, which keeps it apart from the small codes.
TEST(MemoryMapErrors, HostErrnosMapByTheTablesAndOthersPassThrough) {
  struct Case {
    int error;
    std::uint32_t map, protect, attach;
  } cases[] = {
      {0, 0, 0, 0},
      {EBADF, 1, 0x10000 + EBADF, 0x10000 + EBADF},
      {EINVAL, 2, 2, 3},
      {ENOMEM, 5, 6, 2},
      {ENODEV, 6, 0x10000 + ENODEV, 0x10000 + ENODEV},
      {EACCES, 8, 4, 1},
      {EAGAIN, 9, 0x10000 + EAGAIN, 0x10000 + EAGAIN},
      {EFAULT, 10, 5, 0x10000 + EFAULT},
      {EPERM, 11, 0x10000 + EPERM, 0x10000 + EPERM},
      {ENFILE, 0x10000 + ENFILE, 0x10000 + ENFILE, 0x10000 + ENFILE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(memoryMapErrorFromErrno(c.error), c.map);
    EXPECT_EQ(memoryProtectErrorFromErrno(c.error), c.protect);
    EXPECT_EQ(sharedMemoryAttachErrorFromErrno(c.error), c.attach);
  }
  EXPECT_TRUE(isPassedThroughErrno(0x10000 + ENFILE));
  EXPECT_EQ(passedThroughErrno(0x10000 + ENFILE), ENFILE);
  EXPECT_FALSE(isPassedThroughErrno(5));
  EXPECT_EQ(passedThroughErrno(5), 0);
}

// The rights a 4 KiB host page gets for a sub-page value when the kernel call is not used.
TEST(SubPageProtection, PageRightsFromTheValueAndTheHostEntry) {
  // Value 1 takes write away and value 3 takes everything, starting from read-write for a composed
  // entry or from the entry's own bits for a direct one: 0x8021 with value 1 leaves read and
  // execute.
  struct Case {
    std::uint16_t hostEntry;
    unsigned value;
    int rights;
  } cases[] = {
      {0x8022, 0, PROT_READ | PROT_WRITE},  // composed: read-write whatever bits 3-1 say
      {0x8022, 1, PROT_READ},
      {0x8022, 3, PROT_NONE},
      {0x8021, 0, PROT_READ | PROT_WRITE | PROT_EXEC},  // direct: its own mapping's rights
      {0x8021, 1, PROT_READ | PROT_EXEC},
      {0x8025, 0, PROT_READ | PROT_EXEC},
      {0x8027, 0, PROT_READ},
      {0x802f, 0, PROT_NONE},
      {0x8023, 3, PROT_NONE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.hostEntry << " " << c.value);
    EXPECT_EQ(SubPageProtection::pageRights(c.hostEntry, c.value), c.rights);
  }
}

}  // namespace
