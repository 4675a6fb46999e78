// Subject code backup records over real subject pages (the oracle's window): their layout,
// what a check compares, and the windows read through the address-space page map.
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "ExecutedOracle.h"
#include "generationController/common/SubjectCodeBackupBuilder.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/memory/SubjectCodeBackupStore.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

using codegentest::ORACLE_WINDOW;
using codegentest::ORACLE_WINDOW_BYTES;

// A run of subject code bytes: {6, 3} covers the window's bytes 6, 7 and 8.
struct Range {
  std::uint32_t offset;  // from the window's start
  std::uint32_t count;
};

class SubjectCodeBackupTest : public codegentest::ExecutedOracleTest {
 protected:
  // The members are initialized in declaration order, so blocks is ready when partition takes it.
  // The partition's upper bound is the window's last byte, not the address past it.
  SubjectCodeBackupTest()
      : blocks(BlockStore::create(MSK_SMALL)),
        partition(ORACLE_WINDOW, ORACLE_WINDOW + ORACLE_WINDOW_BYTES - 1, true, blocks) {
    // The factor 13 is odd, so within any 256 consecutive bytes no value repeats (1, 14, 27, ...).
    // A window copied from a slightly wrong offset therefore fails the comparison.
    for (std::uint32_t i = 0; i < ORACLE_WINDOW_BYTES; ++i) window[i] = static_cast<std::uint8_t>(i * 13 + 1);
    context->currentPartition = &partition;
  }
  // The context belongs to the base fixture and outlives partition, so its pointer is taken back
  // before the member is destroyed.
  ~SubjectCodeBackupTest() override { context->currentPartition = nullptr; }

  // The record of the ranges as the window holds them now.
  SubjectCodeBackupHead* build(const std::vector<Range>& ranges, std::uint32_t revision = 0) {
    // The logger dies on return while the callers go on using the head, so the record has to hold
    // the bytes itself.
    SubjectCodeLogger logger;
    // A run has two addresses: the subject address that the record names, and the host pointer
    // from which its bytes are taken.
    for (const Range& range : ranges) logger.append(ORACLE_WINDOW + range.offset, window + range.offset, range.count);
    return buildSubjectCodeBackup(&logger.runs, context, revision);
  }

  BlockStore* blocks;
  Partition partition;
};

TEST_F(SubjectCodeBackupTest, TheRecordHoldsItsHeadAndWholeDoublewordWindows) {
  // The three shapes are a range that crosses a doubleword boundary, an aligned one of two whole
  // doublewords, and a single byte inside a doubleword.
  const std::vector<Range> ranges = {{6, 3}, {0x40, 16}, {0x101, 1}};
  SubjectCodeBackupHead* head = build(ranges, 7);
  const auto payload = reinterpret_cast<std::uintptr_t>(head);
  // The payload's first 4-byte boundary at least 8 bytes in; the record's size word.
  auto* record = reinterpret_cast<SubjectCodeBackupRecord*>(payload - 8);
  EXPECT_EQ(payload % 8, 0u);
  // The byte counts are 3 + 16 + 1 = 20, so the sum is 96 + 20 + 20 + 7 = 143, which the mask
  // brings down to 136.
  EXPECT_EQ(record->size, (32u * 3 + 20 + 20 + 7) & ~7u) << "32n + the byte counts + 20, rounded to doublewords";
  EXPECT_EQ(head->rangeCount, 3u);
  EXPECT_EQ(head->revision, 7u);
  EXPECT_EQ(head->low, ORACLE_WINDOW + 6);
  // The upper bound is exclusive: the last range is one byte at 0x101, so it ends at 0x102.
  EXPECT_EQ(head->high, ORACLE_WINDOW + 0x102);
  EXPECT_EQ(head->mismatch, 0u);

  SubjectCodeBackupEntry* entry = firstBackupEntry(head);
  for (const Range& range : ranges) {
    SCOPED_TRACE(range.offset);
    EXPECT_EQ(entry->start, ORACLE_WINDOW + range.offset);
    EXPECT_EQ(entry->count, range.count);
    const std::uint8_t* saved = backupWindow(entry);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(saved) % 8, 0u);
    // The start is rounded down and the end up to 8. For {6, 3} this gives 0 to 16, two
    // doublewords for three bytes; for {0x101, 1} it gives 0x100 to 0x108.
    const std::uint32_t from = range.offset & ~7u;
    const std::uint32_t to = (range.offset + range.count + 7) & ~7u;
    EXPECT_EQ(backupWindowSize(entry->start, entry->count), to - from);
    EXPECT_EQ(std::memcmp(saved, window + from, to - from), 0) << "the window is the doublewords around the range";
    EXPECT_LE(reinterpret_cast<std::uintptr_t>(saved + (to - from)), payload + record->size);
    // Entries vary in length with their windows, so the next one is reached from the current one
    // and not by an index.
    entry = nextBackupEntry(entry);
  }
}

