// Windows of redirected subject memory over 64 KiB host pages, through the recording host
// layer: where windows go, which subject ranges show which window bytes, when windows are
// dropped, and how file pages are shown out of order, moved and grown.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "RecordingHostMemory.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/RedirectingSharedMemoryMapper.h"

namespace {

using Redirecting = RedirectingSharedMemoryMapper;
using Call = RecordingHostMemory::Call;

// One host page, which must agree with the shift of 16 given to the recording host below.
constexpr std::uint64_t UNIT = 0x10000;
constexpr std::uint64_t WINDOWS = Redirecting::REDIRECT_WINDOW_START;
// The two bases lie 0x10000000 apart, so ranges of a few units at one do not reach the other.
constexpr std::uint64_t S = 0x20000000;  // subject ranges
constexpr std::uint64_t T = 0x30000000;

class RedirectingMapper : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = useHostMemoryForTesting(&host);
    RangeMemoryManager::resetForTesting();
  }
  void TearDown() override {
    // The mapper goes while the recorder is still installed, so a host call made during its
    // destruction would reach the recorder and not the restored layer.
    delete theRedirectingMapper;
    useHostMemoryForTesting(previous);
  }
  Redirecting& mapper() { return *theRedirectingMapper; }
  // Null both when no mapper exists yet and when no access window covers the address, so tests can
  // ask before anything is mapped.
  RedirectedMappingAccessWindow* at(std::uint64_t address) {
    return theRedirectingMapper == nullptr ? nullptr : mapper().findRedirectedMapping(address);
  }
  // A private file range at a window (no descriptor kept); the window start.
  std::uint64_t mapFile(std::uint64_t start, std::uint64_t length, std::uint64_t offset) {
    // Starts at a value that is not success, so the check for 0 below proves that the call wrote
    // the result.
    MemoryMapError error = 99;
    // Descriptor 3 need not be open: the recorder only notes it. Tests that need a descriptor the
    // window can duplicate open a real file instead.
    const std::uint64_t window = Redirecting::mapFileRedirected(start, length, true, true, false, false, 3, offset, error);
    EXPECT_EQ(error, 0u);
    return window;
  }
  // One count for each window page, in subject bytes shown from that page. Two ranges over the
  // same bytes count twice, so a count can exceed the page size.
  std::vector<std::uint32_t> counts(const AbstractRedirectedMapping* mapping) {
    return std::vector<std::uint32_t>(mapping->useCounts, mapping->useCounts + mapping->pageCount());
  }

  RecordingHostMemory host{16};
  HostMemory* previous = nullptr;
};

// A window begins at the host page holding the file offset, and the access offset is what remains.
// For offset 0x1f000 and length 0x2000 the window starts at file offset 0x10000, the access offset
// is 0xf000, and the end at 0x21000 needs a second page, hence two units.
TEST_F(RedirectingMapper, FileRangesAreShownFromTheirHostPage) {
  struct Case {
    std::uint64_t offset, length, windowSize, accessOffset;
  } cases[] = {
      {0x3000, 0x1000, UNIT, 0x3000},
      {0x1f000, 0x2000, 2 * UNIT, 0xf000},
      {0x20000, UNIT, UNIT, 0},
  };
  for (const Case& c : cases) {
    host.calls.clear();
    const std::uint64_t window = mapFile(S, c.length, c.offset);
    ASSERT_EQ(host.named("mmap").size(), 1u);
    const Call map = host.named("mmap")[0];
    EXPECT_EQ(map.address, window);
    EXPECT_EQ(map.length, c.windowSize);
    EXPECT_EQ(map.argument, PROT_READ | PROT_WRITE);
    EXPECT_EQ(map.words[0], static_cast<std::uint32_t>(MAP_PRIVATE | MAP_FIXED));
    EXPECT_EQ(map.words[2], c.offset & ~(UNIT - 1));
    ASSERT_NE(at(S), nullptr);
    EXPECT_EQ(at(S)->offset, c.accessOffset);
    EXPECT_EQ(Redirecting::redirectedAddress(at(S), S + 0x10), window + c.accessOffset + 0x10);
    // Drops the window, so that S is free again for the next case.
    Redirecting::unmapSubjectRange(S, c.length);
    EXPECT_EQ(host.named("munmap").size(), 1u);
  }
}

