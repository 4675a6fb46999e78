/*
 * Tests the code manager that keeps subject code in many partitions: how an address is found, how
 * inactive pieces become active partitions with a block store, and how added, removed, written or
 * changed ranges cut, merge or demote them. A real manager runs against a fake repository and
 * recorders for signals, evacuations and dropped ranges; the tests then read its lists, page
 * rights and counters. Bodies using the fixture start with the lock held and release it around
 * calls that take locks themselves. Switches and modes are global, so loops over cases reset them
 * and discard their ranges before the next case.
 */
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <csetjmp>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CodeManagerTestSupport.h"
#include "fuse/Tppc/HostPlatformProbe.h"
#include "memoryManagement/common/MemoryManagementLinks.h"
#include "translationController/common/ExecStubs.h"
#include "subjectMachineStateManager/common/SafePointRestart.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/BlockCode.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLinks.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "translationDataManager/subjectCodeManager/PartitionManagerMode.h"
#include "translationDataManager/subjectCodeManager/SubjectCodeManager.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

using namespace cmtest;

namespace {

constexpr int R = PROT_READ;
constexpr int W = PROT_WRITE;
constexpr int X = PROT_EXEC;

// An inactive piece as a test expects it. record: -1 none, 0 not cacheable, 1 cacheable;
// inode and size are compared when a record is expected.
struct Piece {
  // Both bounds are inclusive. The size belongs to the record and not to the piece, so it can
  // differ from upper - lower + 1 after a cut or a merge.
  std::uint32_t lower, upper;
  int record;
  std::uint64_t inode, size;
  bool isVolatile;
};

// Turns a piece into text, so that whole lists can be compared at once and a failed comparison
// prints readable ranges.
std::string describe(const Piece& piece) {
  char text[160];
  std::snprintf(text, sizeof text, "[%#x, %#x] record %d inode %llu size %#llx volatile %d", piece.lower, piece.upper,
                piece.record, static_cast<unsigned long long>(piece.inode), static_cast<unsigned long long>(piece.size),
                piece.isVolatile);
  return text;
}

// Bounds of an active partition, both inclusive.
struct Range {
  std::uint32_t lower, upper;
  bool operator==(const Range& other) const { return lower == other.lower && upper == other.upper; }
};

// Used when a comparison of ranges fails; the stream is set back to decimal so that later numbers
// print as usual.
std::ostream& operator<<(std::ostream& stream, const Range& range) {
  return stream << std::hex << "[" << range.lower << ", " << range.upper << "]" << std::dec;
}

// The rights a piece of the given volatility gets: read, write as its volatility, execute.
int pieceRights(bool isVolatile) { return R | X | (isVolatile ? W : 0); }

// Fixture for the tests of SubjectCodeManager. It owns the manager and publishes it through
// theCodeManager; the manager goes before the base fixture in TearDown, as its partitions hold
// stores created through the repository.
class SubjectCodeManagerTest : public CodeManagerFixture {
 public:
  void SetUp() override {
    CodeManagerFixture::SetUp();
    renew();
    lock();
  }
  void TearDown() override {
    owned.reset();
    CodeManagerFixture::TearDown();
  }

  // A new manager in place of the current one, which is destroyed with its partitions.
  void renew() {
    // The old manager is destroyed first; a plain assignment from make_unique would build the new
    // one while the old one and its partitions still existed.
    owned.reset();
    owned = std::make_unique<SubjectCodeManager>();
    manager = owned.get();
    theCodeManager = manager;
  }

  // Registers a range as program loading or a mapper would; a record of the given inode
  // describes it when inode is not 0, and a new store makes it active at once when asked.
  void add(std::uint32_t lower, std::uint32_t upper, bool isVolatile, std::uint64_t inode = 0, bool active = false,
           bool exact = true) {
    // The sum is done in 64 bits because the bounds are inclusive: 0x10000 to 0x1FFFF gives
    // 0x10000, and the full address space would wrap to 0 in 32 bits.
    CacheablePartitionInfo info = fileRecord(inode, std::uint64_t{upper} - lower + 1);
    BlockStore* store = active ? repository.createBlockStore(lower, upper) : nullptr;
    mapAsTheSubject(lower, upper, isVolatile);
    manager->addCodeRange(context, lower, upper, isVolatile, exact, inode != 0 ? &info : nullptr, store);
  }

  // The page-map entries the subject's mapping of the pages of [lower, upper] leaves before
  // the code manager hears of it: readable and executable, and writable when volatile. The
  // code manager gives no right the subject's mapping lacks.
  static void mapAsTheSubject(std::uint32_t lower, std::uint32_t upper, bool writable) {
    ensurePageMaps();
    // Walks whole pages with both ends included, so a range that begins or ends inside a page
    // still maps that page. For 0x10000 to 0x1FFFF it writes the entries 0x10 to 0x1F.
    for (std::uint64_t page = lower >> SUBJECT_PAGE_SHIFT; page <= upper >> SUBJECT_PAGE_SHIFT; ++page) {
      subjectPageMap[page] = mappedPageEntry(0, true, writable, true, false);
    }
  }

  // Lists the pieces in the manager's own order, so tests that compare the result directly also
  // pin where new pieces are placed. A piece without a record is shown as record -1 with inode and
  // size 0.
  std::vector<std::string> inactive() const {
    std::vector<std::string> pieces;
    for (auto* node = manager->inactivePartitions.head; node != nullptr; node = node->next) {
      const InactivePartition* piece = node->item;
      const CacheablePartitionInfo* info = piece->info;
      pieces.push_back(
          describe({piece->lower, piece->upper, info == nullptr ? -1 : info->cacheable,
                    info == nullptr ? 0 : info->inode, info == nullptr ? 0 : info->size, piece->isVolatile != 0}));
    }
    return pieces;
  }
  // Works on a copy of each piece, so that inode and size can be zeroed when no record is
  // expected; the text then matches what inactive() gives for a piece without a record.
  static std::vector<std::string> described(const std::vector<Piece>& pieces) {
    std::vector<std::string> texts;
    for (Piece piece : pieces) {
      if (piece.record < 0) piece.inode = piece.size = 0;
      texts.push_back(describe(piece));
    }
    return texts;
  }
  // Reads the list from its head, so the result also shows the order in which partitions were
  // activated.
  std::vector<Range> active() const {
    std::vector<Range> ranges;
    for (auto* node = manager->activePartitions.head; node != nullptr; node = node->next) {
      ranges.push_back({node->item->lower, node->item->upper});
    }
    return ranges;
  }
  // Returns null when no active partition holds the address. Callers that dereference the result
  // directly rely on having just activated that range.
  Partition* activeAt(std::uint32_t address) {
    for (auto* node = manager->activePartitions.head; node != nullptr; node = node->next) {
      if (node->item->lower <= address && address <= node->item->upper) return node->item;
    }
    return nullptr;
  }
  // Searches every slot, because a partition's place in the round-robin array depends on how many
  // entries were written before it.
  bool isRecent(const Partition* partition) const {
    return std::find(std::begin(manager->recentPartitions), std::end(manager->recentPartitions), partition) !=
           std::end(manager->recentPartitions);
  }

