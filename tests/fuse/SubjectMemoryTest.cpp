/*
 * Tests the checks that decide whether a subject address or range may be read or written, and the
 * copying of mount data that depends on such rights. Tests lay out areas with area(), call a
 * check, then compare its answer with the page checks recorded in fuse.pageChecks and with
 * memoryMapLock, which must be free again. The consistency mode, the address space flag and the
 * page maps are global, so the fixtures put them back after each test. Separate tests cover
 * turning mapping errors into errno values and the request that makes the daemon ignore the
 * process.
 */
#include <sys/mman.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../jxDaemon/client/ClientTestSupport.h"
#include "RecordingFuse.h"
#include "fuse/Slinux/CredentialChange.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tlinux/HostPage.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

namespace {

// Starts each test in consistency mode 0, where a granted write also brings a page check; tests
// that need another mode set it themselves, and TearDown restores the value found before the test.
class SubjectMemoryChecks : public SubjectMemoryFixture {
 protected:
  void SetUp() override {
    SubjectMemoryFixture::SetUp();
    savedMode = memoryConsistencyMode;
    memoryConsistencyMode = 0;
  }
  void TearDown() override {
    memoryConsistencyMode = savedMode;
    SubjectMemoryFixture::TearDown();
  }
  std::uint32_t savedMode = 0;
};

// Only the byte at the address counts: 0x11FFF is the last byte of its area and passes although
// 0x12000 is unmapped. A page check is expected only for a granted write in mode 0, so neither the
// refused write at 0x10800 nor the granted one in mode 1 has any.
TEST_F(SubjectMemoryChecks, AnAddressIsAccessibleInAnAreaGrantingTheRights) {
  area(0x10000, 0x1000, true, false, false);
  area(0x11000, 0x1000, true, true, false);
  area(0x20000, 0x1000, true, false, true);
  struct Case {
    const char* what;
    std::uint32_t address;
    bool read, write;
    std::uint32_t mode;
    bool accessible;
    bool pageChecked;
  } cases[] = {
      {"read of read-only", 0x10800, true, false, 0, true, false},
      {"write of read-only", 0x10800, false, true, 0, false, false},
      {"read of read-write", 0x11000, true, false, 0, true, false},
      {"write of read-write", 0x11FFF, false, true, 0, true, true},
      {"both of read-write", 0x11004, true, true, 0, true, true},
      {"write of read-write, consistency on", 0x11004, false, true, 1, true, false},
      {"read of read-execute", 0x20000, true, false, 0, true, false},
      {"write of read-execute", 0x20000, false, true, 0, false, false},
      {"first byte mapped, rest not", 0x11FFF, true, false, 0, true, false},
      {"a gap", 0x15000, true, false, 0, false, false},
      {"address 0", 0, true, false, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fuse.pageChecks.clear();
    memoryConsistencyMode = c.mode;
    EXPECT_EQ(isSubjectRangeAccessible(context, c.address, c.read, c.write), c.accessible);
    // This has to be an ASSERT: the lines below index element 0, which does not exist if the check
    // was never recorded.
    ASSERT_EQ(fuse.pageChecks.size(), c.pageChecked ? 1u : 0u);
    if (c.pageChecked) {
      EXPECT_EQ(fuse.pageChecks[0].context, context);
      EXPECT_EQ(fuse.pageChecks[0].address, c.address);
    }
    // Zero means the lock is free, and it is looked at after refusals too, so a path that returns
    // early while still holding it shows up here.
    EXPECT_EQ(memoryMapLock, 0u);
  }
}

// Adjacent areas count as one range if each grants the rights. 0x11800 + 0x1000 ends at 0x12800,
// inside the read-only area, so reading passes and writing fails. 0x12800 + 0x2000 crosses the
// hole at 0x13000. The last area ends at 0xFFFFF000, so the high ranges run out of mapped memory;
// 0xFFFFE800 + 0x3000 would wrap to 0x1800 in 32 bits and must not pass for a short range.
TEST_F(SubjectMemoryChecks, ARangeNeedsContiguousAreasGrantingTheRights) {
  area(0x10000, 0x1000, true, true, false);
  area(0x11000, 0x1000, true, true, false);
  area(0x12000, 0x1000, true, false, false);
  area(0x14000, 0x1000, true, true, false);
  area(0xFFFE0000u, 0x1F000, true, true, false);
  memoryConsistencyMode = 1;  // the unlocked check shows writes whatever the mode
  struct Case {
    const char* what;
    std::uint32_t address, length;
    bool read, write;
    bool accessible;
  } cases[] = {
      {"two read-write areas", 0x10800, 0x1000, true, true, true},
      {"up to the end of the second", 0x10000, 0x2000, false, true, true},
      {"into a read-only area, writing", 0x11800, 0x1000, false, true, false},
      {"into a read-only area, reading", 0x11800, 0x1000, true, false, true},
      {"over a gap", 0x12800, 0x2000, true, false, false},
      {"from a gap", 0x13000, 0x10, true, false, false},
      {"past 4 GiB from the last area", 0xFFFFE000u, 0x2000, true, true, false},
      {"wrapping in 32 bits", 0xFFFFE800u, 0x3000, true, false, false},
      {"at the end of the space", 0xFFFFF000u, 0x2000, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fuse.pageChecks.clear();
    EXPECT_EQ(isSubjectRangeAccessibleUnlocked(context, c.address, c.length, c.read, c.write), c.accessible);
    EXPECT_EQ(fuse.pageChecks.size(), c.accessible && c.write ? 1u : 0u);
  }
}

// Structures and subject-sized buffers are checked over their whole extent: one that runs
// from an accessible area into a hole or an area without the right is refused (a fixed
// structure) or cut there (a buffer).
TEST_F(SubjectMemoryChecks, ExtentsAndAccessibleLengthsSeeTheWholeRange) {
  // The lengths follow from where the areas end. A 16-byte write at 0x11FF8 has 8 bytes before the
  // read-only area at 0x12000; 72 bytes at 0x14FC8 have 0x38 before the hole at 0x15000; 72 bytes
  // at 0xFFFFEFC0 have 0x40 before 0xFFFFF000. A range whose first byte is in a hole has length 0,
  // even if an area begins 4 bytes later.
  area(0x10000, 0x1000, true, true, false);
  area(0x11000, 0x1000, true, true, false);
  area(0x12000, 0x1000, true, false, false);
  area(0x14000, 0x1000, true, true, false);
  area(0xFFFFE000u, 0x1000, true, true, false);
  struct Case {
    const char* what;
    std::uint32_t address, length;
    bool read, write;
    std::uint32_t mode;
    bool accessible;
    std::uint32_t accessibleLength;
    bool pageChecked;
  } cases[] = {
      {"inside one area", 0x10100, 16, true, true, 0, true, 16, true},
      {"across two read-write areas", 0x10FF8, 16, true, true, 0, true, 16, true},
      {"write into a read-only area", 0x11FF8, 16, true, true, 0, false, 8, true},
      {"read into a read-only area", 0x11FF8, 16, true, false, 0, true, 16, false},
      {"into a hole", 0x14FC8, 72, false, true, 0, false, 0x38, true},
      {"first byte in a hole", 0x13FFC, 4, true, false, 0, false, 0, false},
      {"write, consistency on", 0x10100, 4, false, true, 1, true, 4, false},
      {"rusage at the end of the space", 0xFFFFEFC0u, 72, true, true, 0, false, 0x40, true},
      {"null", 0, 4, true, false, 0, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    memoryConsistencyMode = c.mode;
    fuse.pageChecks.clear();
    EXPECT_EQ(isSubjectExtentAccessible(context, c.address, c.length, c.read, c.write), c.accessible);
    // The two functions differ for a range that is cut: the extent check refuses it and makes no
    // page check, while the length check still makes one for the part that remains. The write at
    // 0x11FF8 therefore gives 0 here and 1 below.
    EXPECT_EQ(fuse.pageChecks.size(), c.accessible && c.pageChecked ? 1u : 0u);
    fuse.pageChecks.clear();
    EXPECT_EQ(accessibleSubjectLength(context, c.address, c.length, c.read, c.write), c.accessibleLength);
    EXPECT_EQ(fuse.pageChecks.size(), c.accessibleLength != 0 && c.pageChecked ? 1u : 0u);
    EXPECT_EQ(memoryMapLock, 0u);
  }
}

// The area at 0x11000 grants no right at all and still counts as mapped. 0x12000 + 0x2001 ends at
// 0x14001, beyond the hole at 0x13000, and so fails.
TEST_F(SubjectMemoryChecks, FullyMappedIgnoresRightsButNotGaps) {
  area(0x10000, 0x1000, true, false, false);
  area(0x11000, 0x1000, false, false, false);
  area(0x12000, 0x1000, true, true, true);
  area(0x14000, 0x1000, true, true, false);
  EXPECT_TRUE(isSubjectRangeFullyMapped(context, 0x10000, 0x3000));
  EXPECT_TRUE(isSubjectRangeFullyMapped(context, 0x11800, 0x800));
  EXPECT_FALSE(isSubjectRangeFullyMapped(context, 0x12000, 0x2001));
  EXPECT_FALSE(isSubjectRangeFullyMapped(context, 0x13000, 0x100));
  EXPECT_FALSE(isSubjectRangeFullyMapped(context, 0x10000, 0x5000));
  EXPECT_EQ(memoryMapLock, 0u);
}

// A thread that has to wait for the lock must first drop its partition and ask for a restart. The
// releaser frees the lock only once it sees restartRequested set, so a waiter that kept its
// partition would hang the test rather than pass by luck.
TEST_F(SubjectMemoryChecks, WaitingForTheMapLockGivesUpThePartition) {
  area(0x10000, 0x1000, true, false, false);
  BaseThreadContext holder;
  holder.threadId = 1;
  ASSERT_TRUE(tryAcquireStaticLock(&memoryMapLock, &holder));
  int partitionStandIn = 0;
  context->currentPartition = reinterpret_cast<Partition*>(&partitionStandIn);
  context->restartRequested = 0;
  std::thread releaser([&] {
    while (__atomic_load_n(&context->restartRequested, __ATOMIC_ACQUIRE) == 0) sched_yield();
    releaseStaticLock(&memoryMapLock, &holder);
  });
  EXPECT_TRUE(isSubjectRangeAccessible(context, 0x10000, true, false));
  releaser.join();
  EXPECT_EQ(context->currentPartition, nullptr);
  EXPECT_EQ(context->restartRequested, 1);
  EXPECT_EQ(memoryMapLock, 0u);
}

// Three pages of real memory at a low address: the first two readable for the subject,
// the third not; each byte holds a pattern of its offset.
class MountData : public SubjectMemoryChecks {
 protected:
  static constexpr std::uint32_t BASE = 0x30000000;
  void SetUp() override {
    SubjectMemoryChecks::SetUp();
    savedIDsInUse = addressSpaceIDsInUse;
    addressSpaceIDsInUse = false;
    fill(BASE, 0);
    area(BASE, 0x2000, true, false, false);
    area(BASE + 0x2000, 0x1000, false, false, false);
  }
  // The page maps are reset because a test may have filled in entries, which would otherwise
  // redirect reads in later tests.
  void TearDown() override {
    for (std::uint64_t at : mapped) munmap(reinterpret_cast<void*>(at), 0x3000);
    resetPageMapsForTesting();
    addressSpaceIDsInUse = savedIDsInUse;
    SubjectMemoryChecks::TearDown();
  }
  // MAP_FIXED_NOREPLACE makes mmap fail if something already lies at the address, instead of
  // silently replacing it. The address is recorded only after that check, so TearDown unmaps
  // nothing that this fixture did not map.
  void fill(std::uint64_t at, unsigned salt) {
    void* memory = mmap(reinterpret_cast<void*>(at), 0x3000, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    ASSERT_EQ(memory, reinterpret_cast<void*>(at));
    mapped.push_back(at);
    for (unsigned i = 0; i < 0x3000; ++i) static_cast<unsigned char*>(memory)[i] = pattern(i, salt);
  }
  // offset * 7 alone repeats every 256 bytes; the added offset >> 8 tells the blocks apart.
  // Offsets 0, 0x100 and 0x1000 give 0, 1 and 0x10, so a copy taken from the wrong page is
  // noticed. The salt distinguishes two mappings of the same offsets.
  static unsigned char pattern(unsigned offset, unsigned salt) {
    return static_cast<unsigned char>(offset * 7 + (offset >> 8) + salt);
  }
  // Copies and checks: the first `expected` bytes follow the pattern from address, the rest
  // of the host page is zero.
  void expectCopy(std::uint32_t address, std::size_t expected, unsigned salt = 0) {
    int errorNumber = 0;
    // Starts as true so that a successful copy has to clear it.
    bool error = true;
    char* buffer = copyMountDataFromSubject(context, &errorNumber, &error, 0, address);
    ASSERT_NE(buffer, nullptr);
    EXPECT_FALSE(error);
    const std::size_t size = HostPage::size();
    for (std::size_t i = 0; i < size; ++i) {
      const unsigned char want = i < expected ? pattern(address - BASE + i, salt) : 0;
      if (static_cast<unsigned char>(buffer[i]) != want) {
        ADD_FAILURE() << "byte " << i << " is " << int(static_cast<unsigned char>(buffer[i])) << ", not " << int(want);
        break;
      }
    }
    // The returned buffer belongs to the caller and is released with delete[].
    delete[] buffer;
  }

  bool savedIDsInUse = false;
  std::vector<std::uint64_t> mapped;
};

// A null result has two meanings, and the error flag separates them: address 0 means no data was
// given, not a fault.
TEST_F(MountData, AddressZeroGivesNothingAndNoError) {
  int errorNumber = 0;
  bool error = true;
  EXPECT_EQ(copyMountDataFromSubject(context, &errorNumber, &error, 0, 0), nullptr);
  EXPECT_FALSE(error);
  EXPECT_EQ(errorNumber, 0);
}

// The first address is backed by real host memory, so only the missing read right of its area can
// refuse it; the second lies in no area.
TEST_F(MountData, AnUnreadablePageIsAFault) {
  int errorNumber = 0;
  bool error = false;
  EXPECT_EQ(copyMountDataFromSubject(context, &errorNumber, &error, 0, BASE + 0x2010), nullptr);
  EXPECT_TRUE(error);
  EXPECT_EQ(errorNumber, EFAULT);
  EXPECT_EQ(copyMountDataFromSubject(context, &errorNumber, &error, 0, 0x50000000), nullptr);
  EXPECT_TRUE(error);
}

// The copy from BASE + 0x800 continues into the second page. The last two start 100 bytes and 1
// byte before the unreadable page, so they stop there without an error and the rest of the buffer
// is zero.
TEST_F(MountData, CopiesAtMostAPageAndNothingFromAnUnreadableOne) {
  expectCopy(BASE, 4096);
  expectCopy(BASE + 0x800, 4096);
  expectCopy(BASE + 0x2000 - 100, 100);
  expectCopy(BASE + 0x1FFF, 1);
}

// The same offsets exist twice, with salt 0 at BASE and salt 0x55 in the view, so reading at the
// subject address itself would give the wrong bytes. Both pages need an entry because 4096 bytes
// from BASE + 3 reach 3 bytes into the second.
TEST_F(MountData, ReadsEachPageWhereItsAddressSpaceHoldsIt) {
  addressSpaceIDsInUse = true;
  const std::uint64_t view = SoftwareMultiRangePosixMemoryMapper::viewAddress(BASE, 1);
  fill(view, 0x55);
  ensurePageMaps();
  subjectPageMap[BASE >> 12] = mappedPageEntry(1, true, false, false, false);
  subjectPageMap[(BASE + 0x1000) >> 12] = mappedPageEntry(1, true, false, false, false);
  expectCopy(BASE + 3, 4096, 0x55);
  expectCopy(BASE, 4096, 0x55);
}

// An error above ERRNO_PASS_THROUGH carries its errno as the difference, so ENFILE comes back
// unchanged. Numbers without a meaning end the process with code 1, which EXPECT_EXIT observes in
// a child.
TEST(MemoryMapErrno, ComesFromTheTableOrThePassedThroughErrno) {
  struct Case {
    MemoryMapError error;
    int errorNumber;
  } cases[] = {
      {0, 0},      {1, EBADF},  {2, EINVAL},  {5, ENOMEM}, {6, ENODEV},
      {8, EACCES}, {9, EAGAIN}, {10, EFAULT}, {11, EPERM}, {ERRNO_PASS_THROUGH + ENFILE, ENFILE},
  };
  for (const Case& c : cases) EXPECT_EQ(convertMemoryMapErrorToErrno(c.error), c.errorNumber) << c.error;
  for (MemoryMapError undefined : {3u, 4u, 7u, 12u}) {
    EXPECT_EXIT(convertMemoryMapErrorToErrno(undefined), ::testing::ExitedWithCode(1),
                "convertMemoryMapErrorToErrno: Undefined error")
        << undefined;
  }
}

class CredentialChange : public clienttest::ClientTest {};

// Kept outside the test because the lambda that counts captures nothing; the test zeroes it before
// use.
int sharedCachesDisallowed = 0;

TEST_F(CredentialChange, TheDaemonIsAskedOnceToIgnoreTheProcess) {
  bindStub();
  makeChannel();
  sharedCachesDisallowed = 0;
  daemonClientLinks.disallowSharedCaches = [] { ++sharedCachesDisallowed; };
  daemonClientLinks.sbcCacheMethod = [] { return static_cast<std::int32_t>(3); };
  daemonClientLinks.replyTimeoutMs = [] { return static_cast<std::int32_t>(100); };
  sbcIgnoreClientOnCredentialChange(context);
  clienttest::Datagram request = stubReceive();
  ASSERT_TRUE(request.received);
  EXPECT_EQ(request.header.type, QSMSG_SBC_IGNORE_THIS_CLIENT);
  // A second receive that finds nothing shows that the request was sent just once.
  EXPECT_FALSE(stubReceive(300).received);
  EXPECT_EQ(sharedCachesDisallowed, 1);

  // A thread without a daemon channel changes nothing.
  ThreadContext alone;
  alone.serverChannel = nullptr;
  sbcIgnoreClientOnCredentialChange(&alone);
  EXPECT_FALSE(stubReceive(300).received);
  EXPECT_EQ(sharedCachesDisallowed, 1);
}

}  // namespace