// Windows are not shared between separate requests, even for equal file pages. Room is handed out
// from the bottom of the area, so the second window follows directly after the first.
TEST_F(RedirectingMapper, TwoRequestsForTheSameFilePagesGetTwoWindows) {
  const std::uint64_t first = mapFile(S, UNIT, 0);
  const std::uint64_t second = mapFile(T, UNIT, 0);
  EXPECT_EQ(first, WINDOWS);
  EXPECT_EQ(second, WINDOWS + UNIT);
  ASSERT_EQ(host.named("mmap").size(), 2u);
  EXPECT_NE(at(S)->mapping, at(T)->mapping);
  EXPECT_EQ(at(S)->mapping->referenceCount, 1u);
}

TEST_F(RedirectingMapper, AWindowGoesOnlyWithItsLastSubjectByte) {
  const std::uint64_t window = mapFile(S, 3 * UNIT, 0);
  // Kept so that the checks below can tell that the same mapping survives the cut, not a new one
  // for each side.
  AbstractRedirectedMapping* mapping = at(S)->mapping;

  // The middle cut out: the two sides show the same window, either side of the hole.
  Redirecting::unmapSubjectRange(S + UNIT, UNIT);
  ASSERT_NE(at(S), nullptr);
  ASSERT_NE(at(S + 2 * UNIT), nullptr);
  EXPECT_EQ(at(S + UNIT), nullptr);
  EXPECT_EQ(at(S + 2 * UNIT)->mapping, mapping);
  EXPECT_EQ(Redirecting::redirectedAddress(at(S + 2 * UNIT), S + 2 * UNIT + 8), window + 2 * UNIT + 8);
  // References count access windows: the cut turned one into two.
  EXPECT_EQ(mapping->referenceCount, 2u);

  // Half by half: the window is unmapped with the second half only.
  Redirecting::unmapSubjectRange(S, UNIT);
  EXPECT_TRUE(host.named("munmap").empty());
  Redirecting::unmapSubjectRange(S + 2 * UNIT, UNIT);
  ASSERT_EQ(host.named("munmap").size(), 1u);
  EXPECT_EQ(host.named("munmap")[0].address, window);
  // The whole window goes in one call, including the middle unit that no subject range has shown
  // since the cut.
  EXPECT_EQ(host.named("munmap")[0].length, 3 * UNIT);
  EXPECT_EQ(mapFile(T, UNIT, 0), WINDOWS);  // its room is free again
}