  std::unique_ptr<SubjectCodeManager> owned;
  SubjectCodeManager* manager = nullptr;
};

// Finding and activation.

TEST_F(SubjectCodeManagerTest, RecentPartitionsAreAskedFirstAndFilledRoundRobin) {
  // With 20 slots, the partitions with index 0 to 19 fill the array and index 20 lands in slot 0
  // again, leaving the next index at 1. The partition with index 0 is then missing from the array,
  // so finding it must fall back to the active list, and the hit is written over slot 1.
  std::vector<Partition*> partitions;
  for (std::uint32_t i = 1; i <= 21; ++i) {
    add(i << 20, (i << 20) + 0xFFFF, false, 0, true);
    partitions.push_back(activeAt(i << 20));
  }
  // The 21st entry written overwrote the first.
  EXPECT_EQ(manager->recentPartitions[0], partitions[20]);
  EXPECT_EQ(manager->recentPartitions[1], partitions[1]);
  EXPECT_EQ(manager->nextRecentIndex, 1u);

  // A hit from the list is written at the next index.
  EXPECT_EQ(manager->findPartition((1u << 20) + 0x10), partitions[0]);
  EXPECT_EQ(manager->recentPartitions[1], partitions[0]);
  EXPECT_EQ(manager->nextRecentIndex, 2u);
  // A recent hit writes nothing.
  EXPECT_EQ(manager->findPartition((21u << 20) + 0xFFFF), partitions[20]);
  EXPECT_EQ(manager->nextRecentIndex, 2u);
  // A miss is not remembered: 0x10000 lies below the first partition at 0x100000, and neither the
  // result nor the index changes.
  EXPECT_EQ(manager->findPartition(0x10000), nullptr);
  EXPECT_EQ(manager->nextRecentIndex, 2u);
}

TEST_F(SubjectCodeManagerTest, AcquiringAnAddressOutsideEveryPartitionEndsTheProcess) {
  // The upper bound is inclusive, so 0x20000 is the first address past this piece. The exit is
  // expected in a child process, which leaves the fixture's own manager as it was.
  add(0x10000, 0x1FFFF, false);
  EXPECT_EXIT(manager->acquirePartition(context, 0x20000), testing::ExitedWithCode(1),
              "No active or inactive partition exists for SubjectAddress 0x20000\\.");
}

TEST_F(SubjectCodeManagerTest, AFailedActivationEndsTheProcess) {
  // The range is added without a store and so stays inactive. Acquiring it must therefore go
  // through activatePartition, whose null result has to end the process instead of reaching the
  // caller.
  class NoActivation : public SubjectCodeManager {
   public:
    Partition* activatePartition(ThreadContext*, InactivePartition*) override { return nullptr; }
  } refusing;
  refusing.addCodeRange(context, 0x10000, 0x1FFFF, false, true, nullptr, nullptr);
  EXPECT_EXIT(refusing.acquirePartition(context, 0x10010), testing::ExitedWithCode(1),
              "No active partition could be acquired for SubjectAddress 0x10010");
}

// The caches are asked exactly when the piece has a record and its effective volatility is off,
// that is, when neither the always switch is set nor the flag is set without the never switch. In
// the fourth case the flag is set but the never switch cancels it, so the lookup happens; in the
// last one the always switch wins over the never switch and no lookup is made.
TEST_F(SubjectCodeManagerTest, ActivationAsksTheCachesOnlyForRecordedPiecesThatStayUnwritten) {
  struct Case {
    bool record, flag, always, never, asks;
  } cases[] = {
      {true, false, false, false, true}, {false, false, false, false, false}, {true, true, false, false, false},
      {true, true, false, true, true},   {true, false, true, false, false},   {true, true, true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.record << c.flag << c.always << c.never);
    // Each case needs an empty manager, since the same range is registered every time and a
    // leftover partition would be found without any activation.
    renew();
    repository.lookups.clear();
    repository.created.clear();
    FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = c.always;
    FORCE_PARTITIONS_NEVER_VOLATILE_SW = c.never;
    CacheablePartitionInfo info = fileRecord(9, 0x10000);
    manager->addCodeRange(context, 0x10000, 0x1FFFF, c.flag, true, c.record ? &info : nullptr, nullptr);
    Partition* partition = manager->acquirePartition(context, 0x18000);
    ASSERT_NE(partition, nullptr);
    ASSERT_EQ(repository.lookups.size(), c.asks ? 1u : 0u);
    if (c.asks) {
      EXPECT_EQ(repository.lookups[0].lower, 0x10000u);
      EXPECT_EQ(repository.lookups[0].record.inode, 9u);
    }
    // Nothing was found: the partition got a new store sized for its range.
    ASSERT_EQ(repository.created.size(), 1u);
    EXPECT_EQ(repository.created[0], std::make_pair(0x10000u, 0x1FFFFu));
    // Promoting a volatile piece turns this mode on; it is cleared so that each case starts alike.
    partitionSyncMode = false;
  }
}

// The partition must use the very store that the repository returned, and no new one may be
// created beside it. Acquiring by the last byte also shows that the lookup of inactive pieces
// includes the upper bound.
TEST_F(SubjectCodeManagerTest, AStoreFromTheCachesIsPromoted) {
  BlockStore* cached = BlockStore::create(MSK_XSMALL);
  repository.stores[0x10000] = cached;
  add(0x10000, 0x1FFFF, false, 5);
  Partition* partition = manager->acquirePartition(context, 0x1FFFF);
  ASSERT_NE(partition, nullptr);
  EXPECT_EQ(partition->blockStore, cached);
  EXPECT_TRUE(repository.created.empty());
}

// The rule is: always, or the piece's flag without never. With both switches set, always wins. The
// same rule is asked of an inactive piece, of the promotion's result and of the active partition,
// because a disagreement would protect or cache code under one answer and treat it under another.
TEST_F(SubjectCodeManagerTest, VolatilityFollowsOneRuleForPiecesAndPartitions) {
  struct Case {
    bool always, never, flag, expected;
  } cases[] = {
      {false, false, false, false}, {false, false, true, true}, {false, true, true, false}, {false, true, false, false},
      {true, false, false, true},   {true, true, false, true},  {true, true, true, true},   {true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.always << c.never << c.flag);
    FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = c.always;
    FORCE_PARTITIONS_NEVER_VOLATILE_SW = c.never;
    // This piece stands outside the manager's lists and only answers the question; the partition
    // below is promoted from a separate piece registered with the same flag.
    InactivePartition piece(0x10000, 0x1FFFF, nullptr, c.flag);
    EXPECT_EQ(piece.effectiveVolatility(), c.expected);
    add(0x10000, 0x1FFFF, c.flag);
    Partition* promoted = manager->acquirePartition(context, 0x10000);
    EXPECT_EQ(promoted->isVolatile, c.expected ? 1 : 0);
    EXPECT_EQ(promoted->effectiveVolatility(), c.expected);
    // Discards the range, so that the next case does not find this partition, and clears what a
    // volatile promotion leaves behind: the flush request and the mode.
    manager->removeCodeRange(context, 0x10000, 0x1FFFF);
    manager->flushRequested = 0;
    partitionSyncMode = false;
  }
}

TEST_F(SubjectCodeManagerTest, PromotionMakesTheInactivePartitionActiveAndReadOnly) {
  add(0x10000, 0x1FFFF, false, 7);
  add(0x30000, 0x3FFFF, false);
  // The piece is looked up and promoted by hand, so the test controls the store and no cache
  // lookup takes part. The pointer must not be used after the promotion, because the piece has
  // then left the inactive list.
  InactivePartition* piece = manager->findInactivePartition(0x10000);
  ASSERT_NE(piece, nullptr);
  BlockStore* store = repository.createBlockStore(0x10000, 0x1FFFF);
  Partition* partition = manager->promotePartition(context, piece, store);

  EXPECT_EQ(partition->lower, 0x10000u);
  EXPECT_EQ(partition->upper, 0x1FFFFu);
  EXPECT_EQ(partition->blockStore, store);
  EXPECT_EQ(partition->isVolatile, 0);
  ASSERT_NE(partition->cacheInfo, nullptr);
  EXPECT_EQ(partition->cacheInfo->inode, 7u);
  EXPECT_EQ(partition->cacheInfo->cacheable, 1);
  EXPECT_EQ(active(), (std::vector<Range>{{0x10000, 0x1FFFF}}));
  EXPECT_TRUE(isRecent(partition));
  EXPECT_EQ(inactive(), described({{0x30000, 0x3FFFF, -1, 0, 0, false}}));
  EXPECT_EQ(manager->findInactivePartition(0x10000), nullptr);
  EXPECT_EQ(manager->findPartition(0x1FFFF), partition);
  EXPECT_EQ(rightsAt(0x10000), R | X);
  EXPECT_EQ(rightsAt(0x1F000), R | X);
  // The page just past the inclusive end was never mapped and must not gain any right from the
  // promotion next to it.
  EXPECT_EQ(rightsAt(0x20000), 0);
  EXPECT_EQ(rightsAt(0x30000), R | X);  // the inactive one keeps the subject's own rights
  EXPECT_TRUE(sends.empty());
  EXPECT_FALSE(manager->isFlushRequested());
}

// Only blocks that have target code are marked. The block at 0x10010 never gets any and is left
// out even with the switch on, while the two blocks given a stub's address are both marked.
TEST_F(SubjectCodeManagerTest, LoadingInAdvanceMarksEveryTranslatedBlockOfTheStore) {
  for (bool inAdvance : {false, true}) {
    SCOPED_TRACE(inAdvance);
    // The counters are cleared in each pass, so marks made in one pass cannot satisfy the
    // expectation of another.
    counts = CountCalls();
    LOAD_BLOCKSTORES_IN_ADVANCE = inAdvance;
    BlockStore* store = BlockStore::create(MSK_XSMALL);
    const X86CompatibilityTag tag;
    store->allocateBasicBlock(0x10010, tag, context);
    store->allocateBasicBlock(0x10020, tag, context)->setTargetCodePtr(reinterpret_cast<TargetCode>(execLeaveRunLoop));
    store->allocateBasicBlock(0x10030, tag, context)->setTargetCodePtr(reinterpret_cast<TargetCode>(execCacheFlush));
    add(0x10000, 0x1FFFF, false);
    manager->promotePartition(context, manager->findInactivePartition(0x10000), store);
    EXPECT_EQ(counts.marked, inAdvance ? (std::vector<std::uint32_t>{0x10020, 0x10030}) : std::vector<std::uint32_t>{});
    manager->removeCodeRange(context, 0x10000, 0x1FFFF);
  }
}

// The first volatile promotion turns partitionSyncMode on, requests a flush and signals the
// promoting thread itself. Later volatile promotions find the mode already on and neither request
// nor signal again, which is why the count of sends stays at 1. The classic mechanism leaves the
// mode word at 64.
TEST_F(SubjectCodeManagerTest, FirstVolatilePromotionUnderTheClassicMechanismFlushesOnce) {
  preciseMechanismActive = false;
  partitionManagerMode = 64;
  add(0x10000, 0x1FFFF, true);
  add(0x30000, 0x3FFFF, true);

  manager->acquirePartition(context, 0x10000);
  EXPECT_TRUE(partitionSyncMode);
  EXPECT_EQ(partitionManagerMode, 64u);
  EXPECT_TRUE(manager->isFlushRequested());
  ASSERT_EQ(sends.size(), 1u);
  EXPECT_EQ(sends[0].threadId, static_cast<int>(context->threadId));
  EXPECT_EQ(sends[0].signal, 62);

  // The signal's handler runs the flush at the thread's next safe point.
  unlock();
  // The flush takes the lock itself, so the test must not hold it at this call. The mode survives
  // the flush; otherwise the promotions below would ask for another one.
  EXPECT_TRUE(manager->flushIfRequested(context));
  lock();
  EXPECT_TRUE(active().empty());

  // The ranges are activated in the opposite order of their addresses, so the expected list shows
  // that new partitions go to the end and are not sorted.
  manager->acquirePartition(context, 0x30000);
  manager->acquirePartition(context, 0x10000);
  EXPECT_FALSE(manager->isFlushRequested());
  EXPECT_EQ(sends.size(), 1u);
  EXPECT_EQ(active(), (std::vector<Range>{{0x30000, 0x3FFFF}, {0x10000, 0x1FFFF}}));
}

TEST_F(SubjectCodeManagerTest, AFailedSelfSignalEndsTheProcess) {
  // With sends failing, the volatile promotion cannot signal its own thread. It must end the
  // process, as the flush it asked for would otherwise have nothing to start it.
  failSends = true;
  add(0x10000, 0x1FFFF, true);
  EXPECT_EXIT(manager->acquirePartition(context, 0x10000), testing::ExitedWithCode(1),
              "Failed to send signal to [0-9]+, errno was 1");
}

// Two rules meet in the table. Under the precise mechanism the mode word ends at 63 whether it was
// 0, 1 or 63, and under the classic one it stays as it was. A flush is requested when
// partitionSyncMode was still off or when the mode word changed: (true, true, 1) becomes 63 and
// flushes, while (true, true, 63) changes nothing and does not.
TEST_F(SubjectCodeManagerTest, PromotionRaisesTheModeAsThePreciseMechanismAsks) {
  struct Case {
    bool precise, syncBefore;
    std::uint32_t modeBefore, modeAfter;
    bool flush;
  } cases[] = {
      {false, false, 64, 64, true}, {false, true, 64, 64, false}, {true, false, 0, 63, true},
      {true, true, 0, 63, true},    {true, true, 1, 63, true},    {true, true, 63, 63, false},
      {true, false, 63, 63, true},
  };
  add(0x30000, 0x3FFFF, false, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.precise << c.syncBefore << c.modeBefore);
    preciseMechanismActive = c.precise;
    partitionSyncMode = c.syncBefore;
    partitionManagerMode = c.modeBefore;
    manager->flushRequested = 0;
    InactivePartition* recorded = manager->findInactivePartition(0x30000);
    // A preset -1 shows whether the record was rewritten. It must survive in the cases where the
    // mode word stays the same, even if those request a flush.
    recorded->info->preciseCode = -1;
    raisePartitionManagerModeOnPromotion(PROMOTION_MODE_BITS);
    EXPECT_TRUE(partitionSyncMode);
    EXPECT_EQ(partitionManagerMode, c.modeAfter);
    EXPECT_EQ(manager->isFlushRequested(), c.flush);
    // A raise makes the records take the new mode word.
    const bool raised = c.modeAfter != c.modeBefore;
    // The record stores the mode word shifted up by one bit, so 63 appears as 126. The low bit
    // carries the dynamic precise setting, which shows as 127 in the flush test that turns it on.
    EXPECT_EQ(recorded->info->preciseCode, raised ? static_cast<std::int32_t>(c.modeAfter * 2) : -1);
  }
}

