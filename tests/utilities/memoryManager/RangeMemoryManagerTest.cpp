/*
 * Tests the ordered, doubly linked list of areas that records what is mapped in the 32-bit subject
 * space, then the routine that zeroes subject memory. The list sits between a head and a tail
 * marker and is static state together with two small lookup caches, so the fixture resets it
 * around each test and table-driven tests reset it again for each row. A typical test records
 * areas, applies one operation such as protect, unmap or remap, and compares a copied snapshot of
 * the list with literal shapes. The list tests work on records at made-up addresses, while the
 * zeroing test maps real pages.
 */
#include <sys/mman.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuse/Tppc/HostPlatformProbe.h"
#include "memoryManagement/common/MemoryUsageMonitor.h"
#include "memoryManagement/common/OnDemandMemorySourceChunkAllocator.h"
#include "translationController/common/TranslationControllerSwitches.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

using VMArea = RangeMemoryManager::VMArea;

// A copy of an area's visible attributes, so that a snapshot stays valid after the list changes.
// An area without a name appears here with an empty string.
struct AreaShape {
  std::uint32_t start;
  std::uint32_t length;
  std::uint64_t offset;
  std::string name;
  bool write;
  MemoryMapType type;
};

class AreaList : public ::testing::Test {
 protected:
  void SetUp() override { RangeMemoryManager::resetForTesting(); }
  void TearDown() override { RangeMemoryManager::resetForTesting(); }

  // Records a readable, non-executable area. A named one also gets 3 instead of -1 in the argument
  // before the offset, the same value the image segment tests pass for an area they expect to be
  // file backed.
  static void record(std::uint32_t start, std::uint32_t length, MemoryMapType type = MEMORY_MAP_ORDINARY,
                     const char* name = nullptr, std::uint64_t offset = 0, bool write = true) {
    RangeMemoryManager::recordMappingInRange(start, length, true, write, false, type, false, name, 0, 0,
                                             name != nullptr ? 3 : -1, offset);
  }

  // Walks from the head's successor to the tail, leaving both markers out of the result. The back
  // link of each step is checked on the way, so each test that takes a snapshot also checks that a
  // split or removal relinked both directions.
  static std::vector<AreaShape> areas() {
    std::vector<AreaShape> shapes;
    for (VMArea* a = RangeMemoryManager::head()->next; a != RangeMemoryManager::tail(); a = a->next) {
      EXPECT_EQ(a->next->prev, a);
      shapes.push_back({a->start, a->length, a->offset, a->name ? a->name : "", a->write, a->type});
    }
    return shapes;
  }

  // Fixes the range start at 0, the only start these tests expect to be accepted, and asks for a
  // read-write ordinary area.
  static std::uint32_t select(std::uint32_t hint, std::uint64_t length, std::uint64_t alignment = 0,
                              std::uint32_t rangeEnd = HIGHEST_ADDRESS_32BIT) {
    return RangeMemoryManager::selectAddressInRange(hint, length, 0, rangeEnd, true, true, false, false,
                                                    MEMORY_MAP_ORDINARY, alignment);
  }
};

void expectShapes(const std::vector<AreaShape>& actual, const std::vector<AreaShape>& expected) {
  // A size mismatch ends this helper before the loop could index past the shorter vector. It
  // returns only from here, so the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(actual[i].start, expected[i].start);
    EXPECT_EQ(actual[i].length, expected[i].length);
    EXPECT_EQ(actual[i].offset, expected[i].offset);
    EXPECT_EQ(actual[i].name, expected[i].name);
    EXPECT_EQ(actual[i].write, expected[i].write);
    EXPECT_EQ(actual[i].type, expected[i].type);
  }
}

// Stands in for the monitor's clock so that the time of the last update is a known number.
bool clockAt1000(std::int64_t* seconds) {
  *seconds = 1000;
  return true;
}