// Each case starts from three full pages. The second range shows 0x18000 bytes from window offset
// 0x8000, that is 0x8000 to 0x20000, so it adds 0x8000 to page 0 and 0x10000 to page 1. Removing
// its first 0x10000 bytes takes 0x8000 from each of these pages again, which leaves 0x10000,
// 0x18000 and 0x10000.
TEST_F(RedirectingMapper, UseCountsFollowAddsCutsAndRemovals) {
  struct Case {
    const char* what;
    std::uint64_t unmapStart, unmapLength;  // 0: none
    bool addSecond;
    std::vector<std::uint32_t> expected;
  } cases[] = {
      {"mapped", 0, 0, false, {0x10000, 0x10000, 0x10000}},
      {"another range over the same bytes", 0, 0, true, {0x18000, 0x20000, 0x10000}},
      {"inside one page", S + 0x4000, 0x4000, false, {0xc000, 0x10000, 0x10000}},
      {"the front", S, 0x18000, false, {0, 0x8000, 0x10000}},
      {"the tail", S + 0x28000, 0x8000, false, {0x10000, 0x10000, 0x8000}},
      {"the front of the second range", T, 0x10000, true, {0x10000, 0x18000, 0x10000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryMapError error = 99;
    Redirecting::mapAnonymousRedirected(S, 3 * UNIT, true, true, false, error);
    AbstractRedirectedMapping* mapping = at(S)->mapping;
    if (c.addSecond) Redirecting::addAccessWindow(mapping, T, 0x18000, 0x8000);
    if (c.unmapLength != 0) Redirecting::unmapSubjectRange(c.unmapStart, c.unmapLength);
    EXPECT_EQ(counts(mapping), c.expected);
    host.calls.clear();
    // Both ranges may already be partly or wholly gone, or T may never have been mapped; unmapping
    // has to accept such holes. A wrong count of references would show here as no munmap or more
    // than one.
    Redirecting::unmapSubjectRange(S, 3 * UNIT);
    Redirecting::unmapSubjectRange(T, 0x18000);
    EXPECT_EQ(host.named("munmap").size(), 1u);  // removed last: the window goes
  }
}

TEST_F(RedirectingMapper, AFullRedirectAreaAndHostFailuresLeaveNoWindow) {
  // Host failures: the errno's code, and the room stays free.
  host.failWith("mmap", EACCES);
  MemoryMapError error = 99;
  EXPECT_EQ(Redirecting::mapFileRedirected(S, UNIT, true, false, false, false, 3, 0, error), ~0ull);
  // Errors come back as subject-side codes, not as host errno values: EACCES turns into 8 for a
  // mapping, and EINVAL into 3 for an attach.
  EXPECT_EQ(error, 8u);
  host.failWith("shmat", EINVAL);
  SharedMemoryAttachError attachError = 99;
  EXPECT_EQ(Redirecting::attachSharedMemoryRedirected(7, S, UNIT, false, attachError), ~0ull);
  EXPECT_EQ(attachError, 3u);
  EXPECT_EQ(at(S), nullptr);
  host.failWith("", 0);

  // The whole area in one window: nothing more fits.
  Redirecting::mapAnonymousRedirected(S, Redirecting::REDIRECT_WINDOW_END - WINDOWS, true, true, false, error);
  EXPECT_EQ(error, 0u);
  // A window as large as the area fits at its very start, which proves that the failed requests
  // above kept no room.
  EXPECT_EQ(host.named("mmap").back().address, WINDOWS);
  host.calls.clear();
  EXPECT_EQ(Redirecting::mapFileRedirected(T, UNIT, true, false, false, true, 3, 0, error), ~0ull);
  EXPECT_EQ(error, 5u);
  EXPECT_EQ(Redirecting::mapAnonymousRedirected(T, UNIT, true, false, false, error), ~0ull);
  EXPECT_EQ(error, 5u);
  EXPECT_EQ(Redirecting::attachSharedMemoryRedirected(7, T, UNIT, true, attachError), ~0ull);
  EXPECT_EQ(attachError, 2u);
  EXPECT_EQ(Redirecting::redirectFromSubjectSpace(T, UNIT, 0, true, true, false), nullptr);
  // A full area is noticed before the host is asked, so there is nothing to undo.
  EXPECT_TRUE(host.calls.empty());
  EXPECT_EQ(mapper().accessWindows.head, mapper().accessWindows.tail);  // the one window only
}

// An attached segment has to be released with shmdt at its window start, which takes no length; a
// munmap would be the wrong call. The 0x1000 bytes asked for still take a full host page of
// window.
TEST_F(RedirectingMapper, AttachedSegmentsAreDetachedWhenDropped) {
  SharedMemoryAttachError error = 99;
  const std::uint64_t window = Redirecting::attachSharedMemoryRedirected(7, S, 0x1000, true, error);
  EXPECT_EQ(error, 0u);
  ASSERT_EQ(host.named("shmat").size(), 1u);
  EXPECT_EQ(host.named("shmat")[0].argument, SHM_RDONLY);
  EXPECT_EQ(host.named("shmat")[0].words[0], 7u);
  EXPECT_EQ(at(S)->mapping->size, UNIT);
  EXPECT_FALSE(at(S)->mapping->write);
  Redirecting::unmapSubjectRange(S, 0x1000);
  ASSERT_EQ(host.named("shmdt").size(), 1u);
  EXPECT_EQ(host.named("shmdt")[0].address, window);
  EXPECT_TRUE(host.named("munmap").empty());
}

// The new rights are the union of what the window has and what is asked. Asking read and execute
// of a read-write window gives all three, and asking only read of it changes nothing and makes no
// host call.
TEST_F(RedirectingMapper, ProtectionOnlyAddsRights) {
  struct Case {
    bool write;                      // the window's
    bool read, askWrite, execute;    // asked for
    int expectedProt;                // -1: no mprotect
  } cases[] = {
      {true, true, false, false, -1},
      {false, true, true, false, PROT_READ | PROT_WRITE},
      {true, true, false, true, PROT_READ | PROT_WRITE | PROT_EXEC},
  };
  for (const Case& c : cases) {
    MemoryMapError error = 99;
    Redirecting::mapAnonymousRedirected(S, UNIT, true, c.write, false, error);
    host.calls.clear();
    EXPECT_EQ(Redirecting::protectRedirected(S, 0x1000, c.read, c.askWrite, c.execute), 0);
    const std::vector<Call> protects = host.named("mprotect");
    if (c.expectedProt < 0) {
      EXPECT_TRUE(protects.empty());
      EXPECT_TRUE(at(S)->mapping->write);
    } else {
      ASSERT_EQ(protects.size(), 1u);
      EXPECT_EQ(protects[0].argument, c.expectedProt);
      // Only 0x1000 bytes were asked for, but the rights belong to the window, so all of it is
      // changed.
      EXPECT_EQ(protects[0].length, UNIT);
    }
    Redirecting::unmapSubjectRange(S, UNIT);
  }
  MemoryMapError error = 99;
  Redirecting::mapAnonymousRedirected(S, UNIT, true, false, false, error);
  host.failWith("mprotect", ENOMEM);
  EXPECT_EQ(Redirecting::protectRedirected(S, UNIT, true, true, false), -1);
  // After a failed mprotect the recorded rights stay as they were, so they still match what the
  // host grants.
  EXPECT_FALSE(at(S)->mapping->write);
}

// Notes each piece and passes the mapped flag back as its result, so the test sees the window
// addresses that the walk hands out.
bool recordPiece(BaseThreadContext*, unsigned long address, unsigned long length, void* argument, int*, bool mapped) {
  static_cast<std::vector<std::pair<unsigned long, unsigned long>>*>(argument)->push_back({address, length});
  return mapped;
}

// The hint range is split at the border between the two access windows and translated piece by
// piece. It starts 0x1000 into the first range and is 0x1e000 long, so 0xf000 bytes fall in each.
// The second piece starts at 0x8000 in its window because its file offset is not on a host page
// border.
TEST_F(RedirectingMapper, HintsReachTheWindowsOfARange) {
  const std::uint64_t first = mapFile(S, UNIT, 0);
  const std::uint64_t second = mapFile(S + UNIT, UNIT, 0x8000);
  std::vector<std::pair<unsigned long, unsigned long>> pieces;
  int result = 0;
  EXPECT_TRUE(Redirecting::doMemoryHintOp(nullptr, S + 0x1000, 2 * UNIT - 0x2000, &recordPiece, &pieces, &result));
  ASSERT_EQ(pieces.size(), 2u);
  EXPECT_EQ(pieces[0], std::make_pair(static_cast<unsigned long>(first + 0x1000), static_cast<unsigned long>(0xf000)));
  EXPECT_EQ(pieces[1], std::make_pair(static_cast<unsigned long>(second + 0x8000), static_cast<unsigned long>(0xf000)));
  // The walk must leave the mapper's lock free, or the next operation would wait for it.
  EXPECT_EQ(mapper().lock, 0u);
  Redirecting::unmapSubjectRange(S + UNIT, 0x1000);
  // A hole in the range ends the process. The statement runs in a child process, so the pieces and
  // the mapper of this one stay unchanged.
  EXPECT_EXIT(Redirecting::doMemoryHintOp(nullptr, S, 2 * UNIT, &recordPiece, &pieces, &result),
              ::testing::ExitedWithCode(1), "unexpected missing redirecting subject window");
}

// The printed end is exclusive, start plus size, and print adds no line break, which is why the
// second entry follows directly after the first one's rights.
TEST_F(RedirectingMapper, KindsPrintTheirWindows) {
  RedirectedMapping file(WINDOWS, 2 * UNIT, 0, true, false, true);
  RedirectedIPCMapping segment(WINDOWS + 2 * UNIT, UNIT, 0, true, true, false);
  ::testing::internal::CaptureStdout();
  file.print();
  segment.print();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "mmap a000000000-a000020000 r-xshm  a000020000-a000030000 rw-");
}

// ---- file pages and remapping ----

TEST_F(RedirectingMapper, AFilePageAlreadyShownInUseIsReused) {
  const std::uint64_t window = mapFile(S, 16 * UNIT, 0);
  AbstractRedirectedMapping* mapping = at(S)->mapping;
  // After these two cuts only window page 5 still has a use count; the other fifteen are free.
  Redirecting::unmapSubjectRange(S, 5 * UNIT);
  Redirecting::unmapSubjectRange(S + 6 * UNIT, 10 * UNIT);
  ASSERT_NE(at(S + 5 * UNIT), nullptr);
  host.calls.clear();
  EXPECT_TRUE(Redirecting::remapFilePages(T, UNIT, 5 * UNIT, mapping, false));
  ASSERT_NE(at(T), nullptr);
  // Page 5 already shows file page 5, so T shares it instead of taking a free page, and its count
  // doubles to two units.
  EXPECT_EQ(at(T)->offset, 5 * UNIT);
  EXPECT_EQ(mapping->useCounts[5], 2 * UNIT);
  // No window page is made to show another file page.
  for (const Call& call : host.named("remap_file_pages")) {
    EXPECT_EQ(call.address, window + 5 * UNIT);
    EXPECT_EQ(call.argument, 5);
  }
  // No table of page offsets is made while the window shows its file pages in their original
  // order.
  EXPECT_EQ(mapping->pageOffsets, nullptr);
  EXPECT_TRUE(host.named("mremap").empty());
}

TEST_F(RedirectingMapper, AWindowWithEveryPageInUseGrowsByOnePage) {
  mapFile(S, 2 * UNIT, 0);
  AbstractRedirectedMapping* mapping = at(S)->mapping;
  mapFile(T + UNIT, UNIT, 0);  // the room right after the window is taken
  host.calls.clear();
  EXPECT_TRUE(Redirecting::remapFilePages(T, UNIT, 7 * UNIT, mapping, false));
  // The window holds units 0 and 1 of the area and its neighbour unit 2, so the first room for
  // three units in a row begins at unit 3.
  const std::uint64_t moved = WINDOWS + 3 * UNIT;
  EXPECT_EQ(mapping->windowStart, moved);
  EXPECT_EQ(mapping->size, 3 * UNIT);
  const std::vector<Call> moves = host.named("mremap");
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].address, WINDOWS);
  EXPECT_EQ(moves[0].argument, static_cast<long>(moved));
  EXPECT_EQ(moves[0].words, (std::vector<std::uint32_t>{3 * UNIT, MREMAP_MAYMOVE | MREMAP_FIXED}));
  // The last such call is the one that counts: the added page, number 2 of the moved window, is
  // made to show file page 7.
  const Call shown = host.named("remap_file_pages").back();
  EXPECT_EQ(shown.address, moved + 2 * UNIT);
  EXPECT_EQ(shown.argument, 7);
  EXPECT_EQ(mapping->shownFileOffset(2), 7 * UNIT);
  EXPECT_EQ(mapping->shownFileOffset(1), UNIT);  // the probed page was given back
  EXPECT_EQ(Redirecting::redirectedAddress(at(T), T + 4), moved + 2 * UNIT + 4);
  // Access windows hold an offset into the mapping, not a host address, so S follows the move
  // without being changed itself.
  EXPECT_EQ(Redirecting::redirectedAddress(at(S), S + 4), moved + 4);
}