// Clearing the cacheable mark on a piece without a record is accepted and does nothing, so callers
// need no check for it. Setting the mark there ends the process, because nothing would describe
// the file that the translations belong to.
TEST(InactivePartitionRecord, OnlyARecordCanBeMarkedCacheable) {
  const CacheablePartitionInfo record = fileRecord(1, 0x10000);
  InactivePartition recorded(0x10000, 0x1FFFF, cacheableCopy(&record), false);
  EXPECT_EQ(recorded.info->cacheable, 1);
  recorded.setCacheable(false);
  EXPECT_EQ(recorded.info->cacheable, 0);
  recorded.setCacheable(true);
  EXPECT_EQ(recorded.info->cacheable, 1);

  InactivePartition anonymous(0x30000, 0x3FFFF, nullptr, true);
  anonymous.setCacheable(false);
  EXPECT_EQ(anonymous.info, nullptr);
  EXPECT_EXIT(anonymous.setCacheable(true), testing::ExitedWithCode(1),
              "This partition has no source and cannot be marked as cacheable\\.");
}

// Following the subject's mappings.

struct AddRow {
  // One call of addCodeRange and the state expected after it. The preparation may be empty, and
  // lastByte is inclusive. The expected inactive pieces and active ranges are compared in list
  // order. The rights list names only the addresses worth checking, while dropped must match
  // completely.
  const char* what;
  std::function<void(SubjectCodeManagerTest&)> before;
  std::uint32_t start, lastByte;
  bool isVolatile, exact;
  std::uint64_t inode;  // 0: no record
  bool withStore;
  std::vector<Piece> inactive;
  std::vector<Range> active;
  std::vector<std::pair<std::uint32_t, int>> rights;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> dropped;
};

class AddCodeRangeTest : public SubjectCodeManagerTest {
 public:
  using SubjectCodeManagerTest::add;
  // Makes an active partition and notes its store's serial, so that the table's loop can later
  // check that the store was deleted even though the partition itself is gone.
  void promote(std::uint32_t lower, std::uint32_t upper, bool isVolatile, std::uint64_t inode) {
    add(lower, upper, isVolatile, inode, true);
    storeBefore = serialOf(activeAt(lower)->blockStore);
  }
  // 0 means that the row promoted nothing, and the check for a deleted store is then skipped.
  int storeBefore = 0;
};