TEST_F(AreaList, InitialiseSetsMarkersPageSizeAndAddressSpaceFlag) {
  // Each value is first set to something initialise must change, so a step it left out would show:
  // the flag to false, the lock to 5 and the next address to 0x9100000000.
  addressSpaceIDsInUse = false;
  const std::uint32_t savedRatio = MEMORY_MONITOR_TRIGGER_RATIO;
  const std::uint64_t savedInterval = MEMORY_MONITOR_TIME_BETWEEN_UPDATES_AND_FLUSHES;
  MEMORY_MONITOR_TRIGGER_RATIO = 150;
  MEMORY_MONITOR_TIME_BETWEEN_UPDATES_AND_FLUSHES = 7;
  bool (*savedClock)(std::int64_t*) = MemoryUsageMonitor::readSeconds;
  MemoryUsageMonitor::readSeconds = clockAt1000;
  OnDemandMemorySourceChunkAllocator::nextAddress = 0x9100000000ull;
  OnDemandMemorySourceChunkAllocator::allocatorLock = 5;
  RangeMemoryManager::initialise();
  // The clock and the two settings are global, so they go back as soon as initialise has read them
  // and later tests see the usual values.
  MemoryUsageMonitor::readSeconds = savedClock;
  MEMORY_MONITOR_TRIGGER_RATIO = savedRatio;
  MEMORY_MONITOR_TIME_BETWEEN_UPDATES_AND_FLUSHES = savedInterval;
  EXPECT_EQ(OnDemandMemorySourceChunkAllocator::allocatorLock, 0u);
  EXPECT_EQ(OnDemandMemorySourceChunkAllocator::nextAddress, 0x9000000000ull);
  // The setting is a percentage: 150 becomes the factor 1.5.
  EXPECT_FLOAT_EQ(MemoryUsageMonitor::triggerRatio, 1.5f);
  EXPECT_EQ(MemoryUsageMonitor::memoryPerThread, MEMORY_MONITOR_MEMORY_PER_TARGET_THREAD);
  EXPECT_EQ(MemoryUsageMonitor::fixedOverhead, MEMORY_MONITOR_FIXED_OVERHEAD);
  EXPECT_EQ(MemoryUsageMonitor::updateInterval, 7);
  EXPECT_EQ(MemoryUsageMonitor::lastUpdate, 1000);
  // Keeps the factor of 1.5 from reaching later tests in the same process.
  MemoryUsageMonitor::triggerRatio = 0;

  VMArea* head = RangeMemoryManager::head();
  VMArea* tail = RangeMemoryManager::tail();
  EXPECT_EQ(head->start, 0u);
  EXPECT_EQ(head->length, 0u);
  // The markers have length 0 and type 64, which sets them apart from the recorded areas, whose
  // types in these tests are smaller. The tail's start of 0xFFFFFFFF keeps it behind any
  // page-aligned area.
  EXPECT_EQ(head->type, 64u);
  EXPECT_EQ(tail->start, 0xFFFFFFFFu);
  EXPECT_EQ(tail->length, 0u);
  EXPECT_EQ(tail->type, 64u);
  EXPECT_EQ(head->next, tail);
  EXPECT_EQ(tail->prev, head);
  EXPECT_EQ(RangeMemoryManager::subjectPageSize, 4096u);
  EXPECT_TRUE(addressSpaceIDsInUse);
}

// One request for a free range. The existing pairs are start and length, a hint of 0 means no
// preference, and an expected 0xFFFFFFFF means that no address was found.
struct SelectCase {
  const char* what;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> existing;
  std::uint32_t hint;
  std::uint64_t length;
  std::uint64_t alignment;
  std::uint32_t rangeEnd;
  std::uint32_t expected;
};

TEST_F(AreaList, SelectAddressInRange) {
  // Without a usable hint the search goes downwards from 0xBF000000: one page lands at 0xBEFFF000,
  // and 64 KiB alignment rounds that down to 0xBEFF0000. A free hint is rounded down to its page
  // and may lie above that limit. In the row with a gap between areas, only 0x1000 is free between
  // 0xBDFFF000 and 0xBE000000, so the two pages go below the lower area, at 0xBDFF0000 - 0x2000 =
  // 0xBDFEE000. Address 0 is not handed out, even when it is the one page left.
  const SelectCase cases[] = {
      {"empty list, anywhere", {}, 0, 0x1000, 0, HIGHEST_ADDRESS_32BIT, 0xBEFFF000},
      {"aligned to 64 KiB", {}, 0, 0x1000, 0x10000, HIGHEST_ADDRESS_32BIT, 0xBEFF0000},
      {"second request below the first", {{0xBEFFF000, 0x1000}}, 0, 0x1000, 0, HIGHEST_ADDRESS_32BIT, 0xBEFFE000},
      {"length rounded up to pages", {}, 0, 0x1001, 0, HIGHEST_ADDRESS_32BIT, 0xBEFFE000},
      {"free hint used", {{0x10000, 0x1000}}, 0x20000, 0x1000, 0, HIGHEST_ADDRESS_32BIT, 0x20000},
      {"free hint rounded down", {}, 0x20123, 0x1000, 0, HIGHEST_ADDRESS_32BIT, 0x20000},
      {"free hint above the placement limit", {}, 0xC0000000, 0x1000, 0, HIGHEST_ADDRESS_32BIT, 0xC0000000},
      {"hint one page into an area", {{0x10000, 0x4000}}, 0x11000, 0x1000, 0, HIGHEST_ADDRESS_32BIT, 0xBEFFF000},
      {"hint reaching into the next area", {{0x12000, 0x1000}}, 0x11000, 0x2000, 0, HIGHEST_ADDRESS_32BIT, 0xBEFFE000},
      {"gap between areas below the limit",
       {{0xBE000000, 0x1000000}, {0xBDFF0000, 0xF000}},
       0,
       0x2000,
       0,
       HIGHEST_ADDRESS_32BIT,
       0xBDFEE000},
      {"area straddling the limit", {{0xBEFFF000, 0x2000}}, 0, 0x1000, 0, HIGHEST_ADDRESS_32BIT, 0xBEFFE000},
      {"length 0", {}, 0, 0, 0, HIGHEST_ADDRESS_32BIT, 0xFFFFFFFF},
      {"only address 0 would fit", {{0x1000, 0xBEFFF000}}, 0, 0x1000, 0, HIGHEST_ADDRESS_32BIT, 0xFFFFFFFF},
      {"no gap", {{0x0, 0xBF000000}}, 0, 0x1000, 0, HIGHEST_ADDRESS_32BIT, 0xFFFFFFFF},
      {"rangeEnd 0xFFFFFFFF still places low", {}, 0, 0x1000, 0, HIGHEST_ADDRESS_64BIT, 0xBEFFF000},
      // No range may run past the last page, which the tail marker holds.
      {"hint wrapping past 4 GiB", {}, 0xFFFF0000, 0x20000, 0, HIGHEST_ADDRESS_32BIT, 0xBEFE0000},
      {"hint on the last page", {}, 0xFFFFF000, 0x1000, 0, HIGHEST_ADDRESS_32BIT, 0xBEFFF000},
      {"hint on the last usable page", {}, 0xFFFFE000, 0x1000, 0, HIGHEST_ADDRESS_32BIT, 0xFFFFE000},
      {"length rounding past the space", {}, 0x1000, 0xFFFFF001, 0, HIGHEST_ADDRESS_32BIT, 0xFFFFFFFF},
      {"length of 4 GiB", {}, 0, 0x100000000ull, 0, HIGHEST_ADDRESS_32BIT, 0xFFFFFFFF},
  };
  for (const SelectCase& c : cases) {
    SCOPED_TRACE(c.what);
    RangeMemoryManager::resetForTesting();
    // The selector only answers and records nothing, so the areas in its way have to be recorded
    // first.
    for (auto& area : c.existing) record(area.first, area.second);
    EXPECT_EQ(select(c.hint, c.length, c.alignment, c.rangeEnd), c.expected);
  }
}