TEST_F(RedirectingMapper, AFilePageTheHostRefusesLeavesTheAccessWindows) {
  mapFile(S, 2 * UNIT, 0);
  // A copy, because the call under test may change or replace the access window that the pointer
  // refers to.
  RedirectedMappingAccessWindow before = *at(S);
  host.failWith("remap_file_pages", EINVAL);
  // With a null mapping the window already shown at S is used. The refusal must come before the
  // subject range is cut, so S keeps its full two units and both use counts.
  EXPECT_FALSE(Redirecting::remapFilePages(S, UNIT, 9 * UNIT, nullptr, false));
  ASSERT_NE(at(S), nullptr);
  EXPECT_EQ(at(S)->start, before.start);
  EXPECT_EQ(at(S)->length, before.length);
  EXPECT_EQ(at(S)->offset, before.offset);
  EXPECT_EQ(counts(at(S)->mapping), (std::vector<std::uint32_t>{UNIT, UNIT}));
  EXPECT_EQ(at(S)->mapping->pageOffsets, nullptr);
}

TEST_F(RedirectingMapper, WithoutTheHostCallFileWindowsMapThePagesAgain) {
  char path[] = "/tmp/redirectXXXXXX";
  // A real file, since the window duplicates the descriptor and that does not go through the
  // recorder.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  // The file loses its name at once but lives on while a descriptor is open, so no test file is
  // left behind.
  unlink(path);
  MemoryMapError error = 99;
  const std::uint64_t window = Redirecting::mapFileRedirected(S, 2 * UNIT, true, true, false, true, fd, 0, error);
  close(fd);  // the window keeps its own duplicate
  RedirectedMapping* mapping = static_cast<RedirectedMapping*>(at(S)->mapping);
  ASSERT_GE(mapping->descriptor, 0);
  host.failWith("remap_file_pages", ENOSYS);
  host.calls.clear();
  EXPECT_TRUE(Redirecting::remapFilePages(S, UNIT, 3 * UNIT, nullptr, false));
  // When remap_file_pages answers ENOSYS, the same effect comes from mapping file page 3 over
  // window page 0 with MAP_FIXED. Only that one unit is mapped, the second page of the window is
  // untouched, and the window's own descriptor is used.
  const Call again = host.named("mmap").back();
  EXPECT_EQ(again.address, window);
  EXPECT_EQ(again.length, UNIT);
  EXPECT_EQ(again.words[0], static_cast<std::uint32_t>(MAP_SHARED | MAP_FIXED));
  EXPECT_EQ(again.words[1], static_cast<std::uint32_t>(mapping->descriptor));
  EXPECT_EQ(again.words[2], 3 * UNIT);
  // The subject address still leads to the same window byte; only the file page behind it has
  // changed.
  EXPECT_EQ(Redirecting::redirectedAddress(at(S), S), window);
  EXPECT_EQ(mapping->shownFileOffset(0), 3 * UNIT);

  // A segment has no descriptor: it answers false.
  SharedMemoryAttachError attachError = 99;
  Redirecting::attachSharedMemoryRedirected(7, T, UNIT, false, attachError);
  EXPECT_FALSE(Redirecting::remapFilePages(T, UNIT, 0, nullptr, false));
}