// The added range replaces whatever it overlaps. Of a piece or partition around it, the lower
// remainder keeps the record with its size cut to fit, and the upper remainder loses the record.
// Adding 0x14000 to 0x14FFF inside inode 1's 0x10000 to 0x1FFFF leaves 0x10000 to 0x13FFF with
// size 0x4000, and 0x15000 to 0x1FFFF without a record. The new piece comes last in the list.
TEST_F(AddCodeRangeTest, FollowsTheTableOfRanges) {
  // Neighbours of equal volatility merge into one piece. It keeps the first record with its old
  // size, 0x1000 for a piece of 0x2000 bytes, but is no longer cacheable. When an active partition
  // is cut, it is destroyed and its remainders return as inactive pieces, yet only the added range
  // is reported as dropped. A range given as not exact is widened to whole pages: 0x10010 to
  // 0x10020 becomes 0x10000 to 0x10FFF.
  const AddRow rows[] = {
      {"exact match of an inactive partition",
       [](SubjectCodeManagerTest& t) { t.add(0x10000, 0x1FFFF, false, 1); },
       0x10000,
       0x1FFFF,
       true,
       true,
       2,
       false,
       {{0x10000, 0x1FFFF, 1, 2, 0x10000, true}},
       {},
       {{0x10000, R | W | X}},
       {}},
      {"adjacent ranges of equal volatility merge",
       [](SubjectCodeManagerTest& t) { t.add(0x10000, 0x10FFF, false, 1); },
       0x11000,
       0x11FFF,
       false,
       true,
       2,
       false,
       {{0x10000, 0x11FFF, 0, 1, 0x1000, false}},
       {},
       {},
       {}},
      {"adjacent ranges of different volatility stay apart",
       [](SubjectCodeManagerTest& t) { t.add(0x10000, 0x10FFF, false, 1); },
       0x11000,
       0x11FFF,
       true,
       true,
       2,
       false,
       {{0x10000, 0x10FFF, 1, 1, 0x1000, false}, {0x11000, 0x11FFF, 1, 2, 0x1000, true}},
       {},
       {},
       {}},
      {"the middle of an active partition",
       [](SubjectCodeManagerTest& t) { static_cast<AddCodeRangeTest&>(t).promote(0x10000, 0x1FFFF, false, 1); },
       0x14000,
       0x14FFF,
       false,
       true,
       0,
       false,
       {{0x10000, 0x13FFF, 1, 1, 0x4000, false},
        {0x15000, 0x1FFFF, -1, 0, 0, false},
        {0x14000, 0x14FFF, -1, 0, 0, false}},
       {},
       {{0x10000, R | X}, {0x13000, R | X}, {0x14000, R | X}, {0x15000, R | X}, {0x1F000, R | X}},
       {{0x14000, 0x14FFF}}},
      {"the middle of a volatile active partition",
       [](SubjectCodeManagerTest& t) { static_cast<AddCodeRangeTest&>(t).promote(0x10000, 0x1FFFF, true, 1); },
       0x14000,
       0x14FFF,
       false,
       true,
       0,
       false,
       {{0x10000, 0x13FFF, 1, 1, 0x4000, true},
        {0x15000, 0x1FFFF, -1, 0, 0, true},
        {0x14000, 0x14FFF, -1, 0, 0, false}},
       {},
       {{0x10000, R | W | X}, {0x13000, R | W | X}, {0x14000, R | X}, {0x15000, R | W | X}, {0x1F000, R | W | X}},
       {{0x14000, 0x14FFF}}},
      {"bounds widened to whole pages",
       nullptr,
       0x10010,
       0x10020,
       false,
       false,
       0,
       false,
       {{0x10000, 0x10FFF, -1, 0, 0, false}},
       {},
       {},
       {}},
      {"an inactive partition inside the range goes",
       [](SubjectCodeManagerTest& t) { t.add(0x12000, 0x12FFF, false, 1); },
       0x10000,
       0x1FFFF,
       false,
       true,
       0,
       false,
       {{0x10000, 0x1FFFF, -1, 0, 0, false}},
       {},
       {},
       {}},
      {"an inactive partition around the range is split",
       [](SubjectCodeManagerTest& t) { t.add(0x10000, 0x1FFFF, true, 1); },
       0x14000,
       0x14FFF,
       true,
       true,
       0,
       false,
       {{0x10000, 0x13FFF, 1, 1, 0x4000, true}, {0x15000, 0x1FFFF, -1, 0, 0, true}, {0x14000, 0x14FFF, -1, 0, 0, true}},
       {},
       {{0x10000, R | W | X}, {0x14000, R | W | X}, {0x15000, R | W | X}},
       {}},
      {"inactive partitions across both ends are cut",
       [](SubjectCodeManagerTest& t) {
         // The two pieces touch at 0x18000 but differ in volatility, which keeps the second call
         // from merging them. The row needs two separate pieces, one cut at its upper end and one
         // at its lower end.
         t.add(0x10000, 0x17FFF, false, 1);
         t.add(0x18000, 0x1FFFF, true, 2);
       },
       0x14000,
       0x1BFFF,
       false,
       true,
       3,
       false,
       {{0x10000, 0x13FFF, 1, 1, 0x4000, false},
        {0x1C000, 0x1FFFF, -1, 0, 0, true},
        {0x14000, 0x1BFFF, 1, 3, 0x8000, false}},
       {},
       {{0x10000, R | X}, {0x14000, R | X}, {0x1C000, R | W | X}},
       {}},
      {"a given block store promotes at once",
       nullptr,
       0x10000,
       0x1FFFF,
       false,
       true,
       4,
       true,
       {},
       {{0x10000, 0x1FFFF}},
       {{0x10000, R | X}},
       {}},
  };
  for (const AddRow& row : rows) {
    SCOPED_TRACE(row.what);
    // A row starts with an empty manager and empty page maps, so pieces or rights left by the
    // previous row cannot meet its expectations.
    renew();
    resetPageMapsForTesting();
    counts = CountCalls();
    repository.deleted.clear();
    storeBefore = 0;
    if (row.before) row.before(*this);
    // Counted again from zero, because the preparation may itself add and promote ranges; only
    // drops caused by the call under test are compared.
    counts = CountCalls();
    // Points at a real piece where the preparation left one, so that the null expected afterwards
    // shows that addCodeRange clears it. A stale pointer would be dangerous here, since the call
    // may cut or remove that very piece.
    manager->lastReopenedInactive =
        manager->inactivePartitions.head != nullptr ? manager->inactivePartitions.head->item : nullptr;

    CacheablePartitionInfo info = fileRecord(row.inode, std::uint64_t{row.lastByte} - row.start + 1);
    BlockStore* store = row.withStore ? repository.createBlockStore(row.start, row.lastByte) : nullptr;
    // The subject's mapping is in place before the call, as the manager gives a page no right that
    // this mapping lacks.
    mapAsTheSubject(row.start, row.lastByte, row.isVolatile);
    manager->addCodeRange(context, row.start, row.lastByte, row.isVolatile, row.exact, row.inode != 0 ? &info : nullptr,
                          store);

    EXPECT_EQ(inactive(), described(row.inactive));
    EXPECT_EQ(active(), row.active);
    for (const auto& [address, rights] : row.rights) EXPECT_EQ(rightsAt(address), rights) << std::hex << address;
    EXPECT_EQ(counts.dropped, row.dropped);
    // The store is checked by serial, since the pointer to a deleted store may not be followed.
    if (storeBefore != 0) {
      EXPECT_TRUE(repository.wasDeleted(storeBefore)) << "the old partition was not destroyed";
    }
    EXPECT_EQ(manager->lastReopenedInactive, nullptr);
    // The result is named for the next call to merge with; a promoted one is gone.
    EXPECT_EQ(manager->lastAddedInactive, row.withStore ? nullptr : manager->findInactivePartition(row.start));
    partitionSyncMode = false;
  }
}

// removeCodeRange.

TEST_F(SubjectCodeManagerTest, RemovingAnEmptyRangeAtAPageBoundaryChangesNothing) {
  add(0x10000, 0x1FFFF, false, 1);
  add(0x30000, 0x3FFFF, false, 0, true);
  InactivePartition* last = manager->lastAddedInactive;
  const std::vector<std::string> before = inactive();
  // An empty range has its last byte one below its start, and at a page boundary widening to pages
  // must keep it empty. The first call points just past a piece and the second at the first byte
  // of one; neither may cut anything or forget the last added piece, although a removal that does
  // something clears it.
  manager->removeCodeRange(context, 0x20000, 0x1FFFF);
  manager->removeCodeRange(context, 0x10000, 0x0FFFF);
  EXPECT_EQ(inactive(), before);
  EXPECT_EQ(active(), (std::vector<Range>{{0x30000, 0x3FFFF}}));
  EXPECT_TRUE(counts.dropped.empty());
  EXPECT_EQ(manager->lastAddedInactive, last);
}

TEST_F(SubjectCodeManagerTest, RemovingTheMiddleOfAnInactivePartitionKeepsTheRecordBelowIt) {
  add(0x10000, 0x1FFFF, true, 1);
  // The range is widened to the page 0x14000 to 0x14FFF before the cut. The lower remainder keeps
  // its record with the full size 0x10000, whereas addCodeRange would cut that size to 0x4000; the
  // upper remainder gets no record.
  manager->removeCodeRange(context, 0x14010, 0x14020);
  EXPECT_EQ(inactive(), described({{0x10000, 0x13FFF, 1, 1, 0x10000, true}, {0x15000, 0x1FFFF, -1, 0, 0, true}}));
  EXPECT_EQ(rightsAt(0x10000), R | W | X);  // inactive pieces keep the subject's rights
  // Removal forgets both remembered pieces, so a later call cannot merge with or extend one that
  // has been cut.
  EXPECT_EQ(manager->lastAddedInactive, nullptr);
  EXPECT_EQ(manager->lastReopenedInactive, nullptr);
}

// Removing even one page destroys the whole active partition, and its full range is reported as
// dropped, not just the page. Both remainders come back as inactive pieces without a record,
// although the partition had inode 1. Their volatility stays, and with it the write right.
TEST_F(SubjectCodeManagerTest, RemovingPartOfAnActivePartitionKeepsRecordlessWritablePieces) {
  for (bool isVolatile : {false, true}) {
    SCOPED_TRACE(isVolatile);
    add(0x10000, 0x1FFFF, isVolatile, 1, true);
    const int store = serialOf(activeAt(0x10000)->blockStore);
    counts = CountCalls();
    manager->removeCodeRange(context, 0x14000, 0x14FFF);
    EXPECT_TRUE(active().empty());
    EXPECT_TRUE(repository.wasDeleted(store));
    EXPECT_EQ(counts.dropped, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x10000, 0x1FFFF}}));
    EXPECT_EQ(inactive(),
              described({{0x10000, 0x13FFF, -1, 0, 0, isVolatile}, {0x15000, 0x1FFFF, -1, 0, 0, isVolatile}}));
    EXPECT_EQ(rightsAt(0x13000), pieceRights(isVolatile));
    EXPECT_EQ(rightsAt(0x15000), pieceRights(isVolatile));
    EXPECT_EQ(rightsAt(0x14000), R | X);  // the mapper gives the removed range its own rights
    // The remainders are discarded and the mode and request cleared, so that the volatile pass
    // starts from the same state as the first.
    manager->removeCodeRange(context, 0x10000, 0x1FFFF);
    partitionSyncMode = false;
    manager->flushRequested = 0;
  }
}