// The search covers the whole space or nothing: a start other than 0 or an end other than the two
// constants ends the process with code 1. The calls run in a child process, so the list of this
// one is untouched.
TEST_F(AreaList, SelectAddressRejectsOtherRanges) {
  EXPECT_EXIT(
      RangeMemoryManager::selectAddressInRange(0, 0x1000, 1, HIGHEST_ADDRESS_32BIT, true, true, false, false, 0, 0),
      ::testing::ExitedWithCode(1), "Region needs to start at zero");
  EXPECT_EXIT(RangeMemoryManager::selectAddressInRange(0, 0x1000, 0, 0xC0000000, true, true, false, false, 0, 0),
              ::testing::ExitedWithCode(1),
              "\\[X86LinuxAddressSelector\\]::\\[selectAddyInRange\\]:space-finding ranges may only end at "
              "highestAddress32Bit or highestAddress64Bit");
}

// The new area 0x11000 to 0x13000 lies inside 0x10000 to 0x18000, leaving a front of 0x1000 and a
// back of 0x5000. The back begins 0x3000 into the old area, so its file offset grows by 0x3000;
// without that it would describe the wrong part of the file.
TEST_F(AreaList, RecordingInsideAnAreaSplitsIt) {
  RangeMemoryManager::recordMappingInRange(0x10000, 0x8000, true, false, true, MEMORY_MAP_IMAGE_SEGMENT, false,
                                           "/lib/x.so", 8, 9, 3, 0);
  record(0x11000, 0x2000);
  std::vector<AreaShape> shapes = areas();
  expectShapes(shapes, {{0x10000, 0x1000, 0, "/lib/x.so", false, 2},
                        {0x11000, 0x2000, 0, "", true, 0},
                        {0x13000, 0x5000, 0x3000, "/lib/x.so", false, 2}});
  // The last area is the back piece made by the split, so these checks show that the attributes
  // missing from the snapshot were copied to it too.
  VMArea* piece = RangeMemoryManager::tail()->prev;
  EXPECT_TRUE(piece->execute);
  EXPECT_EQ(piece->device, 8u);
  EXPECT_EQ(piece->inode, 9u);
  EXPECT_TRUE(piece->fileBacked);
}

TEST_F(AreaList, ProtectingARangeSplitsAtItsEndsAndNeedsFullCover) {
  record(0x10000, 0x4000, MEMORY_MAP_ORDINARY, "a", 0x100);
  record(0x14000, 0x2000, MEMORY_MAP_ORDINARY, "b");
  // The range has to be covered from end to end. This one runs past 0x16000, where the second area
  // stops, and the next begins a page before the first area. Both are refused before anything is
  // cut, so two areas remain.
  EXPECT_FALSE(RangeMemoryManager::protectAreasInRange(0x15000, 0x17000, true, false, false));
  EXPECT_FALSE(RangeMemoryManager::protectAreasInRange(0xF000, 0x11000, true, false, false));
  EXPECT_EQ(areas().size(), 2u);
  // The ends fall inside both areas, so each is cut in two and only the inner pieces lose write.
  // The outer piece of the second area starts 0x1000 into it and gets offset 0x1000.
  ASSERT_TRUE(RangeMemoryManager::protectAreasInRange(0x11000, 0x15000, true, false, false));
  expectShapes(areas(), {{0x10000, 0x1000, 0x100, "a", true, 0},
                         {0x11000, 0x3000, 0x1100, "a", false, 0},
                         {0x14000, 0x1000, 0, "b", false, 0},
                         {0x15000, 0x1000, 0x1000, "b", true, 0}});
  // A lookup after the cut has to find the short piece from 0x14000 to 0x15000, not the former
  // area of 0x2000.
  EXPECT_EQ(RangeMemoryManager::findAreaContaining(0x14800)->length, 0x1000u);
}