TEST_F(SubjectCodeBackupTest, AChecksComparesOnlyTheRangesBytes) {
  struct Case {
    const char* what;
    std::vector<Range> ranges;
    std::uint32_t changed;  // the window byte changed after the record was built
    bool passes;
  };
  // Each pair of rows sits on an edge of the compared bytes. {6, 3} saves bytes 0 to 15 but
  // compares only 6 to 8, so 5 and 9 may change. {0x200, 20} ends with byte 0x213, so 0x214 is
  // already outside.
  const Case cases[] = {
      {"3 bytes at 6: the first doubleword's last byte", {{6, 3}}, 7, false},
      {"3 bytes at 6: the second doubleword's first byte", {{6, 3}}, 8, false},
      {"3 bytes at 6: before the range, in its window", {{6, 3}}, 5, true},
      {"3 bytes at 6: after the range, in its window", {{6, 3}}, 9, true},
      {"an aligned range: its last doubleword", {{0x40, 16}}, 0x4f, false},
      {"an aligned range: its first byte", {{0x40, 16}}, 0x40, false},
      {"an aligned range: the byte after it", {{0x40, 16}}, 0x50, true},
      {"one byte of a doubleword", {{0x103, 1}}, 0x103, false},
      {"the second of two ranges", {{0x10, 2}, {0x200, 20}}, 0x213, false},
      {"outside both ranges", {{0x10, 2}, {0x200, 20}}, 0x214, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SubjectCodeBackupHead* head = build(c.ranges);
    // The unchanged code must pass first; otherwise a failure after the change would prove
    // nothing.
    EXPECT_TRUE(checkSubjectCodeBackup(nullptr, head));
    // An exclusive or with a nonzero value is sure to change the byte, and the same operation
    // below restores it, so the next case starts from the same pattern.
    window[c.changed] ^= 0x5a;
    EXPECT_EQ(checkSubjectCodeBackup(nullptr, head), c.passes);
    EXPECT_EQ(head->mismatch, c.passes ? 0u : 1u);
    window[c.changed] ^= 0x5a;
    // Once it has failed, it fails for good, even with the code changed back.
    EXPECT_EQ(checkSubjectCodeBackup(nullptr, head), c.passes);
  }
}

TEST_F(SubjectCodeBackupTest, AnEmptyRecordPassesEveryCheckAndANullOneNone) {
  SubjectCodeBackupHead* head = build({});
  EXPECT_EQ(head->rangeCount, 0u);
  // With no range to narrow them, the bounds stay inverted, low above high, and so enclose no
  // address.
  EXPECT_EQ(head->low, 0xffffffffu);
  EXPECT_EQ(head->high, 0u);
  window[0] ^= 1;
  EXPECT_TRUE(checkSubjectCodeBackup(nullptr, head));
  EXPECT_FALSE(checkSubjectCodeBackup(nullptr, nullptr));
}

// While the address-space page map is in use, the bytes around a range come from the copy
// of the subject space that holds the page; otherwise from the subject address.
TEST_F(SubjectCodeBackupTest, WindowsAreReadThroughThePageMapWhenItIsInUse) {
  constexpr std::uint32_t VIEW = 1;
  // The view's number forms the upper 32 bits of the address, so the copy of a subject page lies
  // at the same offset in the view's own 4 GB.
  const std::uint64_t copyAddress = std::uint64_t{VIEW} << 32 | ORACLE_WINDOW;
  // The mapping must land exactly there without replacing one that exists, so the returned address
  // is compared with the wanted one.
  void* copy = mmap(reinterpret_cast<void*>(copyAddress), 4096, PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(copy, reinterpret_cast<void*>(copyAddress));
  std::memset(copy, 0xc3, 4096);
  ensurePageMaps();
  // The map outlives this test, so the page's entry is kept and put back below.
  const std::uint16_t entryBefore = subjectPageMap[ORACLE_WINDOW >> SUBJECT_PAGE_SHIFT];
  setAddressSpaceIDOfPage(ORACLE_WINDOW, VIEW);
  // These values occur neither in the copy nor in the window's bytes used here, so they show that
  // the range itself comes from the logger's run in both modes.
  const std::uint8_t saved[] = {1, 2, 3};
  // The range 0x22 to 0x24 lies inside the doubleword 0x20 to 0x27, so two bytes before it and
  // three after it must be read from memory. The result is a copy of those 8 bytes.
  auto windowOf = [&](bool inUse) {
    addressSpaceIDsInUse = inUse;
    SubjectCodeLogger logger;
    logger.append(ORACLE_WINDOW + 0x22, saved, 3);
    SubjectCodeBackupHead* head = buildSubjectCodeBackup(&logger.runs, context, 0);
    return std::vector<std::uint8_t>(backupWindow(firstBackupEntry(head)), backupWindow(firstBackupEntry(head)) + 8);
  };
  const std::vector<std::uint8_t> viaMap = windowOf(true);
  // Running the direct case last also leaves the page map switched off.
  const std::vector<std::uint8_t> direct = windowOf(false);
  // The entry is restored before the copy is unmapped, so the map never names a view whose page is
  // gone. The vectors compared below are copies and don't need the mapping.
  subjectPageMap[ORACLE_WINDOW >> SUBJECT_PAGE_SHIFT] = entryBefore;
  munmap(copy, 4096);
  EXPECT_EQ(viaMap, (std::vector<std::uint8_t>{0xc3, 0xc3, 1, 2, 3, 0xc3, 0xc3, 0xc3}));
  EXPECT_EQ(direct, (std::vector<std::uint8_t>{window[0x20], window[0x21], 1, 2, 3, window[0x25], window[0x26],
                                               window[0x27]}));
}

}  // namespace