// The thread that asks for the removal is itself inside the partition. Its currentPartition is
// cleared and a restart is requested, so it does not go on in code that no longer exists, and the
// call still returns to it.
TEST_F(SubjectCodeManagerTest, AThreadRemovingItsOwnPartitionReturns) {
  add(0x10000, 0x1FFFF, false, 0, true);
  context->currentPartition = activeAt(0x10000);
  manager->removeCodeRange(context, 0x10000, 0x1FFFF);
  EXPECT_TRUE(active().empty());
  EXPECT_EQ(context->currentPartition, nullptr);
  EXPECT_EQ(context->restartRequested, 1);
  EXPECT_EQ(threads.evacuations, 1);
}

// A store into the kept part of a removed volatile partition, in a child: 0 when it lands.
int storeOutcome(std::uint32_t address) {
  // The store is tried in a child, so a fault ends only that process. The default SIGSEGV action
  // is restored there because an installed handler could otherwise deal with the fault, and _exit
  // skips the cleanup that belongs to the parent. A store that lands gives 0, and one that faults
  // gives 128 + SIGSEGV.
  pid_t child = fork();
  if (child == 0) {
    signal(SIGSEGV, SIG_DFL);
    *reinterpret_cast<volatile unsigned char*>(std::uintptr_t{address}) = 1;
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The other tests read rights from the page map; this one needs real host memory, because it asks
// whether a store actually succeeds. The protection applied on activation must be taken off the
// kept parts when a page in the middle is removed.
TEST_F(SubjectCodeManagerTest, KeptPartsOfARemovedVolatilePartitionTakeStores) {
  constexpr std::uint32_t BASE = 0x10000000;
  constexpr std::uint32_t LENGTH = 0x10000;
  targetDataCacheLineSize = 128;
  RangeMemoryManager::resetForTesting();
  theCodeManager = nullptr;  // the mapping is registered by hand below
  // The preset 99 shows that a successful commit writes 0 instead of leaving the variable alone.
  MemoryMapError error = 99;
  ASSERT_EQ(SoftwareMultiRangePosixMemoryMapper::commitMapping(context, BASE, LENGTH, {true, true, true, true, false},
                                                               error, 0),
            BASE);
  ASSERT_EQ(error, 0u);
  theCodeManager = manager;

  add(BASE, BASE + LENGTH - 1, true, 0, true);
  EXPECT_EQ(storeOutcome(BASE + 0x100), 128 + SIGSEGV);  // translated code is write-protected
  // Takes one page out of the middle, so the two stores that follow test the remainder below it
  // and the one above it.
  manager->removeCodeRange(context, BASE + 0x4000, BASE + 0x4FFF);
  EXPECT_EQ(storeOutcome(BASE + 0x100), 0);
  EXPECT_EQ(storeOutcome(BASE + 0x8000), 0);

  // The mapping is real and would outlive the fixture, so it is released by hand and the range
  // bookkeeping is reset with it.
  munmap(reinterpret_cast<void*>(std::uintptr_t{BASE}), LENGTH);
  RangeMemoryManager::resetForTesting();
}

// Flushing.

TEST_F(SubjectCodeManagerTest, FlushDemotesEveryPartitionIntoAPieceWithFreshModeWords) {
  // The three ranges cover an active partition with a record, a volatile active one without, and a
  // piece that is already inactive. The flush must turn the first two into pieces of the same
  // range and volatility and leave the third alone, so two evacuations are expected.
  add(0x10000, 0x1FFFF, false, 1, true);
  add(0x30000, 0x3FFFF, true, 0, true);
  add(0x50000, 0x5FFFF, false);
  const int first = serialOf(activeAt(0x10000)->blockStore);
  const int second = serialOf(activeAt(0x30000)->blockStore);
  // Every flush sends the threads out of the partition.
  partitionSyncMode = false;
  counts = CountCalls();
  // The modes change only after the ranges were added, so the records still hold older words and
  // the values read later show that the flush rewrote them.
  partitionManagerMode = 63;
  settings.dynamicPrecise = true;
  settings.consistency = 4;
  manager->lastAddedInactive = manager->findInactivePartition(0x50000);

  manager->flushAllPartitions(context);

  EXPECT_TRUE(active().empty());
  for (Partition* recent : manager->recentPartitions) EXPECT_EQ(recent, nullptr);
  EXPECT_EQ(counts.dropped,
            (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x10000, 0x1FFFF}, {0x30000, 0x3FFFF}}));
  EXPECT_TRUE(repository.wasDeleted(first));
  EXPECT_TRUE(repository.wasDeleted(second));
  EXPECT_EQ(threads.evacuations, 2);
  // The piece that was already inactive stays in front and the demoted ones follow in the order of
  // the active list. Unlike a demotion after a write, the flush keeps the record with its full
  // size and its cacheable mark, since the code itself has not changed.
  EXPECT_EQ(inactive(), described({{0x50000, 0x5FFFF, -1, 0, 0, false},
                                   {0x10000, 0x1FFFF, 1, 1, 0x10000, false},
                                   {0x30000, 0x3FFFF, -1, 0, 0, true}}));
  const CacheablePartitionInfo* record = manager->findInactivePartition(0x10000)->info;
  // 127 is the mode word 63 shifted up by one bit, plus 1 for the dynamic precise setting.
  EXPECT_EQ(record->preciseCode, 127);
  EXPECT_EQ(record->memoryConsistentCode, 4);
  EXPECT_EQ(rightsAt(0x10000), R | X);
  EXPECT_EQ(rightsAt(0x30000), R | W | X);
  EXPECT_EQ(manager->lastAddedInactive, nullptr);
  EXPECT_EQ(manager->lastReopenedInactive, nullptr);
}

// Without a request the call returns before it takes the lock, which keeps the check cheap at each
// safe point. With one it takes the lock once, flushes, clears the request and the thread's
// current partition, and releases the lock again.
TEST_F(SubjectCodeManagerTest, FlushingAtASafePointNeedsARequest) {
  add(0x10000, 0x1FFFF, false, 0, true);
  unlock();
  context->currentPartition = activeAt(0x10000);
  EXPECT_FALSE(manager->flushIfRequested(context));
  EXPECT_EQ(lockTakings, 0);
  EXPECT_EQ(active().size(), 1u);

  manager->setFlushRequested();
  EXPECT_TRUE(manager->flushIfRequested(context));
  EXPECT_EQ(lockTakings, 1);
  EXPECT_FALSE(manager->isFlushRequested());
  EXPECT_EQ(context->currentPartition, nullptr);
  EXPECT_TRUE(active().empty());
  EXPECT_FALSE(isCodeManagerLockHeldBy(context));
  lock();
}

// Two threads saw one request: the other took the lock first and flushed; this one, once it
// holds the lock, finds no request and leaves the partition made since alone.
TEST_F(SubjectCodeManagerTest, ThreadsSeeingOneFlushRequestFlushOnce) {
  // The replacement for acquireLock is a plain function pointer, so its lambda cannot capture
  // anything and reaches the fixture through a static.
  static decltype(this) self;
  self = this;
  add(0x10000, 0x1FFFF, false, 0, true);
  unlock();
  manager->setFlushRequested();
  ScopedLink<decltype(CodeManagerLinks::acquireLock)> waiting{CodeManagerLinks::acquireLock, [](BaseThreadContext* c) {
    // Puts the ordinary recorder back for the inner flush; otherwise its own lock request would
    // enter this lambda again without end.
    ScopedLink<decltype(CodeManagerLinks::acquireLock)> first{CodeManagerLinks::acquireLock, &recordLockTaking};
    EXPECT_TRUE(self->manager->flushIfRequested(self->context));
    recordLockTaking(c);
    // Added once the waiting call has the lock, this partition stands for work done after the
    // flush. It survives only if flushIfRequested looks at the request again after the lock is
    // taken.
    self->add(0x30000, 0x3FFFF, false, 0, true);
  }};
  EXPECT_FALSE(manager->flushIfRequested(context));
  EXPECT_EQ(lockTakings, 2);
  EXPECT_EQ(active(), (std::vector<Range>{{0x30000, 0x3FFFF}}));
  EXPECT_FALSE(isCodeManagerLockHeldBy(context));
  lock();
}