// Only pieces of one mapping that are alike again join: adjacent, equal in every attribute,
// the second's offset continuing the first's.
TEST_F(AreaList, PiecesOfAMappingAlikeAgainJoin) {
  struct Case {
    const char* what;
    bool rightsBack;
    const char* neighbourName;  // a mapping recorded after the first one's end
    std::uint64_t neighbourOffset;
    std::vector<AreaShape> after;
  } cases[] = {
      {"rights back", true, nullptr, 0, {{0x10000, 0x4000, 0x100, "a", true, 0}}},
      {"rights still differ", false, nullptr, 0,
       {{0x10000, 0x1000, 0x100, "a", true, 0},
        {0x11000, 0x1000, 0x1100, "a", false, 0},
        {0x12000, 0x2000, 0x2100, "a", true, 0}}},
      {"another file's mapping", true, "b", 0x4100,
       {{0x10000, 0x4000, 0x100, "a", true, 0}, {0x14000, 0x1000, 0x4100, "b", true, 0}}},
      {"the file's own range elsewhere", true, "a", 0x9000,
       {{0x10000, 0x4000, 0x100, "a", true, 0}, {0x14000, 0x1000, 0x9000, "a", true, 0}}},
  };
  // The two rows with a neighbour each break one condition. The other file's offset 0x4100 does
  // continue 0x100 + 0x4000, so the name alone keeps it apart; the same file at 0x9000 has the
  // right name but not the continuing offset.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RangeMemoryManager::resetForTesting();
    record(0x10000, 0x4000, MEMORY_MAP_ORDINARY, "a", 0x100);
    if (c.neighbourName != nullptr) record(0x14000, 0x1000, MEMORY_MAP_ORDINARY, c.neighbourName, c.neighbourOffset);
    // Taking write from the second page cuts the area into three. Giving it back makes the pieces
    // alike but leaves them separate until the join is asked for.
    ASSERT_TRUE(RangeMemoryManager::protectAreasInRange(0x11000, 0x12000, true, false, false));
    if (c.rightsBack) ASSERT_TRUE(RangeMemoryManager::protectAreasInRange(0x11000, 0x12000, true, true, false));
    RangeMemoryManager::joinAlikeAreasAround(0x11000, 0x12000);
    expectShapes(areas(), c.after);
    // The address lies in the third piece, which a join absorbs. The lookup must then give the
    // joined area at 0x10000 and not a removed piece from a cache.
    EXPECT_EQ(RangeMemoryManager::findAreaContaining(0x13000)->start, c.after[c.rightsBack ? 0 : 2].start);
  }
  // Anonymous mappings made one by one are no pieces of one mapping.
  RangeMemoryManager::resetForTesting();
  record(0x10000, 0x1000);
  record(0x11000, 0x1000);
  RangeMemoryManager::joinAlikeAreasAround(0x10000, 0x12000);
  EXPECT_EQ(areas().size(), 2u);
}

TEST_F(AreaList, RecordingOverSeveralAreasDestroysAndTrims) {
  record(0x10000, 0x2000, MEMORY_MAP_ORDINARY, "a");
  record(0x12000, 0x1000, MEMORY_MAP_ORDINARY, "b");
  record(0x13000, 0x1000, MEMORY_MAP_ORDINARY, "c");
  record(0x14000, 0x4000, MEMORY_MAP_ORDINARY, "d", 0x100000);
  // The new range ends at 0x16000: it shortens the first area to one page, swallows the next two
  // whole and takes 0x2000 off the front of the last, whose offset moves from 0x100000 to
  // 0x102000.
  record(0x11000, 0x5000);
  expectShapes(areas(), {{0x10000, 0x1000, 0, "a", true, 0},
                         {0x11000, 0x5000, 0, "", true, 0},
                         {0x16000, 0x2000, 0x102000, "d", true, 0}});
}

