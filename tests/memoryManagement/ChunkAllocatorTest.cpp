/*
 * Checks how the chunk allocator chooses, recycles and maps address ranges in its own area.
 * Allocation takes a released range of the same size if there is one, and otherwise continues at
 * nextAddress; release unmaps a chunk and may remember its range; mapInPlace extends a chunk
 * mapped on demand. This state is static, so each test body runs in a forked child, which prints
 * addresses and results for the parent to compare as text. The later tests set the state directly
 * to check its limits, the fatal errors and the step that follows the shared caches.
 */
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../errorManager/ReportTestSupport.h"
#include "memoryManagement/common/OnDemandMemorySourceChunkAllocator.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"

// Every test places chunks in a forked child of its own, so that earlier placements do
// not shift the addresses; the child prints what it saw and the parent compares.
namespace {

using Allocator = OnDemandMemorySourceChunkAllocator;
using reporttest::runInChild;

constexpr std::uint64_t area = Allocator::chunkAreaStart;

void* at(std::uint64_t address) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)); }

// Whether the byte at address is mapped, as the maps file says.
bool isMapped(std::uint64_t address) {
  FILE* maps = std::fopen("/proc/self/maps", "r");
  char line[512];
  bool mapped = false;
  while (!mapped && std::fgets(line, sizeof line, maps) != nullptr) {
    unsigned long long start, end;
    // The end address in the maps file is the first byte after the mapping, hence the strict
    // comparison.
    if (std::sscanf(line, "%llx-%llx", &start, &end) == 2) mapped = start <= address && address < end;
  }
  std::fclose(maps);
  return mapped;
}

// A page mapped exactly at address (inside a reservation nobody maps), to occupy it.
void occupy(std::uint64_t address) {
  mmap(at(address), 0x1000, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}

void say(const char* format, unsigned long long value) { std::printf(format, value); }

TEST(ChunkAllocatorTest, FreshChunksSkipTheirWholePageRoundedReservation) {
  for (bool onDemand : {false, true}) {
    auto outcome = runInChild([onDemand] {
      // The switch is set inside the child, so the parent and the next round keep their own value.
      MAP_MSC_REGIONS_ON_DEMAND = onDemand;
      // The first argument is the size reserved and the second the part needed at once; -1 means
      // no file descriptor. A reservation of 0x2800 is rounded up to 0x3000, so the next chunks
      // start at 9000003000 and, 0x10000 later, at 9000013000.
      say("%llx ", Allocator::allocate(0x2800, 0x1000, -1));
      say("%llx ", Allocator::allocate(0x10000, 0x1000, -1));
      say("%llx ", Allocator::allocate(0x1000, 0x1000, -1));
      say("%llx ", Allocator::nextAddress);
      say("%d ", isMapped(area + 0x3000 + 0x1000));  // beyond the mapped part of the second
      say("%d", isMapped(area + 0x3000 + 0xF000));
    });
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, std::string("9000000000 9000003000 9000013000 9000014000 ") + (onDemand ? "0 0" : "1 1"))
        << "on demand " << onDemand;
    EXPECT_EQ(outcome.err, "") << "no placement was logged";
  }
}