TEST_F(SubjectCodeManagerTest, TheMemoryMonitorsRequestReachesTheCodeManager) {
  // The request travels through theCodeManager and not through the fixture's own pointer, which is
  // why clearing that global below is enough to test the case without a manager.
  MemoryManagementLinks::requestFlush();
  EXPECT_TRUE(manager->isFlushRequested());
  theCodeManager = nullptr;
  MemoryManagementLinks::requestFlush();  // no code manager: nothing
}

// The modes are changed after the pieces were added, so the new words can only come from the
// refresh calls. The mode 1 with the dynamic precise setting gives 1 * 2 + 1 = 3. The third piece
// has no record and must be passed over without being given one.
TEST_F(SubjectCodeManagerTest, RefreshesRewriteEveryInactiveRecord) {
  add(0x10000, 0x1FFFF, false, 1);
  add(0x30000, 0x3FFFF, true, 2);
  add(0x50000, 0x5FFFF, false);
  partitionManagerMode = 1;
  settings.dynamicPrecise = true;
  settings.consistency = 2;
  manager->refreshPartitionModeWords();
  manager->refreshConsistencyModes();
  for (std::uint32_t address : {0x10000u, 0x30000u}) {
    const CacheablePartitionInfo* record = manager->findInactivePartition(address)->info;
    EXPECT_EQ(record->preciseCode, 3) << std::hex << address;
    EXPECT_EQ(record->memoryConsistentCode, 2) << std::hex << address;
  }
  EXPECT_EQ(manager->findInactivePartition(0x50000)->info, nullptr);
}

// Write-protecting translated code and giving write back never gives a right the subject's
// own mapping lacks: a page it maps without execute stays so, and a page nothing maps keeps
// no access, as under the kernel.
TEST_F(SubjectCodeManagerTest, ProtectionGivesNoRightTheSubjectsMappingLacks) {
  mapAsTheSubject(0x10000, 0x1FFFF, true);
  // Page 0x11 loses execute and page 0x12 loses its mapping, both inside the range added below, so
  // one partition spans three kinds of pages.
  subjectPageMap[0x11] = mappedPageEntry(0, true, true, false, false);
  subjectPageMap[0x12] = RELEASED_PAGE_MAP_ENTRY;
  // The manager is called directly, because the fixture's add() would map all the pages afresh and
  // overwrite the two special entries.
  manager->addCodeRange(context, 0x10000, 0x1FFFF, true, true, nullptr, repository.createBlockStore(0x10000, 0x1FFFF));
  EXPECT_EQ(rightsAt(0x10000), R | X);
  EXPECT_EQ(rightsAt(0x11000), R);
  EXPECT_EQ(rightsAt(0x12000), 0);
  std::uint32_t lower = 0, upper = 0;
  EXPECT_TRUE(manager->handleCodeWriteFault(context, 0x10000, &lower, &upper));  // demoted: writable again
  EXPECT_EQ(rightsAt(0x10000), R | W | X);
  EXPECT_EQ(rightsAt(0x11000), R | W);
  EXPECT_EQ(rightsAt(0x12000), 0);
}

// Without self-checking code, a write fault turns the partition into an inactive piece of the same
// range and volatility, and the caller learns its bounds. A page gets write back only if the
// subject's mapping had it, so the piece that is not volatile stays at read and execute.
TEST_F(SubjectCodeManagerTest, WriteFaultsDemoteTheirPartition) {
  for (bool isVolatile : {false, true}) {
    SCOPED_TRACE(isVolatile);
    add(0x10000, 0x1FFFF, isVolatile, 0, true);
    manager->lastReopenedInactive = manager->findInactivePartition(0x10000);
    std::uint32_t lower = 0, upper = 0;
    // An address just past the partition is not the manager's concern: the result is false and the
    // bounds keep their zeros.
    EXPECT_FALSE(manager->handleCodeWriteFault(context, 0x20000, &lower, &upper));
    EXPECT_EQ(lower, 0u);
    EXPECT_TRUE(manager->handleCodeWriteFault(context, 0x18000, &lower, &upper));
    EXPECT_EQ(lower, 0x10000u);
    EXPECT_EQ(upper, 0x1FFFFu);
    EXPECT_TRUE(active().empty());
    EXPECT_EQ(inactive(), described({{0x10000, 0x1FFFF, -1, 0, 0, isVolatile}}));
    EXPECT_EQ(rightsAt(0x10000), isVolatile ? R | W | X : R | X);
    EXPECT_EQ(manager->lastReopenedInactive, nullptr);
    manager->removeCodeRange(context, 0x10000, 0x1FFFF);
    partitionSyncMode = false;
    manager->flushRequested = 0;
  }
}

// A write fault in an active partition opens its write window when the partition checks
// its code (the switch on, volatile, its block store not too big); otherwise the partition
// is demoted.
TEST_F(SubjectCodeManagerTest, AWriteFaultOpensTheWindowOfAPartitionThatChecksItsCode) {
  // A limit of 0 means no limit, as the first row opens the window with it. At 4096 the
  // partition's store is too big, so it is demoted although it is volatile and the switch is on.
  struct Case {
    const char* what;
    bool selfChecking;
    bool isVolatile;
    std::uint64_t maximumStore;  // MAX_VOLATILE_BLOCKSTORE_SIZE
    bool opened;
  } cases[] = {
      {"checking itself", true, true, 0, true},
      {"a store within the limit", true, true, 0xFA00000, true},
      {"a store beyond the limit", true, true, 4096, false},
      {"not volatile", true, false, 0, false},
      {"the switch off", false, true, 0, false},
  };
  // The limit is a global that other tests also use, so its value is kept and put back after the
  // loop.
  const std::uint64_t limitBefore = MAX_VOLATILE_BLOCKSTORE_SIZE;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    selfCheckingCode = c.selfChecking;
    MAX_VOLATILE_BLOCKSTORE_SIZE = c.maximumStore;
    add(0x10000, 0x1FFFF, c.isVolatile, 0, true);
    manager->lastReopenedInactive = manager->findInactivePartition(0x10000);
    Partition* partition = activeAt(0x10000);
    ASSERT_NE(partition, nullptr);
    const std::uint32_t faultsBefore = partition->writeFaults;
    std::uint32_t lower = 0, upper = 0;
    EXPECT_TRUE(manager->handleCodeWriteFault(context, 0x18004, &lower, &upper));
    EXPECT_EQ(lower, 0x10000u);
    EXPECT_EQ(upper, 0x1FFFFu);
    if (c.opened) {
      EXPECT_EQ(activeAt(0x10000), partition);
      EXPECT_EQ(partition->writeFaults, faultsBefore + 1) << "the write is recorded";
      EXPECT_EQ(partition->lastWriteAddress, 0x18004u);
      // The window spans the whole partition, whatever address was written. Its end is exclusive,
      // unlike the partition's upper bound: 0x1FFFF becomes 0x20000.
      EXPECT_EQ(partition->windowStart, 0x10000u);
      EXPECT_EQ(partition->windowEnd, 0x20000u);
      EXPECT_EQ(partition->protectionGeneration, 1u);
      EXPECT_EQ(rightsAt(0x1F000), R | W | X);
      // A fault inside the open window has another cause.
      EXPECT_FALSE(manager->handleCodeWriteFault(context, 0x1C000, nullptr, nullptr));
      EXPECT_EQ(partition->protectionGeneration, 1u);
      EXPECT_EQ(partition->writeFaults, faultsBefore + 2);
    } else {
      EXPECT_TRUE(active().empty());
      EXPECT_EQ(inactive(), described({{0x10000, 0x1FFFF, -1, 0, 0, c.isVolatile}}));
      EXPECT_EQ(manager->lastReopenedInactive, nullptr);
    }
    manager->removeCodeRange(context, 0x10000, 0x1FFFF);
    partitionSyncMode = false;
    manager->flushRequested = 0;
  }
  MAX_VOLATILE_BLOCKSTORE_SIZE = limitBefore;
}

namespace {
std::vector<std::string> lockSteps;
// Writes a taking as + and a release as -, so that the nesting of two locks can be compared as one
// list.
void recordLockStep(const char* lock, bool taken) { lockSteps.push_back(std::string(taken ? "+" : "-") + lock); }
}  // namespace

