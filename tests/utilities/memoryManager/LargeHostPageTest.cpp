// The software mapper over 64 KiB host pages, through a recording host layer: sixteen
// subject pages share a host page, so sub-page words, partial target pages and the
// placement decisions come into play.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "RecordingCodeManager.h"
#include "RecordingHostMemory.h"
#include "subjectMachineStateManager/common/BaseThreadContext.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/RedirectingSharedMemoryMapper.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

namespace largeHostPageTest {

namespace {

using Mapper = SoftwareMultiRangePosixMemoryMapper;
using Call = RecordingHostMemory::Call;

// BASE is a multiple of HOST_PAGE, so subject page k counted from BASE is also sub-page k of the
// first host page, and offsets below 0x10000 all stay within that one host page.
constexpr std::uint64_t BASE = 0x10000000;
constexpr std::uint64_t HOST_PAGE = 0x10000;

// In the entries expected below, 0x8022 is a read-write page of view 0, 0x8026 a read-only one,
// 0x8027 a read-only one shown through a window, and 0x7f2e a page that was mapped and then
// released.
std::uint16_t subjectEntryAt(std::uint64_t address) { return subjectPageMap[address >> 12]; }
// One host entry covers sixteen subject pages: BASE and BASE + 0xF000 give the same host entry but
// two different subject entries. In this map 0x8027 and 0x8023 mark a page that shows a file or
// segment directly, read-only and read-write.
std::uint16_t hostEntryAt(std::uint64_t address) { return hostPageMap[address >> 16]; }

class LargeHostPages : public ::testing::Test {
 protected:
  // The host layer that was active is kept in previous so that TearDown can put it back. The code
  // manager pointer must be set before a test maps anything, since the mapper reports its changes
  // through it.
  void SetUp() override {
    previous = useHostMemoryForTesting(&host);
    RangeMemoryManager::resetForTesting();
    theCodeManager = &codeManager;
    context.threadId = static_cast<std::uint32_t>(gettid());
  }
  // The host layer and the code manager are members of the fixture, so the process-wide pointers
  // to them are withdrawn here, before the members are destroyed.
  void TearDown() override {
    delete theRedirectingMapper;
    theCodeManager = nullptr;
    useHostMemoryForTesting(previous);
    for (const std::string& path : files) unlink(path.c_str());
  }
  // A file of the size given, starting with the ELF magic number or not; open for reading.
  int file(std::size_t size, bool elf, int flags = O_RDONLY) {
    // mkstemp writes the chosen name over the X characters, so the path has to be a writable
    // array. The descriptor it gives is closed again and the file reopened with the caller's
    // flags, because tests depend on the access rights of the descriptor they map. The caller
    // closes the result; the path is kept for TearDown to unlink.
    char path[] = "/tmp/largePageXXXXXX";
    int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    std::vector<unsigned char> bytes(size, 0x5a);
    if (elf) bytes[0] = 0x7f, bytes[1] = 'E', bytes[2] = 'L', bytes[3] = 'F';
    EXPECT_EQ(write(fd, bytes.data(), size), static_cast<ssize_t>(size));
    close(fd);
    files.push_back(path);
    return open(path, flags);
  }
  std::uint64_t commit(std::uint64_t start, std::uint64_t length, bool write = true, bool shared = false) {
    // Starting from 99 shows that success is written as 0 and not just left alone; the same holds
    // for the other calls that start with 99.
    MemoryMapError error = 99;
    std::uint64_t result = Mapper::commitMapping(&context, start, length, {true, write, false, true, shared}, error, 0);
    EXPECT_EQ(error, 0u);
    return result;
  }
  void release(std::uint64_t start, std::uint64_t length) {
    MemoryMapError error = 99;
    Mapper::releaseSubjectRange(&context, start, length, error);
    EXPECT_EQ(error, 0u);
  }
  // Unlike commit, this leaves the check of the error to the caller, who also keeps ownership of
  // the descriptor.
  std::uint64_t mapFile(int fd, std::uint64_t start, std::uint64_t length, std::uint64_t offset, bool write,
                        bool shared, MemoryMapError& error) {
    return Mapper::mapMemoryFromFile(&context, start, length, true, write, false, true, shared, fd, offset, false,
                                     error, 0, nullptr);
  }