// Merging happens while the second area is recorded and works on either side of the existing one.
// It takes type 4, equal rights, no name and touching ends; each of the later rows breaks one of
// these and must leave two areas.
TEST_F(AreaList, OnlyNamelessHeapAreasOfEqualRightsMerge) {
  struct Case {
    const char* what;
    AreaShape first;
    AreaShape second;
    std::size_t areasAfter;
  } cases[] = {
      {"heap after heap", {0x10000, 0x1000, 0, "", true, 4}, {0x11000, 0x1000, 0, "", true, 4}, 1},
      {"heap before heap", {0x11000, 0x1000, 0, "", true, 4}, {0x10000, 0x1000, 0, "", true, 4}, 1},
      {"other rights", {0x10000, 0x1000, 0, "", true, 4}, {0x11000, 0x1000, 0, "", false, 4}, 2},
      {"named heap", {0x10000, 0x1000, 0, "heap", true, 4}, {0x11000, 0x1000, 0, "", true, 4}, 2},
      {"segments", {0x10000, 0x1000, 0, "", true, 2}, {0x11000, 0x1000, 0, "", true, 2}, 2},
      {"not adjacent", {0x10000, 0x1000, 0, "", true, 4}, {0x12000, 0x1000, 0, "", true, 4}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RangeMemoryManager::resetForTesting();
    // An empty string in the table has to become a null pointer, since a nameless area is recorded
    // with null.
    record(c.first.start, c.first.length, c.first.type, c.first.name.empty() ? nullptr : c.first.name.c_str(), 0,
           c.first.write);
    record(c.second.start, c.second.length, c.second.type, nullptr, 0, c.second.write);
    std::vector<AreaShape> shapes = areas();
    ASSERT_EQ(shapes.size(), c.areasAfter);
    if (c.areasAfter == 1) {
      EXPECT_EQ(shapes[0].start, 0x10000u);
      EXPECT_EQ(shapes[0].length, 0x2000u);
    }
  }
}

TEST_F(AreaList, ChopCutsAHoleAndLeavesTheCaches) {
  record(0x10000, 0x8000, MEMORY_MAP_ORDINARY, "f", 0x1000);
  // The lookup also places the area in the cache, so the comparison at the end works on a cache
  // that holds the area being cut.
  VMArea* area = RangeMemoryManager::findAreaContaining(0x17000);
  ASSERT_NE(area, nullptr);
  RangeMemoryManager::AreaCache before = RangeMemoryManager::containingAreaCache;
  // The area itself is kept as the front piece and returned, and a new area takes the back. The
  // back starts 0x3000 after the old start, so its offset is 0x1000 + 0x3000 = 0x4000.
  EXPECT_EQ(area->chop(0x12000, 0x1000), area);
  expectShapes(areas(), {{0x10000, 0x2000, 0x1000, "f", true, 0}, {0x13000, 0x5000, 0x4000, "f", true, 0}});
  // chop changes neither the slots nor the index, so dropping stale entries is left to its
  // callers.
  EXPECT_EQ(std::memcmp(&before, &RangeMemoryManager::containingAreaCache, sizeof before), 0);
}

TEST_F(AreaList, RepeatedLookupsComeFromTheCaches) {
  // Areas of one page lie 0x2000 apart, leaving a free page after each. The one at 0x2C000 is the
  // fifteenth, deep enough in the list that finding it by walking would add steps.
  for (std::uint32_t i = 0; i < 16; ++i) record(0x10000 + i * 0x2000, 0x1000, 0, std::to_string(i).c_str());
  VMArea* containing = RangeMemoryManager::findAreaContaining(0x2C800);
  VMArea* before = RangeMemoryManager::findAreaBefore(0x2D000);
  ASSERT_NE(containing, nullptr);
  EXPECT_EQ(containing->start, 0x2C000u);
  EXPECT_EQ(before->start, 0x2C000u);
  // The counter grows when the list is walked, so an equal count after the three repeated lookups
  // proves that the caches answered them.
  std::uint64_t steps = RangeMemoryManager::areaListWalkSteps;
  EXPECT_EQ(RangeMemoryManager::findAreaContaining(0x2C000), containing);
  EXPECT_EQ(RangeMemoryManager::findAreaBefore(0x2D000), before);
  // The area before an address is the last one that starts below it, so it may also contain the
  // address. With nothing below, as for 0x10000, the result is the head marker and not null.
  EXPECT_EQ(RangeMemoryManager::findAreaBefore(0x2C800), containing);
  EXPECT_EQ(RangeMemoryManager::areaListWalkSteps, steps);
  EXPECT_EQ(RangeMemoryManager::findAreaContaining(0x2D000), nullptr);
  EXPECT_EQ(RangeMemoryManager::findAreaBefore(0x10000), RangeMemoryManager::head());
}

// The areas here are locals outside the list, and the cache is a local too, so the slots can be
// checked exactly. Survivors keep their order and move to the highest slots, the freed low slots
// become null, and the index equals the number dropped, with four wrapping to 0. When nothing is
// dropped the index stays as it was.
TEST_F(AreaList, DroppingCachedAreasKeepsTheRestAtTheTop) {
  VMArea a{}, b{}, c{}, d{};
  a.start = 0x1000;
  b.start = 0x2000;
  c.start = 0x3000;
  d.start = 0x4000;
  for (VMArea* area : {&a, &b, &c, &d}) area->length = 0x1000;
  struct Case {
    // The range excludes its end. 0x2000 to 0x3000 drops only b, since a ends where it starts and
    // c starts where it ends, while 0x1fff to 0x2001 meets both a and b by one byte.
    std::uint64_t start, end;
    RangeMemoryManager::AreaCache expected;
  } cases[] = {
      {0x5000, 0x6000, {{&a, &b, &c, &d}, 1}},
      {0x2000, 0x3000, {{nullptr, &a, &c, &d}, 1}},
      {0x2800, 0x4800, {{nullptr, nullptr, nullptr, &a}, 3}},
      {0x0000, 0x8000, {{nullptr, nullptr, nullptr, nullptr}, 0}},
      {0x1fff, 0x2001, {{nullptr, nullptr, &c, &d}, 2}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.start);
    RangeMemoryManager::AreaCache cache = {{&a, &b, &c, &d}, 1};
    RangeMemoryManager::dropCachedAreas(cache, k.start, k.end);
    for (unsigned slot = 0; slot < 4; ++slot) EXPECT_EQ(cache.slots[slot], k.expected.slots[slot]) << slot;
    EXPECT_EQ(cache.index, k.expected.index);
  }
}

// Unmapping trims areas that reach over an end of the range, removes those inside it and splits
// one that surrounds it. It also reports the areas on both sides of the hole, which may be the
// markers.
TEST_F(AreaList, UnmappingCutsSplitsAndFreesWhatTheRangeHolds) {
  struct Existing {
    std::uint32_t start, length;
    const char* name;
    std::uint64_t offset;
  };
  struct Case {
    const char* what;
    std::vector<Existing> existing;
    std::uint32_t start, length;
    std::vector<AreaShape> after;
    std::uint32_t firstStart, lastStart;  // the areas either side of the hole (0: head, ~0: tail)
  } cases[] = {
      {"the middle of a file area",
       {{0x10000, 0x8000, "/lib/x.so", 0x100}},
       0x12000,
       0x2000,
       {{0x10000, 0x2000, 0x100, "/lib/x.so", true, 0}, {0x14000, 0x4000, 0x4100, "/lib/x.so", true, 0}},
       0x10000,
       0x14000},
      {"several areas",
       {{0x10000, 0x2000, "a", 0},
        {0x12000, 0x1000, "b", 0},
        {0x13000, 0x1000, "c", 0},
        {0x14000, 0x4000, "d", 0x100000}},
       0x11000,
       0x5000,
       {{0x10000, 0x1000, 0, "a", true, 0}, {0x16000, 0x2000, 0x102000, "d", true, 0}},
       0x10000,
       0x16000},
      {"exactly one area",
       {{0x10000, 0x1000, "a", 0}, {0x11000, 0x1000, "b", 0}, {0x12000, 0x1000, "c", 0}},
       0x11000,
       0x1000,
       {{0x10000, 0x1000, 0, "a", true, 0}, {0x12000, 0x1000, 0, "c", true, 0}},
       0x10000,
       0x12000},
      {"a gap", {{0x10000, 0x1000, "a", 0}}, 0x20000, 0x1000, {{0x10000, 0x1000, 0, "a", true, 0}}, 0x10000, ~0u},
      {"everything", {{0x10000, 0x1000, "a", 0}, {0x11000, 0x1000, "b", 0}}, 0x1000, 0x20000, {}, 0, ~0u},
      {"up to the end of the space",
       {{0xFFFF0000u, 0xF000, "top", 0}},
       0xFFFF8000u,
       0x8000,
       {{0xFFFF0000u, 0x8000, 0, "top", true, 0}},
       0xFFFF0000u,
       ~0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RangeMemoryManager::resetForTesting();
    for (const Existing& e : c.existing) record(e.start, e.length, MEMORY_MAP_ORDINARY, e.name, e.offset);
    VMArea* first = nullptr;
    VMArea* last = nullptr;
    // In the last row start plus length is exactly 4 GiB, which would wrap to 0 in 32 bits, so the
    // end has to be computed in a wider type for the area to be trimmed at 0xFFFF8000.
    RangeMemoryManager::unmapMemory(c.start, c.length, &first, &last);
    expectShapes(areas(), c.after);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(last, nullptr);
    // The markers are translated to 0 and ~0 so that the table can name them without pointers.
    EXPECT_EQ(first == RangeMemoryManager::head() ? 0u : first->start, c.firstStart);
    EXPECT_EQ(last == RangeMemoryManager::tail() ? ~0u : last->start, c.lastStart);
    // After the unmap nothing may remain between the two reported neighbours.
    EXPECT_EQ(first->next, last);
    // The tail's start lies inside the range that reaches the end of the space, so this shows that
    // the marker was neither trimmed nor removed.
    EXPECT_EQ(RangeMemoryManager::tail()->start, 0xFFFFFFFFu);
    EXPECT_EQ(RangeMemoryManager::tail()->length, 0u);
  }
}

TEST_F(AreaList, UnmappingDropsTheCachedAreasItTouches) {
  record(0x10000, 0x1000, MEMORY_MAP_ORDINARY, "a");
  record(0x11000, 0x1000, MEMORY_MAP_ORDINARY, "b");
  record(0x12000, 0x1000, MEMORY_MAP_ORDINARY, "c");
  record(0x20000, 0x1000, MEMORY_MAP_ORDINARY, "d");
  // Four different lookups fill the four slots of the containing cache, and the two lookups of
  // preceding areas below put one touched and one untouched area in the other cache.
  VMArea* kept = RangeMemoryManager::findAreaContaining(0x20000);
  VMArea* trimmed = RangeMemoryManager::findAreaContaining(0x10000);
  VMArea* freed = RangeMemoryManager::findAreaContaining(0x11000);
  VMArea* moved = RangeMemoryManager::findAreaContaining(0x12000);
  ASSERT_EQ(RangeMemoryManager::findAreaBefore(0x11800), freed);
  ASSERT_EQ(RangeMemoryManager::findAreaBefore(0x20800), kept);
  // The range 0x10800 to 0x12800 cuts the end of the first area, removes the second and moves the
  // start of the third. All three must leave the caches, as a removed area would leave a dangling
  // pointer behind.
  RangeMemoryManager::unmapMemory(0x10800, 0x2000);
  for (const RangeMemoryManager::AreaCache* cache :
       {&RangeMemoryManager::containingAreaCache, &RangeMemoryManager::precedingAreaCache}) {
    for (unsigned slot = 0; slot < RangeMemoryManager::CACHE_SLOTS; ++slot) {
      EXPECT_NE(cache->slots[slot], trimmed) << slot;
      EXPECT_NE(cache->slots[slot], freed) << slot;
      EXPECT_NE(cache->slots[slot], moved) << slot;
    }
    // The untouched area is the only survivor in both caches and so has moved to the highest slot.
    EXPECT_EQ(cache->slots[RangeMemoryManager::CACHE_SLOTS - 1], kept);
  }
  expectShapes(
      areas(),
      {{0x10000, 0x800, 0, "a", true, 0}, {0x12800, 0x800, 0x800, "c", true, 0}, {0x20000, 0x1000, 0, "d", true, 0}});
  EXPECT_EQ(RangeMemoryManager::findAreaContaining(0x11000), nullptr);
}

TEST_F(AreaList, RemappingMovesTheRecordWithItsAttributes) {
  RangeMemoryManager::recordMappingInRange(0x20000, 0x4000, true, false, true, MEMORY_MAP_IMAGE_SEGMENT, false,
                                           "/lib/y.so", 8, 9, 3, 0x1000);
  // The arguments are old start, new start, old length and new length. The middle two pages leave
  // and arrive as three, while the pages on both sides stay as separate areas. The moved area
  // starts 0x1000 into the old one, so its offset is 0x1000 + 0x1000 = 0x2000.
  RangeMemoryManager::remapMemory(0x21000, 0x50000, 0x2000, 0x3000);
  expectShapes(areas(), {{0x20000, 0x1000, 0x1000, "/lib/y.so", false, 2},
                         {0x23000, 0x1000, 0x4000, "/lib/y.so", false, 2},
                         {0x50000, 0x3000, 0x2000, "/lib/y.so", false, 2}});
  VMArea* moved = RangeMemoryManager::findAreaContaining(0x50000);
  ASSERT_NE(moved, nullptr);
  EXPECT_TRUE(moved->read);
  EXPECT_TRUE(moved->execute);
  EXPECT_EQ(moved->device, 8u);
  EXPECT_EQ(moved->inode, 9u);
  EXPECT_TRUE(moved->fileBacked);
  // The pointers are compared, not the text: the moved area needs its own copy of the name so that
  // neither area depends on the other's lifetime.
  EXPECT_NE(moved->name, RangeMemoryManager::findAreaContaining(0x20000)->name);

  // A move onto its own start grows the record in place, over what lay behind it.
  record(0x60000, 0x1000, MEMORY_MAP_STACK, "[stack]");
  record(0x5F000, 0x1000);
  // The new range 0x5F000 to 0x61000 covers both the ordinary area and the stack's old place. The
  // type and name must therefore be taken from the old record before that range is cleared.
  RangeMemoryManager::remapMemory(0x60000, 0x5F000, 0x1000, 0x2000);
  VMArea* grown = RangeMemoryManager::findAreaContaining(0x5F000);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(grown->start, 0x5F000u);
  EXPECT_EQ(grown->length, 0x2000u);
  EXPECT_EQ(grown->type, MEMORY_MAP_STACK);
  EXPECT_STREQ(grown->name, "[stack]");
}

// The moved area grows from one page to two, so a join with the one-page neighbour gives 0x3000.
// Moved to 0x30000 it ends at 0x32000 and touches the neighbour there; at 0x32000 a free page
// separates it from the one at 0x30000.
TEST_F(AreaList, RemappedNamelessHeapJoinsATouchingHeapArea) {
  struct Case {
    const char* what;
    std::uint32_t neighbour;
    const char* neighbourName;
    std::uint32_t newStart;
    std::size_t areasAfter;
  } cases[] = {
      {"after a heap area", 0x30000, nullptr, 0x31000, 1},
      {"before a heap area", 0x32000, nullptr, 0x30000, 1},
      {"beside a named heap area", 0x30000, "[heap]", 0x31000, 2},
      {"apart from a heap area", 0x30000, nullptr, 0x32000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RangeMemoryManager::resetForTesting();
    record(c.neighbour, 0x1000, MEMORY_MAP_HEAP, c.neighbourName);
    record(0x40000, 0x1000, MEMORY_MAP_HEAP);
    RangeMemoryManager::remapMemory(0x40000, c.newStart, 0x1000, 0x2000);
    std::vector<AreaShape> shapes = areas();
    ASSERT_EQ(shapes.size(), c.areasAfter);
    EXPECT_EQ(RangeMemoryManager::findAreaContaining(0x40000), nullptr);
    VMArea* joined = RangeMemoryManager::findAreaContaining(c.newStart);
    ASSERT_NE(joined, nullptr);
    if (c.areasAfter == 1) {
      EXPECT_EQ(joined->length, 0x3000u);
      EXPECT_EQ(joined->type, MEMORY_MAP_HEAP);
    }
  }
}

// There is no record to take attributes from, so the move ends the process with code 1. The
// expected text shows the old address, not the new one.
TEST_F(AreaList, RemappingAnUnmappedAddressIsAnInternalError) {
  record(0x10000, 0x1000);
  EXPECT_EXIT(RangeMemoryManager::remapMemory(0x60000, 0x70000, 0x1000, 0x1000), ::testing::ExitedWithCode(1),
              "\\[RangeMemoryManager\\]Asked to move map at :0x60000 , no map contains that address!");
}

TEST_F(AreaList, RangeIsFreeOnlyWhereNoAreaMeetsIt) {
  record(0x10000, 0x2000);
  // Ends are exclusive: a range may stop at 0x10000 or start at 0x12000, but one byte more on
  // either side meets the area. An empty range does not count as free, nor does one that passes
  // the space limit, and the 64-bit bounds let that last end be written without wrapping.
  struct Case {
    std::uint64_t start, end;
    bool free;
  } cases[] = {
      {0x8000, 0x10000, true},
      {0x12000, 0x20000, true},
      {0x8000, 0x10001, false},
      {0x11FFF, 0x13000, false},
      {0x10800, 0x11000, false},
      {0x13000, 0x13000, false},
      {0xFFFF0000u, SUBJECT_SPACE_LIMIT, true},
      {0xFFFF0000u, SUBJECT_SPACE_LIMIT + 1, false},
  };
  for (const Case& c : cases) EXPECT_EQ(RangeMemoryManager::isRangeFree(c.start, c.end), c.free) << std::hex << c.start;
}

TEST_F(AreaList, TotalExecutableLength) {
  RangeMemoryManager::recordMappingInRange(0x10000, 0x3000, true, false, true, 2, false, nullptr, 0, 0, -1, 0);
  record(0x20000, 0x1000);
  RangeMemoryManager::recordMappingInRange(0x30000, 0x2000, false, false, true, 0, false, nullptr, 0, 0, -1, 0);
  // Execute alone decides: the unreadable area counts as well, giving 0x3000 + 0x2000, and the
  // area without execute adds nothing.
  EXPECT_EQ(RangeMemoryManager::totalExecutableLength(), 0x5000u);
}

TEST(ZeroSubjectMemory, ClearsExactlyTheRangeInOrder) {
  // The routine takes a subject address and the test reads the result at the same host address, so
  // the pages must sit at a fixed place below 4 GiB.
  void* page = mmap(reinterpret_cast<void*>(0x20000000), 0x2000, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  ASSERT_NE(page, MAP_FAILED);
  unsigned char* bytes = static_cast<unsigned char*>(page);
  // With lines of 128 bytes the cleared range 100 to 1100 starts and ends inside a line: 28 bytes
  // up to the first boundary, 7 whole lines up to 1024 and 76 bytes after them.
  targetDataCacheLineSize = 128;
  for (bool ordered : {true, false}) {
    SCOPED_TRACE(ordered);
    // A non-zero fill shows both kinds of error, a byte left uncleared inside the range and a byte
    // cleared outside it.
    std::memset(bytes, 0xAA, 0x2000);
    // The same range is cleared with the flag on and off, and the resulting bytes must not depend
    // on it.
    addressSpaceIDsInUse = ordered;
    zeroSubjectMemory(0x20000000 + 100, 1000);
    for (unsigned i = 0; i < 0x2000; ++i) {
      ASSERT_EQ(bytes[i], (i >= 100 && i < 1100) ? 0 : 0xAA) << i;
    }
  }
  // The flag is global and the loop leaves it false, so it is set again for the tests that follow.
  addressSpaceIDsInUse = true;
  munmap(page, 0x2000);
}

}  // namespace