// closeWriteWindow closes the window of the thread's volatile partition that the range
// meets, under memoryMapLock and then the code manager's lock; start 0 stands for the
// block's own address, read in the run byte order.
TEST_F(SubjectCodeManagerTest, ClosingTheWriteWindowProtectsItAgain) {
  // The generation rises by one with each change of the window: 1 after it was opened, 2 once it
  // is closed again. Cases that close nothing must also take no lock, so the switch, the
  // volatility and the range are all checked before the first one.
  ScopedLink<decltype(CodeManagerLinks::lockStep)> steps(CodeManagerLinks::lockStep, &recordLockStep);
  struct Case {
    const char* what;
    bool selfChecking;
    bool isVolatile;
    std::uint32_t start, end;
    bool swapped;  // the run byte order is swapped
    bool closed;
  } cases[] = {
      {"a range in the window", true, true, 0x12000, 0x12010, false, true},
      {"the block's own byte", true, true, 0, 0, false, true},
      {"the block's own byte, swapped order", true, true, 0, 0, true, true},
      {"a range beside the window", true, true, 0x20000, 0x20010, false, false},
      {"the switch off", false, true, 0x12000, 0x12010, false, false},
      {"not volatile", true, false, 0x12000, 0x12010, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The switch is on while the window is opened, whatever the case asks; the case's own value is
    // set only just before the call, so that the row with the switch off still begins with an open
    // window.
    selfCheckingCode = true;
    add(0x10000, 0x1FFFF, c.isVolatile, 0, true);
    Partition* partition = activeAt(0x10000);
    partition->openForWrites(context, 0x10000);
    BasicBlock* block = partition->blockStore->allocateBasicBlock(0x1F000, X86CompatibilityTag(), context);
    if (c.swapped) {
      swapMode = SWAP_MODE_SWAPPED;
      // The block was allocated in the natural order, so its address is stored again once the mode
      // has changed. The call reads it under the same mode and must arrive at 0x1F000, inside the
      // window.
      block->subjectAddress = 0x1F000;
    }
    selfCheckingCode = c.selfChecking;
    context->currentPartition = partition;
    lockSteps.clear();
    // The call takes both locks itself, and the test may not hold the code manager's lock before
    // memoryMapLock is taken.
    unlock();
    manager->closeWriteWindow(context, block, c.start, c.end);
    lock();
    // The byte order is global; it returns to natural before the checks and the next case.
    swapMode = SWAP_MODE_NATURAL;
    EXPECT_EQ(partition->windowIsEmpty(), c.closed);
    EXPECT_EQ(partition->protectionGeneration, c.closed ? 2u : 1u);
    EXPECT_EQ(rightsAt(0x10000), c.closed ? R | X : R | W | X);
    if (c.closed) {
      EXPECT_EQ(lockSteps, (std::vector<std::string>{"+memoryMapLock", "+codeManagerLock", "-codeManagerLock",
                                                      "-memoryMapLock"}));
    } else {
      EXPECT_TRUE(lockSteps.empty());
    }
    context->currentPartition = nullptr;
    manager->removeCodeRange(context, 0x10000, 0x1FFFF);
    partitionSyncMode = false;
    manager->flushRequested = 0;
  }
}

// A thread that lost its partition while it waited for the locks takes it again, closes
// the window and restarts its run loop at the block.
TEST_F(SubjectCodeManagerTest, AThreadThatLostItsPartitionClosesTheWindowAndRestartsAtTheBlock) {
  // The step recorder is a plain function pointer and captures nothing, so the thread is passed to
  // it through a static.
  static ThreadContext* waiting;
  waiting = context;
  ScopedLink<decltype(CodeManagerLinks::lockStep)> steps(CodeManagerLinks::lockStep, [](const char* lock, bool taken) {
    // Leaving the partition at the moment memoryMapLock is taken imitates a thread that was sent
    // out while it waited.
    if (taken && std::string(lock) == "memoryMapLock") leaveCurrentPartition(waiting);
  });
  selfCheckingCode = true;
  add(0x10000, 0x1FFFF, true, 0, true);
  Partition* partition = activeAt(0x10000);
  partition->openForWrites(context, 0x10000);
  BasicBlock* block = partition->blockStore->allocateBasicBlock(0x1F000, X86CompatibilityTag(), context);
  context->currentPartition = partition;
  unlock();
  // Sets the place where a restarted run loop resumes. The first return is 0 and makes the call;
  // the restart jumps back here with another value and skips the body. Reaching the line after the
  // call therefore means that it returned normally, which is the failure.
  if (sigsetjmp(context->restartRecord.restartPoint, 0) == 0) {
    manager->closeWriteWindow(context, block, 0x12000, 0x12010);
    ADD_FAILURE() << "the run loop was not restarted";
  }
  // The restart goes to the block's address 0x1F000 and not to the changed range at 0x12000. The
  // request is already consumed, the partition is taken again, and the lock is free before the
  // jump, since nothing after the jump would release it.
  EXPECT_EQ(context->restartRecord.restartAddress, 0x1F000u);
  EXPECT_EQ(context->restartRequested, 0);
  EXPECT_EQ(context->currentPartition, partition);
  EXPECT_TRUE(partition->windowIsEmpty());
  EXPECT_FALSE(isCodeManagerLockHeldBy(context));
  lock();
  context->currentPartition = nullptr;
}

// Once a thread has left its partition to wait for the locks, another thread's flush may
// release the block and its memory may be taken for something else: the restart goes to the
// block's address and tag as they were read before the wait.
TEST_F(SubjectCodeManagerTest, AThreadThatLostItsPartitionRestartsAtTheBlockAsItWasBeforeTheWait) {
  static ThreadContext* waiting;
  static BasicBlock* released;
  waiting = context;
  ScopedLink<decltype(CodeManagerLinks::lockStep)> steps(CodeManagerLinks::lockStep, [](const char* lock, bool taken) {
    if (!taken || std::string(lock) != "memoryMapLock") return;
    leaveCurrentPartition(waiting);
    // Overwrites the block as if its memory had been put to another use: address 0 and a 16-bit
    // tag. If either value were read after the wait, it would show up in the restart record.
    released->subjectAddress = 0;
    released->compatibilityTag = X86CompatibilityTag(X86CompatibilityTag::CODE16);
  });
  selfCheckingCode = true;
  add(0x10000, 0x1FFFF, true, 0, true);
  Partition* partition = activeAt(0x10000);
  partition->openForWrites(context, 0x10000);
  released = partition->blockStore->allocateBasicBlock(0x1F000, X86CompatibilityTag(), context);
  context->currentPartition = partition;
  unlock();
  if (sigsetjmp(context->restartRecord.restartPoint, 0) == 0) {
    // Start 0 makes the call use the block's own address for the range as well. The window closes
    // only if that address was also read before the wait, since it is 0 afterwards.
    manager->closeWriteWindow(context, released, 0, 0);
    ADD_FAILURE() << "the run loop was not restarted";
  }
  EXPECT_EQ(context->restartRecord.restartAddress, 0x1F000u);
  EXPECT_EQ(context->restartRecord.restartTag.value(), X86CompatibilityTag().value());
  EXPECT_EQ(context->restartRequested, 0);
  EXPECT_TRUE(partition->windowIsEmpty());
  EXPECT_FALSE(isCodeManagerLockHeldBy(context));
  lock();
  context->currentPartition = nullptr;
}

// Code changed by other means than a faulting store, with self-checking code: a volatile
// partition checks its code again (generation + 2, open or closed as it was), and with
// group or extended blocks its threads are signalled out; any other partition is put back
// as an inactive volatile piece without record. dropSource drops inactive records.
TEST_F(SubjectCodeManagerTest, ChangedCodeMakesSelfCheckingPartitionsCheckAgainAndDemotesTheOthers) {
  selfCheckingCode = true;
  const bool gbBefore = SELF_CHECKING_CODE_ALLOWS_GB;
  for (bool groupBlocks : {false, true}) {
    SCOPED_TRACE(groupBlocks);
    SELF_CHECKING_CODE_ALLOWS_GB = groupBlocks;
    // The changed range 0x1F000 to 0x30010 meets the end of the first partition and the beginning
    // of the second, and does not reach the third. The first is volatile and checks itself, the
    // second is not and must be demoted, and the third must keep its record for now.
    add(0x10000, 0x1FFFF, true, 0, true);
    add(0x30000, 0x3FFFF, false, 0, true);
    add(0x50000, 0x5FFFF, false, 5);
    Partition* checking = activeAt(0x10000);
    checking->openForWrites(context, 0x10000);
    const int evacuationsBefore = threads.evacuations;
    // Adding and promoting can report drops of their own; clearing the list leaves only the
    // changed range to compare.
    counts.dropped.clear();
    manager->invalidateModifiedCode(context, 0x1F000, 0x30010, false);
    EXPECT_EQ(counts.dropped, (std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x1F000, 0x30010}}));
    EXPECT_EQ(activeAt(0x10000), checking);
    // Opening the window gave generation 1 and the change adds 2. A step of two makes blocks
    // checked under the old number check again, while the value stays odd, which is how an open
    // window reads.
    EXPECT_EQ(checking->protectionGeneration, 3u) << "still open";
    EXPECT_EQ(threads.evacuations - evacuationsBefore, groupBlocks ? 1 : 0);
    EXPECT_EQ(activeAt(0x30000), nullptr);
    // The demoted partition was not volatile, but its piece is: code that has changed once is
    // treated as code that may change again.
    EXPECT_EQ(inactive().back(), describe({0x30000, 0x3FFFF, -1, 0, 0, true}));
    EXPECT_NE(manager->findInactivePartition(0x50000)->info, nullptr);
    // One byte is enough: with dropSource set, the inactive piece that holds it loses its whole
    // record, so its translations can no longer be matched with the file.
    manager->invalidateModifiedCode(context, 0x50000, 0x50000, true);
    EXPECT_EQ(manager->findInactivePartition(0x50000)->info, nullptr) << "its source is dropped";
    for (std::uint32_t base : {0x10000u, 0x30000u, 0x50000u}) manager->removeCodeRange(context, base, base + 0xFFFF);
    partitionSyncMode = false;
    manager->flushRequested = 0;
  }
  SELF_CHECKING_CODE_ALLOWS_GB = gbBefore;
}