  // How the tests read a recorded call depends on its name. For mmap, argument is the protection,
  // words[0] the flags and words[2] the file offset. For mremap, argument is the new address and
  // words hold the new length and the flags. For subpage, words are the protection words, one for
  // each host page.
  RecordingHostMemory host{16};
  HostMemory* previous = nullptr;
  RecordingCodeManager codeManager;
  BaseThreadContext context;
  std::vector<std::string> files;
};

// A protection word has two bits for each subject page, with sub-page 0 in the highest bits: 00
// leaves the page open, 01 stops stores and 11 stops every access. In the first case, 01 for page
// 0 gives 0x40000000 and 11 for page 15 gives 3. In the second, page 1 is write-only and stays 00,
// since the bits cannot forbid loads alone, while pages 2, 3 and 4 are 11, which gives 0x0FC00000.
TEST_F(LargeHostPages, SubPageWordsFollowTheEntries) {
  const std::uint16_t readWrite = mappedPageEntry(0, true, true, false, false);
  struct Case {
    const char* what;
    std::vector<std::pair<unsigned, std::uint16_t>> pages;  // sub-page, entry; others read-write
    std::uint32_t word;
  } cases[] = {
      {"read-only first, redirected last",
       {{0, mappedPageEntry(0, true, false, false, false)}, {15, mappedPageEntry(0, true, true, true, true)}},
       0x40000003},
      {"write-only, no access, redirected read-only, unmapped",
       {{1, mappedPageEntry(0, false, true, false, false)},
        {2, mappedPageEntry(0, false, false, false, false)},
        {3, mappedPageEntry(0, true, false, false, true)},
        {4, INITIAL_PAGE_MAP_ENTRY}},
       0x0FC00000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // All sixteen entries are written again for each case, so that no page keeps an entry from the
    // case before.
    for (unsigned k = 0; k < 16; ++k) subjectPageMap[(BASE >> 12) + k] = readWrite;
    for (const auto& page : c.pages) subjectPageMap[(BASE >> 12) + page.first] = page.second;
    // The host page has to be marked as mapped by hand, because no commit has been made here that
    // would have placed it.
    hostPageMap[BASE >> 16] = 0x8022;
    host.calls.clear();
    // Only sub-page 3 is asked for, yet the recorded call spans the whole host page: a word can
    // only be set complete, so the rights of the other fifteen pages are worked out again from
    // their entries.
    Mapper::subPageProtect({BASE + 0x3000, 0x1000}, 0);
    std::vector<Call> set = host.named("subpage");
    ASSERT_EQ(set.size(), 1u);
    EXPECT_EQ(set[0].address, BASE);
    EXPECT_EQ(set[0].length, HOST_PAGE);
    ASSERT_EQ(set[0].words.size(), 1u);
    EXPECT_EQ(set[0].words[0], c.word);
  }
  // For a new protection of part of the page, the others keep what their entries give.
  host.calls.clear();
  // The entries of the second case are still in place. Pages 1 and 2 take the read-only right
  // passed in, 01 each, although page 2's entry says no access; pages 3 and 4 keep 11 from their
  // entries. The pairs 00 01 01 11 11 make 0x17C00000.
  Mapper::subPageProtect({BASE + 0x1000, 0x2000}, true, false, false, false, true);
  ASSERT_EQ(host.named("subpage").size(), 1u);
  EXPECT_EQ(host.named("subpage")[0].words[0], 0x17C00000u);
}

TEST_F(LargeHostPages, MovedPagesGetTheirSubPageRightsAtTheNewPlace) {
  MemoryMapError error = 0;
  ASSERT_EQ(Mapper::ensureHostPages({BASE, 2 * HOST_PAGE}, 1, error), 1u);
  // Placing host pages leaves the subject entries alone, so one read-only page of view 1 is
  // entered by hand; the other 31 pages stay unmapped.
  subjectPageMap[BASE >> 12] = mappedPageEntry(1, true, false, false, false);
  host.calls.clear();
  // Sub-page rights belong to an address and do not travel with mremap, so they have to be set
  // again after the move. Both host pages move in a single call.
  Mapper::promoteRegionToThreadID(BASE, 2 * HOST_PAGE, 0);
  ASSERT_EQ(host.calls.size(), 2u);
  EXPECT_EQ(host.calls[0].name, "mremap");
  EXPECT_EQ(host.calls[0].address, Mapper::viewAddress(BASE, 1));
  EXPECT_EQ(host.calls[0].argument, static_cast<long>(BASE));
  EXPECT_EQ(host.calls[1].name, "subpage");
  EXPECT_EQ(host.calls[1].address, BASE);
  // The first word is 01 for the read-only page followed by fifteen pairs of 11 for unmapped
  // pages, 0x7FFFFFFF; the second host page holds no mapped subject page and is closed entirely.
  EXPECT_EQ(host.calls[1].words, (std::vector<std::uint32_t>{0x7FFFFFFF, 0xFFFFFFFF}));
  EXPECT_EQ(hostEntryAt(BASE + HOST_PAGE), 0x8022);
  EXPECT_EQ(subjectEntryAt(BASE), 0x8026);
}

// A host page can be unmapped only once none of its sixteen subject pages is in use. After the
// first release, the page at BASE + 0x1000 still needs it, so no munmap may happen and the host
// entry stays.
TEST_F(LargeHostPages, TargetPagesGoWithTheirLastSubjectPage) {
  commit(BASE, 0x2000);
  EXPECT_EQ(hostEntryAt(BASE), 0x8022);
  release(BASE, 0x1000);
  EXPECT_TRUE(host.named("munmap").empty());
  EXPECT_EQ(hostEntryAt(BASE), 0x8022);
  release(BASE + 0x1000, 0x1000);
  std::vector<Call> unmapped = host.named("munmap");
  ASSERT_EQ(unmapped.size(), 1u);
  EXPECT_EQ(unmapped[0].address, BASE);
  EXPECT_EQ(unmapped[0].length, HOST_PAGE);
  EXPECT_EQ(hostEntryAt(BASE), 0x7f2e);
}

// The released range runs from offset 0x1000 to 0x31000. It touches four host pages but covers
// only the second and third completely, so the unmap starts at BASE + 0x10000 and is 0x20000 long.
TEST_F(LargeHostPages, AReleasedRangeGoesToTheHostAsOneUnmapPerRunOfWholePages) {
  commit(BASE, 4 * HOST_PAGE);
  // The first and last host pages keep a subject page each; the two between go in one call.
  release(BASE + 0x1000, 3 * HOST_PAGE);
  std::vector<Call> unmapped = host.named("munmap");
  ASSERT_EQ(unmapped.size(), 1u);
  EXPECT_EQ(unmapped[0].address, BASE + HOST_PAGE);
  EXPECT_EQ(unmapped[0].length, 2 * HOST_PAGE);
  EXPECT_EQ(hostEntryAt(BASE), 0x8022);
  EXPECT_EQ(hostEntryAt(BASE + 2 * HOST_PAGE), 0x7f2e);
  EXPECT_EQ(hostEntryAt(BASE + 3 * HOST_PAGE), 0x8022);
}

TEST_F(LargeHostPages, ZeroMemoryClearsUsedPagesAndAdvisesWholeTargetPages) {
  hostPageMap[BASE >> 16] = 0x8022;
  // The entry of a released page still counts as used, so its contents must be cleared. The page
  // after it was never used and is left out, which is why 0x1000 bytes are cleared and not 0x2000.
  subjectPageMap[BASE >> 12] = RELEASED_PAGE_MAP_ENTRY;
  Mapper::zeroMemory({BASE, 0x2000});
  ASSERT_EQ(host.named("zero").size(), 1u);
  EXPECT_EQ(host.named("zero")[0].address, BASE);
  EXPECT_EQ(host.named("zero")[0].length, 0x1000u);
  EXPECT_TRUE(host.named("madvise").empty());

  host.calls.clear();
  // Whole host pages are not cleared by storing zeros but given up with MADV_DONTNEED, after which
  // private anonymous memory reads as zero. Three adjoining pages take one call.
  Mapper::zeroMemory({BASE + HOST_PAGE, 3 * HOST_PAGE});
  std::vector<Call> advised = host.named("madvise");
  ASSERT_EQ(advised.size(), 1u);
  EXPECT_EQ(advised[0].address, BASE + HOST_PAGE);
  EXPECT_EQ(advised[0].length, 0x30000u);
  EXPECT_EQ(advised[0].argument, MADV_DONTNEED);
  EXPECT_TRUE(host.named("zero").empty());

  // A failing advice is logged and the work goes on.
  host.failWith("madvise", EINVAL);
  host.calls.clear();
  subjectPageMap[(BASE + 0xF000) >> 12] = RELEASED_PAGE_MAP_ENTRY;
  subjectPageMap[(BASE + 0x20000) >> 12] = RELEASED_PAGE_MAP_ENTRY;
  // The range runs from offset 0xF000 to 0x21000: the last subject page of host page 0, the whole
  // of host page 1 and the first subject page of host page 2. That gives a clear, an advice and
  // another clear, and the third call shows that the failed advice did not stop the loop.
  Mapper::zeroMemory({BASE + 0xF000, 0x12000});
  ASSERT_EQ(host.calls.size(), 3u);
  EXPECT_EQ(host.calls[0].name, "zero");
  EXPECT_EQ(host.calls[1].name, "madvise");
  EXPECT_EQ(host.calls[2].name, "zero");
  EXPECT_EQ(host.calls[2].address, BASE + 0x20000);
}

// A direct mapping needs the address and the file offset both on a 64 KiB boundary, and no foreign
// subject page in the host pages it would replace. An ELF file is copied into anonymous memory
// instead, and what fits neither way is shown through a window.
TEST_F(LargeHostPages, FileMappingPlacement) {
  struct Case {
    const char* what;
    bool elf, shared, otherPageInLastTargetPage;
    std::uint64_t start, offset;
    const char* placed;  // "copied", "direct" or "window"
  } cases[] = {
      {"ELF file", true, false, false, BASE + 0x1000, 0x3000, "copied"},
      {"plain file at a target page with aligned offset", false, false, false, BASE, 0x10000, "direct"},
      {"plain file at a 4 KiB boundary", false, false, false, BASE + 0x1000, 0, "window"},
      {"plain file at offset 0x3000", false, false, false, BASE, 0x3000, "window"},
      {"shared file, last target page free", false, true, false, BASE, 0, "direct"},
      {"shared file, last target page holds another page", false, true, true, BASE, 0, "window"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    useHostMemoryForTesting(&host);
    // This page shares the host page at BASE with the three pages mapped next, so a direct
    // MAP_FIXED mapping there would wipe it out.
    if (c.otherPageInLastTargetPage) commit(BASE + 0xF000, 0x1000);
    host.calls.clear();
    codeManager.calls.clear();
    int fd = file(0x20000, c.elf);
    MemoryMapError error = 99;
    std::uint64_t result = mapFile(fd, c.start, 0x3000, c.offset, false, c.shared, error);
    close(fd);
    std::vector<Call> maps = host.named("mmap");
    const std::string placed = c.placed;
    if (placed == "window") {
      // The file is mapped in full from its host-page-aligned offset at a window; the
      // subject range shows it from the offset's place in that page.
      EXPECT_EQ(error, 0u);
      EXPECT_EQ(result, c.start);
      ASSERT_EQ(maps.size(), 1u);
      EXPECT_TRUE(RedirectingSharedMemoryMapper::isInRedirectWindow(maps[0].address));
      EXPECT_EQ(maps[0].length, HOST_PAGE);
      EXPECT_EQ(maps[0].words[0], static_cast<std::uint32_t>((c.shared ? MAP_SHARED : MAP_PRIVATE) | MAP_FIXED));
      EXPECT_EQ(maps[0].words[2], c.offset & ~(HOST_PAGE - 1));
      EXPECT_EQ(subjectEntryAt(c.start), 0x8027);
      const RedirectedMappingAccessWindow* window = theRedirectingMapper->findRedirectedMapping(c.start);
      ASSERT_NE(window, nullptr);
      // With offset 0x3000 the window maps the file from 0 and the subject range begins 0x3000
      // into it: the offset is split into its 64 KiB part and the rest.
      EXPECT_EQ(window->offset, c.offset & (HOST_PAGE - 1));
      EXPECT_EQ(window->mapping->fileOffset, c.offset & ~(HOST_PAGE - 1));
      EXPECT_EQ(window->mapping->windowStart, maps[0].address);
      continue;
    }
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(result, c.start);
    ASSERT_EQ(maps.size(), 1u);
    EXPECT_EQ(maps[0].address, BASE);
    EXPECT_EQ(maps[0].length, HOST_PAGE);
    EXPECT_EQ(subjectEntryAt(c.start), 0x8026);
    if (placed == "copied") {
      // The copied pages are anonymous and their host entry is read-write even though the subject
      // asked for read-only: the subject's right is kept in the subject entry alone. The file
      // contents arrive by pread from offset 0x3000.
      EXPECT_EQ(maps[0].words[0], static_cast<std::uint32_t>(MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS));
      EXPECT_EQ(hostEntryAt(c.start), 0x8022);
      ASSERT_EQ(host.named("pread").size(), 1u);
      EXPECT_EQ(host.named("pread")[0].address, c.start);
      EXPECT_EQ(host.named("pread")[0].argument, 0x3000);
    } else {
      EXPECT_EQ(maps[0].argument, PROT_READ);
      EXPECT_EQ(maps[0].words[0], static_cast<std::uint32_t>((c.shared ? MAP_SHARED : MAP_PRIVATE) | MAP_FIXED));
      EXPECT_EQ(maps[0].words[2], c.offset);
      EXPECT_EQ(hostEntryAt(c.start), 0x8027);
      EXPECT_TRUE(host.named("pread").empty());
    }
  }
}

TEST_F(LargeHostPages, ProtectingPartOfADirectPageKeepsItsOwnRights) {
  int fd = file(HOST_PAGE, false, O_RDWR);
  MemoryMapError error = 99;
  ASSERT_EQ(mapFile(fd, BASE, HOST_PAGE, 0, true, false, error), BASE);
  close(fd);
  EXPECT_EQ(hostEntryAt(BASE), 0x8023);
  host.calls.clear();
  MemoryProtectError protectError = 99;
  // The host page must stay writable as long as one of its subject pages is. So mprotect still
  // gets read and write, and the read-only right of page 1 is expressed by the word alone: 01 in
  // the second pair is 0x10000000.
  Mapper::protectMemory(&context, BASE + 0x1000, 0x1000, true, false, false, protectError, false);
  EXPECT_EQ(protectError, 0u);
  std::vector<Call> protects = host.named("mprotect");
  ASSERT_EQ(protects.size(), 1u);
  EXPECT_EQ(protects[0].argument, PROT_READ | PROT_WRITE);
  EXPECT_EQ(hostEntryAt(BASE), 0x8023);
  EXPECT_EQ(subjectEntryAt(BASE + 0x1000), 0x8026);
  EXPECT_EQ(subjectEntryAt(BASE), 0x8022);
  ASSERT_EQ(host.named("subpage").size(), 1u);
  EXPECT_EQ(host.named("subpage")[0].words[0], 0x10000000u);

  // The whole page read-only: its own rights follow and are recorded.
  Mapper::protectMemory(&context, BASE, HOST_PAGE, true, false, false, protectError, false);
  EXPECT_EQ(host.named("mprotect").back().argument, PROT_READ);
  EXPECT_EQ(hostEntryAt(BASE), 0x8027);
}

// An errno without an error number of its own is passed on as 0x10000 plus the errno, so ENFILE,
// 23, arrives as 0x10017. ENOMEM does have one and arrives as 5.
TEST_F(LargeHostPages, HostErrnosOutsideTheTablesReachTheCaller) {
  host.failWith("mmap", ENFILE);
  MemoryMapError error = 0;
  EXPECT_EQ(Mapper::commitMapping(&context, BASE, HOST_PAGE, {true, true, false, true, true}, error, 0), ~0ull);
  EXPECT_EQ(error, 0x10000u + ENFILE);
  error = 0;
  EXPECT_EQ(Mapper::ensureHostPages({BASE, HOST_PAGE}, 0, error), NO_ADDRESS_SPACE);
  EXPECT_EQ(error, 0x10000u + ENFILE);
  host.failWith("mmap", ENOMEM);
  EXPECT_EQ(Mapper::commitMapping(&context, BASE, 0x1000, {true, true, false, true, false}, error, 0), ~0ull);
  EXPECT_EQ(error, 5u);
  // A commit that failed must leave both maps untouched, or later calls would take the range for
  // mapped.
  EXPECT_EQ(subjectEntryAt(BASE), INITIAL_PAGE_MAP_ENTRY);
  EXPECT_EQ(hostEntryAt(BASE), INITIAL_PAGE_MAP_ENTRY);

  // This ends the injected failure, so that the commit below can succeed and there is something to
  // protect.
  host.failWith("", 0);
  commit(BASE, HOST_PAGE, true, true);
  host.failWith("mprotect", ENFILE);
  MemoryProtectError protectError = 0;
  Mapper::protectMemory(&context, BASE, HOST_PAGE, true, false, false, protectError, false);
  EXPECT_EQ(protectError, 0x10000u + ENFILE);
  // The subject entry changes only after the host has agreed, so the refused mprotect leaves the
  // page read-write.
  EXPECT_EQ(subjectEntryAt(BASE), 0x8022);

  host.failWith("shmat", ENFILE);
  SharedMemoryAttachError attachError = 0;
  Mapper::attachSharedMemory(&context, 1, BASE + 2 * HOST_PAGE, false, false, attachError, HOST_PAGE);
  EXPECT_EQ(attachError, 0x10000u + ENFILE);
  EXPECT_EQ(subjectEntryAt(BASE + 2 * HOST_PAGE), INITIAL_PAGE_MAP_ENTRY);
}

// These failures end the process, so each statement runs in a child made by EXPECT_EXIT, and the
// injected failure and the mapping do not reach the parent. The expected texts carry the errnos:
// 22 is EINVAL, and 9 is EBADF from asking for the status of descriptor -1.
TEST_F(LargeHostPages, HostFailuresAreReported) {
  EXPECT_EXIT(
      {
        host.failWith("subpage", EINVAL);
        commit(BASE, 0x1000);
      },
      ::testing::ExitedWithCode(1), "subpage_prot failed, res 22, address 0x10000000");
  EXPECT_EXIT(
      {
        std::uint32_t error = 0;
        RangeMemoryManager::mapMemoryFromFileInRange(
            &context,
            {BASE, 0x1000, {true, false, false, true, false}, -1, 0, false, 0, 0, HIGHEST_ADDRESS_32BIT, "gone", 0},
            error);
      },
      ::testing::ExitedWithCode(1), "Failed to stat mapped file 'gone' \\(fd -1, error 9\\)");
}

TEST_F(LargeHostPages, AttachReplacesWhatTheTargetRangeHeld) {
  commit(BASE, HOST_PAGE);
  host.calls.clear();
  SharedMemoryAttachError error = 99;
  EXPECT_EQ(Mapper::attachSharedMemory(&context, 7, BASE, false, true, error, HOST_PAGE), BASE);
  EXPECT_EQ(error, 0u);
  std::vector<Call> attached = host.named("shmat");
  ASSERT_EQ(attached.size(), 1u);
  // SHM_REMAP is needed because the range is already mapped; without it shmat refuses an occupied
  // address.
  EXPECT_EQ(attached[0].argument, SHM_RDONLY | SHM_REMAP);
  EXPECT_EQ(hostEntryAt(BASE), 0x8027);
  EXPECT_EQ(subjectEntryAt(BASE), 0x8026);
}

TEST_F(LargeHostPages, ComposedGrowthInPlaceZeroFillsOnlyTheGrowth) {
  commit(BASE, 0x3000);
  commit(BASE + 0x5000, 0x1000);
  release(BASE + 0x5000, 0x1000);  // held contents: must read zero once grown over
  host.calls.clear();
  codeManager.calls.clear();
  MemoryMapError error = 99;
  // The range grows from 3 to 35 pages and ends three pages into the third host page. The rest of
  // the first host page is already mapped, so only two new host pages are needed, hence one mmap
  // of 0x20000 bytes.
  EXPECT_EQ(Mapper::remapMemory(&context, BASE, 0x3000, 0x23000, BASE, error), BASE);
  EXPECT_EQ(error, 0u);
  std::vector<Call> zeroed = host.named("zero");
  ASSERT_EQ(zeroed.size(), 1u);
  // Of the pages grown over in the first host page, only the one at 0x5000 was ever used, so it
  // alone is cleared by hand. The second host page is covered whole and gets the advice instead.
  EXPECT_EQ(zeroed[0].address, BASE + 0x5000);
  std::vector<Call> advised = host.named("madvise");
  ASSERT_EQ(advised.size(), 1u);
  EXPECT_EQ(advised[0].address, BASE + HOST_PAGE);
  EXPECT_EQ(advised[0].length, HOST_PAGE);
  std::vector<Call> maps = host.named("mmap");
  ASSERT_EQ(maps.size(), 1u);
  EXPECT_EQ(maps[0].address, BASE + HOST_PAGE);
  EXPECT_EQ(maps[0].length, 2 * HOST_PAGE);
  EXPECT_TRUE(host.named("munmap").empty());
  for (std::uint64_t page = BASE; page < BASE + 0x23000; page += 0x1000) EXPECT_EQ(subjectEntryAt(page), 0x8022);
  EXPECT_EQ(subjectEntryAt(BASE + 0x23000), INITIAL_PAGE_MAP_ENTRY);
  // The code manager is told that the old range is gone and then that the whole new range is
  // mapped; the last addresses are inclusive.
  ASSERT_EQ(codeManager.calls.size(), 2u);
  EXPECT_EQ(codeManager.calls[0].kind, '-');
  EXPECT_EQ(codeManager.calls[0].last, BASE + 0x2FFF);
  EXPECT_EQ(codeManager.calls[1].kind, '+');
  EXPECT_EQ(codeManager.calls[1].last, BASE + 0x22FFF);
}

TEST_F(LargeHostPages, DirectRemaps) {
  int fd = file(2 * HOST_PAGE, false);
  MemoryMapError error = 99;
  ASSERT_EQ(mapFile(fd, BASE, HOST_PAGE, 0, false, false, error), BASE);
  close(fd);

  // Grown in place over a free target page: the host mapping grows without moving.
  host.calls.clear();
  EXPECT_EQ(Mapper::remapMemory(&context, BASE, HOST_PAGE, 2 * HOST_PAGE, BASE, error), BASE);
  EXPECT_EQ(error, 0u);
  std::vector<Call> moves = host.named("mremap");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].address, BASE);
  EXPECT_EQ(moves[0].length, HOST_PAGE);
  // Flags of 0 forbid the kernel to move the mapping, so it either grows where it is or fails.
  EXPECT_EQ(moves[0].words, (std::vector<std::uint32_t>{2 * HOST_PAGE, 0}));
  EXPECT_EQ(hostEntryAt(BASE + HOST_PAGE), 0x8027);

  // Moved: one mremap, the old target pages gone from the host map.
  host.calls.clear();
  const std::uint64_t to = BASE + 0x100000;
  EXPECT_EQ(Mapper::remapMemory(&context, BASE, 2 * HOST_PAGE, 2 * HOST_PAGE, to, error), to);
  EXPECT_EQ(error, 0u);
  moves = host.named("mremap");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].argument, static_cast<long>(to));
  EXPECT_EQ(moves[0].words[1], static_cast<std::uint32_t>(MREMAP_MAYMOVE | MREMAP_FIXED));
  EXPECT_TRUE(host.named("munmap").empty());
  EXPECT_EQ(hostEntryAt(BASE), 0x7f2e);
  EXPECT_EQ(hostEntryAt(to + HOST_PAGE), 0x8027);
  // The subject entries of the old place are marked released too, so the address range can be
  // given out again.
  EXPECT_EQ(subjectEntryAt(BASE), 0x7f2e);
  EXPECT_EQ(subjectEntryAt(to + 0x1f000), 0x8026);