// Moving subject memory needs no host call, because the window stays where it is and only the
// subject side is rewritten. The range at S is cut in three, and the middle piece reappears at T
// with its old window offset, so the use counts end up as they began.
TEST_F(RedirectingMapper, MovingARangeMovesOnlyItsAccessWindows) {
  const std::uint64_t window = mapFile(S, 3 * UNIT, 0);
  host.calls.clear();
  Redirecting::remapRedirectedMap(S + UNIT, UNIT, T, UNIT);
  EXPECT_TRUE(host.calls.empty());
  ASSERT_NE(at(T), nullptr);
  EXPECT_EQ(Redirecting::redirectedAddress(at(T), T), window + UNIT);
  EXPECT_EQ(at(S + UNIT), nullptr);
  EXPECT_EQ(Redirecting::redirectedAddress(at(S), S), window);
  EXPECT_EQ(Redirecting::redirectedAddress(at(S + 2 * UNIT), S + 2 * UNIT), window + 2 * UNIT);
  EXPECT_EQ(at(T)->mapping->windowStart, window);
  EXPECT_EQ(counts(at(T)->mapping), (std::vector<std::uint32_t>{UNIT, UNIT, UNIT}));
}

TEST_F(RedirectingMapper, GrowthMapsTheNewTailAtTheAreasFileOffset) {
  // The subject range shows file pages 5 and 6 from a window made at them.
  RangeMemoryManager::recordMappingInRange(static_cast<address_t>(S), 2 * UNIT, true, true, false,
                                           MEMORY_MAP_ORDINARY, true, nullptr, 0, 0, 3, 5 * UNIT);
  // Window page 0 therefore shows file page 5, so file offsets and window offsets differ by 5
  // units.
  mapFile(S, 2 * UNIT, 5 * UNIT);
  AbstractRedirectedMapping* mapping = at(S)->mapping;
  mapFile(T, UNIT, 0);  // the room after the window is taken
  host.calls.clear();
  // Same start, one unit longer: the tail continues the file where the old range ended, at 5 + 2 =
  // 7 units. The window has no free page and its neighbour blocks it, so it is moved once with
  // mremap to make room.
  Redirecting::remapRedirectedMap(S, 2 * UNIT, S, 3 * UNIT);
  ASSERT_NE(at(S + 2 * UNIT), nullptr);
  EXPECT_EQ(at(S + 2 * UNIT)->mapping, mapping);
  EXPECT_EQ(mapping->shownFileOffset(at(S + 2 * UNIT)->offset / UNIT), 7 * UNIT);
  EXPECT_EQ(mapping->size, 3 * UNIT);
  EXPECT_EQ(host.named("mremap").size(), 1u);
  EXPECT_EQ(Redirecting::redirectedAddress(at(S + 2 * UNIT), S + 2 * UNIT), mapping->windowStart + 2 * UNIT);
}

// Broken preconditions end the process with code 1 and a message. Each statement runs in a child
// process, so the mapping made inside the second one does not exist in the parent.
TEST_F(RedirectingMapper, InternalErrors) {
  EXPECT_EXIT(Redirecting::remapFilePages(S, UNIT, 0, nullptr, false), ::testing::ExitedWithCode(1),
              "Shared map not resident");
  // The only window page is in use, so showing file page 4 needs growth, and the forced ENOMEM, 12
  // on Linux, reaches the message through the negated return value.
  EXPECT_EXIT(
      {
        mapFile(S, UNIT, 0);
        AbstractRedirectedMapping* mapping = at(S)->mapping;
        host.failWith("mremap", ENOMEM);
        Redirecting::remapFilePages(T, UNIT, 4 * UNIT, mapping, true);
      },
      ::testing::ExitedWithCode(1), "mremap failed \\(errno 12\\)");
}

}  // namespace