// Without self-checking code the changed range becomes inactive page by page: each step
// from the range's start to the end of its page (or the range's end) is cut out of what
// held it, and steps of one volatility make one piece, remembered as the last reopened.
TEST_F(SubjectCodeManagerTest, ChangedCodeIsReopenedPageByPageWithoutSelfCheckingCode) {
  // The steps are 0x1F100 to 0x1FFFF, 0x20000 to 0x20FFF and 0x21000 to 0x21010. The first lies in
  // the volatile piece and stands alone; the other two share a volatility and become one piece up
  // to 0x21010. What remains below 0x1F100 keeps inode 7 with the size 0xF100, while the upper
  // rest of the active partition has no record.
  add(0x10000, 0x1FFFF, true, 7);
  add(0x20000, 0x2FFFF, false, 0, true);
  manager->invalidateModifiedCode(context, 0x1F100, 0x21010, false);
  std::vector<std::string> pieces = inactive();
  // Both lists are sorted as text, since this test is about which pieces exist and not about their
  // order.
  std::sort(pieces.begin(), pieces.end());
  std::vector<std::string> expected = described({{0x10000, 0x1F0FF, 1, 7, 0xF100, true},
                                                 {0x1F100, 0x1FFFF, -1, 0, 0, true},
                                                 {0x20000, 0x21010, -1, 0, 0, false},
                                                 {0x21011, 0x2FFFF, -1, 0, 0, false}});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(pieces, expected);
  EXPECT_TRUE(active().empty());
  ASSERT_NE(manager->lastReopenedInactive, nullptr);
  EXPECT_EQ(manager->lastReopenedInactive->lower, 0x20000u);
  EXPECT_EQ(manager->lastReopenedInactive->upper, 0x21010u);
  // The same change reported again changes nothing.
  manager->invalidateModifiedCode(context, 0x20000, 0x21010, false);
  pieces = inactive();
  std::sort(pieces.begin(), pieces.end());
  EXPECT_EQ(pieces, expected);
}

// Start and exit.

TEST_F(SubjectCodeManagerTest, InitialPartitionsAreLoadedForTheEntryPointThenTheStartAddress) {
  // The lookups column gives the lower bounds in the order asked: the entry point's piece first,
  // then the start address's. When both lie in one piece it is asked once, and an address outside
  // every piece is skipped without ending the process, unlike in acquirePartition.
  struct Case {
    const char* what;
    std::uint32_t entry, start;
    std::vector<std::uint32_t> lookups;
  } cases[] = {
      {"an interpreter runs first", 0x10100, 0x30100, {0x10000, 0x30000}},
      {"the program starts at its entry", 0x10100, 0x10100, {0x10000}},
      {"a start address outside every mapping", 0x10100, 0x70000, {0x10000}},
      {"an entry point outside every mapping", 0x70000, 0x30100, {0x30000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    renew();
    repository.lookups.clear();
    repository.stores.clear();
    add(0x10000, 0x1FFFF, false, 1);
    add(0x30000, 0x3FFFF, false, 2);
    // Only this piece has a cached store. The piece at 0x10000 is looked up without success and
    // stays inactive; loading in advance does not create an empty store for it, as acquiring
    // would.
    repository.stores[0x30000] = BlockStore::create(MSK_XSMALL);
    programEntryAddress = c.entry;
    manager->loadInitialPartitions(context, c.start);
    std::vector<std::uint32_t> asked;
    for (const FakeRepository::Lookup& lookup : repository.lookups) asked.push_back(lookup.lower);
    EXPECT_EQ(asked, c.lookups);
    const bool loaded = std::find(c.lookups.begin(), c.lookups.end(), 0x30000u) != c.lookups.end();
    EXPECT_EQ(active(), (loaded ? std::vector<Range>{{0x30000, 0x3FFFF}} : std::vector<Range>{}));
    // A store that was never handed over still belongs to the test; a loaded one is held by its
    // partition and must not be deleted here.
    if (!loaded) delete repository.stores[0x30000];
  }
}

TEST_F(SubjectCodeManagerTest, ExitSaveCutsEveryLinkBeforeOfferingCacheablePartitions) {
  for (bool alwaysVolatile : {false, true}) {
    SCOPED_TRACE(alwaysVolatile);
    renew();
    repository.saves.clear();
    repository.events.clear();
    // The first two can be offered. The third is volatile and the fourth was never activated, so
    // neither may appear among the saves even though both have a record.
    add(0x10000, 0x1FFFF, false, 1, true);
    add(0x30000, 0x3FFFF, false, 2, true);
    add(0x50000, 0x5FFFF, true, 3, true);
    add(0x70000, 0x7FFFF, false, 4);
    // A links to B.
    Partition* a = activeAt(0x10000);
    // The address lies outside A, so A answers with a guard block for leaving the partition, and
    // the cast relies on that. The guard is then linked by hand to an entry guard of B.
    auto* exitGuard = reinterpret_cast<ExitBorderGuardBlock*>(a->findOrCreateBlock(context, 0x30100, {}));
    exitGuard->targetPartition = activeAt(0x30000);
    exitGuard->guardLink = exitGuard->targetPartition->allocateEntryGuard(exitGuard, context);
    // Set only after the partitions were made, so they were created as not volatile. That nothing
    // is offered in this pass shows that the switch is consulted again at the save.
    FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = alwaysVolatile;
    repository.events.clear();
    int linkedAtSave = 0;
    // Runs during each save and counts a link that is still there. A sum of 0 means that the links
    // were cut before the first partition was offered, not one by one along the way.
    repository.onSave = [&] { linkedAtSave += exitGuard->guardLink.get() != nullptr ? 1 : 0; };
    manager->saveAllPartitionCaches(context);
    EXPECT_EQ(linkedAtSave, 0);
    EXPECT_EQ(exitGuard->guardLink.get(), nullptr);
    EXPECT_EQ(exitGuard->targetPartition, nullptr);
    std::vector<std::uint64_t> offered;
    for (const FakeRepository::Save& save : repository.saves) offered.push_back(save.inode);
    EXPECT_EQ(offered, (alwaysVolatile ? std::vector<std::uint64_t>{} : std::vector<std::uint64_t>{1, 2}));
    ASSERT_FALSE(repository.events.empty());
    // The process store is saved last, and also when no partition was offered.
    EXPECT_EQ(repository.events.back(), "process save");
    // The callback refers to variables of this pass and must not outlive them.
    repository.onSave = nullptr;
    FORCE_PARTITIONS_ALWAYS_VOLATILE_SW = false;
    partitionSyncMode = false;
  }
}

TEST_F(SubjectCodeManagerTest, AForkedChildOffersTranslationsAtExitOnlyOnceItMadeBlocksOfItsOwn) {
  add(0x10000, 0x1FFFF, false, 1, true);
  Partition* partition = activeAt(0x10000);
  // This block exists before the fork is noted, so the parent has it too and it does not count as
  // the child's own.
  partition->findOrCreateBlock(context, 0x10100, {});
  manager->noteFork();
  repository.saves.clear();
  repository.events.clear();
  // The partition holds only what the parent holds too: nothing is offered.
  manager->saveAllPartitionCaches(context);
  // Not even the process store is saved while the child has added nothing.
  EXPECT_TRUE(repository.events.empty());
  // One block made after the fork is enough: the partition is offered again, and the save of the
  // process store follows it.
  partition->findOrCreateBlock(context, 0x10200, {});
  manager->saveAllPartitionCaches(context);
  ASSERT_EQ(repository.saves.size(), 1u);
  EXPECT_EQ(repository.saves[0].inode, 1u);
  EXPECT_EQ(repository.events.back(), "process save");
}

}  // namespace