TEST(ChunkAllocatorTest, ReleasedReservationsGoOnlyToTheSameSizeFirstReleasedFirst) {
  auto outcome = runInChild([] {
    const std::uint64_t a = Allocator::allocate(0x4000, 0x4000, -1);
    const std::uint64_t b = Allocator::allocate(0x8000, 0x8000, -1);
    const std::uint64_t c = Allocator::allocate(0x4000, 0x4000, -1);
    // The ranges are released in the order a, b, c. The two requests for 0x4000 then take a and c,
    // and 0x8000 takes b. The third 0x4000 finds none left and gets a new address, as does 0x6000,
    // a size that was never released.
    Allocator::release(a, 0x4000, 0x4000);
    Allocator::release(b, 0x8000, 0x8000);
    Allocator::release(c, 0x4000, 0x4000);
    const std::uint64_t sizes[] = {0x4000, 0x4000, 0x8000, 0x4000, 0x6000};
    for (std::uint64_t size : sizes) {
      // Read before the allocation, because a placement at nextAddress moves it on.
      const std::uint64_t fresh = Allocator::nextAddress;
      const std::uint64_t placed = Allocator::allocate(size, size, -1);
      std::printf("%s ", placed == a ? "a" : placed == b ? "b" : placed == c ? "c" : placed == fresh ? "new" : "?");
    }
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "a c b new new ");
}

TEST(ChunkAllocatorTest, ReservationsReleasedBelowTheRecycleFloorAreForgotten) {
  auto outcome = runInChild([] {
    const std::uint64_t low = Allocator::allocate(0x4000, 0x4000, -1);
    const std::uint64_t high = Allocator::allocate(0x4000, 0x4000, -1);
    // The floor is set to the start of the second chunk. Releasing the first one unmaps it, but
    // its address is not handed out again. The second lies exactly on the floor and is reused, so
    // the floor itself still counts as recyclable.
    Allocator::recycleFloor = high;
    say("%d ", Allocator::release(low, 0x4000, 0x4000));
    say("%d ", isMapped(low));
    say("%d ", Allocator::allocate(0x4000, 0x4000, -1) == low);
    say("%d ", Allocator::release(high, 0x4000, 0x4000));
    say("%d", Allocator::allocate(0x4000, 0x4000, -1) == high);
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "0 0 0 0 1");
}

TEST(ChunkAllocatorTest, ChunksMappedWholeNeitherGrowNorShrinkInPart) {
  auto outcome = runInChild([] {
    MAP_MSC_REGIONS_ON_DEMAND = false;
    const std::uint64_t chunk = Allocator::allocate(0x10000, 0x1000, -1);
    // Far enough past the last reservation that nothing is mapped there. With on-demand mapping
    // off, mapInPlace reports success and maps nothing.
    const std::uint64_t elsewhere = Allocator::nextAddress + 0x100000;
    say("%d ", Allocator::mapInPlace(elsewhere, 0x1000, -1));
    say("%d ", isMapped(elsewhere));
    // The mapped length passed is only 0x1000, yet the whole 0x10000 goes, as the check of the
    // last page shows. In this mode the reserved size decides what is unmapped.
    say("%d ", Allocator::release(chunk, 0x10000, 0x1000));
    say("%d ", isMapped(chunk));
    say("%d", isMapped(chunk + 0xF000));
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "1 0 0 0 0");
}

TEST(ChunkAllocatorTest, OnDemandGrowthMapsExactlyAtThePageRoundedAddress) {
  auto outcome = runInChild([] {
    MAP_MSC_REGIONS_ON_DEMAND = true;
    // The first growth runs from 0x1800 to 0x3000 within the chunk and maps just the page at
    // 0x2000. The second runs from 0x3800 to 0x3e00; its start rounds up to 0x4000, past its end,
    // so it succeeds with nothing to do.
    const std::uint64_t chunk = Allocator::allocate(0x10000, 0x1000, -1);
    // From the middle of a page: mapped from the next page boundary.
    say("%d ", Allocator::mapInPlace(chunk + 0x1800, 0x1800, -1));
    say("%d ", isMapped(chunk + 0x2000));
    say("%d ", isMapped(chunk + 0x3000));
    // Nothing left after rounding.
    say("%d ", Allocator::mapInPlace(chunk + 0x3800, 0x600, -1));
    // A place that is taken: the mapping lands elsewhere and is given back.
    occupy(chunk + 0x5000);
    // The result is 0, and the page already there survives. It also outlives the release below,
    // which covers only the first 0x3000 bytes of the chunk.
    say("%d ", Allocator::mapInPlace(chunk + 0x5000, 0x1000, -1));
    // Release unmaps only the mapped length.
    say("%d ", Allocator::release(chunk, 0x10000, 0x3000));
    say("%d ", isMapped(chunk));
    say("%d", isMapped(chunk + 0x5000));
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "1 1 0 1 0 0 0 1");
}

TEST(ChunkAllocatorTest, AFailedUnmapRemembersNothing) {
  auto outcome = runInChild([] {
    const std::uint64_t chunk = Allocator::allocate(0x4000, 0x4000, -1);
    // An address off the page boundary makes the unmapping fail. Release then returns -1, the
    // chunk stays mapped and its range is not recorded; handing out a range that is still mapped
    // would make two chunks share memory.
    say("%d ", Allocator::release(chunk + 1, 0x4000, 0x4000));
    say("%d ", Allocator::releasedRegions.isEmpty());
    say("%d", isMapped(chunk));
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "-1 1 1");
}

TEST(ChunkAllocatorTest, APlacementTheKernelDoesNotHonourIsLoggedAndUsed) {
  auto outcome = runInChild([] {
    // With the first address taken, the kernel places the chunk elsewhere. The allocator accepts
    // that place with a warning, and nextAddress does not move.
    occupy(area);
    const std::uint64_t placed = Allocator::allocate(0x4000, 0x4000, -1);
    say("%d ", placed != area);
    say("%d ", isMapped(placed));
    say("%llx", Allocator::nextAddress);
    // The place the kernel picks can vary from run to run. It is printed on the same stream as the
    // warning, so that the parent can cut it out and build the exact text to look for.
    std::fprintf(stderr, "PLACED 0x%llx\n", static_cast<unsigned long long>(placed));
  });
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "1 1 9000000000");
  const std::size_t placedAt = outcome.err.find("PLACED ");
  ASSERT_NE(placedAt, std::string::npos);
  const std::string result = outcome.err.substr(placedAt + 7, outcome.err.find('\n', placedAt) - placedAt - 7);
  EXPECT_NE(outcome.err.find("Warning"), std::string::npos);
  EXPECT_NE(outcome.err.find("Failed to map memory at requested location (start 0x9000000000, len 0x4000, result " +
                             result + ")."),
            std::string::npos)
      << outcome.err;
}

TEST(ChunkAllocatorTest, NextAddressMovesOnlyForPlacementsFromItUpToTheAreaEnd) {
  struct Case {
    std::uint64_t address;
    std::uint64_t size;
    std::uint64_t expectedNext;
  };
  const std::uint64_t next = area + 0x100000;
  // Only the start address decides. The first case reaches 0x3000 past nextAddress but begins
  // below it, so nothing moves. A chunk that starts on the area's last address counts, although
  // its end, 0x9200001000, lies beyond the area.
  const Case cases[] = {
      {next - 0x1000, 0x4000, next},                        // below nextAddress
      {next, 0x1800, next + 0x2000},                        // at it, rounded up to the page
      {next + 0x5000, 0x1000, next + 0x6000},               // above it in the area
      {Allocator::chunkAreaLast, 0x1000, 0x9200001000ull},  // the last address that counts
      {Allocator::chunkAreaLast + 1, 0x1000, next},         // beyond the area
      {0x100000000ull, 0x1000, next},                       // above the subject, below the area
  };
  for (const Case& c : cases) {
    auto outcome = runInChild([&c, next] {
      Allocator::nextAddress = next;
      Allocator::notifyOfMap(c.address, c.size);
      say("%llx", Allocator::nextAddress);
    });
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    char expected[32];
    std::snprintf(expected, sizeof expected, "%llx", static_cast<unsigned long long>(c.expectedNext));
    EXPECT_EQ(outcome.out, expected) << std::hex << c.address;
  }
}

TEST(ChunkAllocatorTest, PlacementsInTheSubjectRangeAndFailedMappingsEndTheProcess) {
  struct Case {
    const char* what;
    void (*body)();
    const char* message;
  };
  // Moving nextAddress to 0x20000000 makes the allocator ask for memory in the subject's 4 GB. The
  // second case uses the last byte of that range. In the third, descriptor 1000 is not open, so
  // the mapping itself fails.
  const Case cases[] = {
      {"allocate below 4 GB",
       [] {
         Allocator::nextAddress = 0x20000000;
         Allocator::allocate(0x4000, 0x4000, -1);
       },
       "Mapped address in subject range"},
      {"notify at the subject's last byte", [] { Allocator::notifyOfMap(0xFFFFFFFF, 0x1000); },
       "Mapped address in subject range"},
      {"a mapping of a bad descriptor", [] { Allocator::allocate(0x4000, 0x4000, 1000); },
       "Failed to mmap memory for Memory Source Chunk"},
  };
  for (const Case& c : cases) {
    auto outcome = runInChild(c.body);
    // The error must end the child with status 1; a body that returned normally would not give
    // that status.
    EXPECT_EQ(outcome.status, 1) << c.what;
    EXPECT_NE(outcome.err.find("Error"), std::string::npos) << c.what;
    EXPECT_NE(outcome.err.find(c.message), std::string::npos) << c.what << ": " << outcome.err;
  }
}

TEST(ChunkAllocatorTest, TheSharedCachePlacementStepTakesTheDaemonsAddressOnlyJustAboveTheArea) {
  struct Case {
    std::uint64_t daemonAddress;
    bool taken;
  };
  // Both ends of the window are excluded: neither the area's start nor start plus
  // sharedCacheWindow is taken, while the addresses just inside are.
  const Case cases[] = {
      {0, false},
      {area, false},
      {area + 0x1000, true},
      {area + Allocator::sharedCacheWindow - 1, true},
      {area + Allocator::sharedCacheWindow, false},
      {0x100000000ull, false},
  };
  for (const Case& c : cases) {
    auto outcome = runInChild([&c] {
      // The three values are set to something recognisable, so that each one the step writes can
      // be told from one it leaves alone.
      Allocator::nextAddress = area + 0x555000;
      Allocator::recycleFloor = 0x77;
      Allocator::allocatorLock = 1;
      Allocator::placeAfterSharedCaches(c.daemonAddress);
      say("%llx ", Allocator::nextAddress);
      say("%llx ", Allocator::recycleFloor);
      say("%llx", Allocator::allocatorLock);
    });
    char expected[64];
    // An address that is taken becomes both nextAddress and the recycle floor. Otherwise
    // nextAddress goes back to the start of the area and the floor keeps its 0x77. The lock reads
    // 0 afterwards in both cases.
    const unsigned long long placed = c.taken ? c.daemonAddress : area;
    std::snprintf(expected, sizeof expected, "%llx %llx 0", placed, c.taken ? placed : 0x77ull);
    EXPECT_EQ(outcome.out, expected) << std::hex << c.daemonAddress;
  }
}

}  // namespace