  // Growing into a target page that holds another mapping's page goes through a window,
  // whose new tail shows the file at the offset the area gives; the other page stays.
  RangeMemoryManager::recordMappingInRange(static_cast<address_t>(to), 2 * HOST_PAGE, true, false, false,
                                           MEMORY_MAP_ORDINARY, false, nullptr, 0, 0, fd, 0);
  // The new length needs the subject page at to + 0x20000, and the page at to + 0x28000 lies in
  // the same host page. Growing the direct mapping would cover that page, so the mapping moves to
  // the window area.
  const std::uint64_t other = to + 2 * HOST_PAGE + 0x8000;
  commit(other, 0x1000);
  const std::uint16_t otherEntry = subjectEntryAt(other);
  host.calls.clear();
  EXPECT_EQ(Mapper::remapMemory(&context, to, 2 * HOST_PAGE, 2 * HOST_PAGE + 0x1000, to, error), to);
  EXPECT_EQ(error, 0u);
  const RedirectedMappingAccessWindow* grown = theRedirectingMapper->findRedirectedMapping(to);
  ASSERT_NE(grown, nullptr);
  moves = host.named("mremap");
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves[0].address, to);
  EXPECT_EQ(moves[0].argument, static_cast<long>(RedirectingSharedMemoryMapper::REDIRECT_WINDOW_START));
  const RedirectedMappingAccessWindow* tail = theRedirectingMapper->findRedirectedMapping(to + 2 * HOST_PAGE);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(tail->mapping, grown->mapping);
  // Dividing the tail's offset by 64 KiB gives its host page within the window. That page must
  // show the file from 0x20000, just behind the two host pages mapped before.
  EXPECT_EQ(tail->mapping->shownFileOffset(tail->offset >> 16), 2 * HOST_PAGE);
  EXPECT_EQ(theRedirectingMapper->findRedirectedMapping(other), nullptr);
  EXPECT_EQ(subjectEntryAt(other), otherEntry);
  EXPECT_NE(subjectEntryAt(to) & PAGE_REDIRECTED, 0);
  EXPECT_NE(subjectEntryAt(to + 2 * HOST_PAGE) & PAGE_REDIRECTED, 0);
}

}  // namespace

}  // namespace largeHostPageTest
