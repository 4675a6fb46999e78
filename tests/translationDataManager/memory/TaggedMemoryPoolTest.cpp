/*
 * Exercises two allocators that take their chunks from a memory source: a pool of equal items,
 * with a tag at the start of each page leading back to the owner, and a store that cuts records of
 * varying size back to back. Both add a chunk when the current one is full and link it to the
 * previous one. The fixture creates one Small source per test and releases it at the end, which
 * also frees whatever pools and stores were built in it.
 */
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "CallerContext.h"
#include "translationDataManager/memory/MemorySource.h"
#include "translationDataManager/memory/SubjectCodeBackupStore.h"
#include "translationDataManager/memory/TaggedMemoryPool.h"

namespace taggedMemoryPoolTest {

namespace {

constexpr std::uint64_t page = 0x1000;

std::uint64_t addressOf(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

class TaggedMemoryPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    installTestCallerContext();
    source = MemorySource::create(MSK_SMALL, 0);
  }
  void TearDown() override { source->releaseAll(); }

  MemorySource* source = nullptr;
  // Serves only as an address for the tags to lead back to; its contents are not used.
  std::uint64_t ownerObject[4] = {};
  void* owner() { return ownerObject; }
};

TEST_F(TaggedMemoryPoolTest, ItemsFillPagesBehindTheirTagsAndLeadBackToTheOwner) {
  for (std::uint64_t itemSize : {24u, 40u, 200u, 1000u, 2040u}) {
    TaggedMemoryPool* pool = TaggedMemoryPool::create(source, owner(), MR_BASICBLOCK, itemSize,
                                                      TaggedMemoryPool::noFreeMarker, MSS_BASIC_BLOCK_POOL);
    const std::uint64_t n = pool->itemsPerUnit();
    // The first 8 bytes of a page hold the tag: 4088 / 24 gives 170 items, 4088 / 1000 gives 4.
    EXPECT_EQ(n, (page - 8) / itemSize);
    std::vector<char*> items;
    std::vector<TaggedMemoryPool::Chunk*> chunks;
    // One item more than three pages hold, so that the pool has to cross pages inside a chunk as
    // well as open new chunks.
    for (std::uint64_t i = 0; i < 3 * n + 1; ++i) {
      items.push_back(static_cast<char*>(pool->allocate()));
      chunks.push_back(pool->currentChunk);
    }
    EXPECT_EQ(addressOf(items[0]) % page, 8u) << itemSize;
    int pageJumps = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      const std::uint64_t item = addressOf(items[i]);
      const std::uint64_t itemPage = item & ~(page - 1);
      EXPECT_EQ(TaggedMemoryPool::ownerOf(items[i]), owner()) << itemSize;
      // The tag stores the distance from its own page to the owner. Rounding an item's address
      // down to the page and adding the tag gives the owner, even when the unsigned difference
      // wraps.
      EXPECT_EQ(*reinterpret_cast<std::uint64_t*>(itemPage), addressOf(owner()) - itemPage) << itemSize;
      EXPECT_LE(item % page + itemSize, page) << "item crosses a page, size " << itemSize;
      if (i == 0 || chunks[i] != chunks[i - 1]) continue;
      // Within a chunk: the next item follows, or, when no further item fits in the
      // page, starts the next page behind its tag.
      const std::uint64_t previous = addressOf(items[i - 1]);
      // True when another item fits behind the previous one. With size 1000 the offsets run 8,
      // 1008, 2008, 3008; from 3008 the sum is 5008, so the next item opens a new page.
      if ((previous % page) + 2 * itemSize <= page) {
        EXPECT_EQ(item, previous + itemSize) << itemSize;
      } else {
        EXPECT_EQ(item, (previous & ~(page - 1)) + page + 8) << itemSize;
        ++pageJumps;
      }
    }
    EXPECT_GT(pageJumps, 0) << itemSize;
  }
}

TEST_F(TaggedMemoryPoolTest, ChunksAreSizedByTheSourceKindsRow) {
  // Small, basic-block row: 40 items first, 256 in every later chunk.
  const std::uint64_t itemSize = 48;
  TaggedMemoryPool* pool = TaggedMemoryPool::create(source, owner(), MR_BASICBLOCK, itemSize,
                                                    TaggedMemoryPool::noFreeMarker, MSS_BASIC_BLOCK_POOL);
  EXPECT_EQ(pool->initialItems, 40u);
  EXPECT_EQ(pool->growItems, 256u);
  auto pagesOf = [](TaggedMemoryPool::Chunk* chunk) {
    MemoryRegion* region = chunk->info()->region;
    return (addressOf(region->end()) - addressOf(chunk->firstUnit)) / page;
  };
  // 40 items of 48 bytes fit one page.
  EXPECT_EQ(pagesOf(pool->firstChunk), 1u);
  EXPECT_EQ(addressOf(pool->firstChunk->firstUnit) % page, 0u);
  // The chunk header ends exactly where the page-aligned items begin, so it takes no room from the
  // first page.
  EXPECT_EQ(addressOf(pool->firstChunk) + sizeof(TaggedMemoryPool::Chunk), addressOf(pool->firstChunk->firstUnit));

  const std::uint64_t perPage = pool->itemsPerUnit();
  // The 40 initial items only set the size of the chunk. Its single page holds 4088 / 48 = 85, and
  // all of them are handed out before the pool grows.
  for (std::uint64_t i = 0; i < perPage; ++i) pool->allocate();
  EXPECT_EQ(pool->currentChunk, pool->firstChunk);
  char* next = static_cast<char*>(pool->allocate());
  TaggedMemoryPool::Chunk* grown = pool->currentChunk;
  ASSERT_NE(grown, pool->firstChunk);
  EXPECT_EQ(grown->previous, pool->firstChunk);
  EXPECT_EQ(grown->info()->itemCount, 256u);
  // 256 items at 85 per page need 4 pages, since three hold only 255.
  EXPECT_EQ(pagesOf(grown), (256 + perPage - 1) / perPage);
  EXPECT_EQ(next, grown->firstUnit + 8);
  EXPECT_EQ(grown->info()->region->type, static_cast<std::uint32_t>(MR_BASICBLOCK));
}

TEST_F(TaggedMemoryPoolTest, ReleasedItemsComeBackAndAreSkippedWhileFree) {
  struct Item {
    void* link;
    std::uint32_t marker;
    std::uint32_t value;
  };
  TaggedMemoryPool* pool =
      TaggedMemoryPool::create(source, owner(), MR_EXIT, sizeof(Item), offsetof(Item, marker), MSS_ENTRY_GUARD_POOL);
  std::vector<Item*> items;
  for (std::uint32_t i = 0; i < 300; ++i) {  // over more than one chunk
    Item* item = static_cast<Item*>(pool->allocate());
    // The marker tells free items from live ones, and the user of the pool has to clear it after
    // each allocation.
    item->marker = 0;
    item->value = i;
    items.push_back(item);
  }
  auto live = [pool] {
    std::vector<std::uint32_t> values;
    pool->forEachLiveItem([&values](void* item) { values.push_back(static_cast<Item*>(item)->value); });
    return values;
  };
  EXPECT_EQ(live().size(), 300u);
  pool->release(items[7]);
  pool->release(items[250]);
  std::vector<std::uint32_t> values = live();
  EXPECT_EQ(values.size(), 298u);
  EXPECT_EQ(std::count(values.begin(), values.end(), 7u), 0);
  EXPECT_EQ(std::count(values.begin(), values.end(), 250u), 0);
  // Newest chunk first, each in the order handed out.
  EXPECT_GT(values.front(), values.back());

  // Released items are reused last in, first out.
  EXPECT_EQ(pool->allocate(), items[250]);
  EXPECT_EQ(pool->allocate(), items[7]);
  items[7]->marker = 0;
  // Both items are handed out again, but only item 7 had its marker cleared. Item 250 still looks
  // free and is skipped, which leaves 299 of 300.
  EXPECT_EQ(live().size(), 299u);
}

TEST_F(TaggedMemoryPoolTest, TagsFollowTheirStyle) {
  TaggedMemoryPool::Chunk chunk{};
  chunk.tagValue = 0x123456789ull;
  std::uint64_t word = 0;
  chunk.tagStyle = TAG_ABSOLUTE;
  chunk.placeTag(addressOf(&word));
  EXPECT_EQ(word, 0x123456789ull);
  chunk.tagStyle = TAG_RELATIVE;
  chunk.placeTag(addressOf(&word));
  // A relative tag is the value minus the address it is written to, taken modulo 2^64.
  EXPECT_EQ(word, 0x123456789ull - addressOf(&word));
  chunk.tagStyle = 2;
  EXPECT_EXIT(chunk.placeTag(addressOf(&word)), ::testing::ExitedWithCode(1),
              "'void TaggedMemoryPool::Chunk::placeTag\\(TargetAddress\\)' Line:.*Unknown TagStyle");
}

class SubjectCodeBackupStoreTest : public TaggedMemoryPoolTest {
 protected:
  SubjectCodeBackupRecord* allocate(std::size_t size) {
    // The store pointer starts out null, and the first allocation fills it in.
    SubjectCodeBackupRecord* record = SubjectCodeBackupStore::allocate(&area, source, &ownerLock, size, nullptr);
    EXPECT_EQ(ownerLock, 0u) << "the owner's lock is released";
    return record;
  }
  SubjectCodeBackupStore* area = nullptr;
  quenlarkStaticLock_t ownerLock = 0;
};

TEST_F(SubjectCodeBackupStoreTest, RecordsAreCutBackToBackAndRoundedToEightBytes) {
  SubjectCodeBackupRecord* first = allocate(13);
  SubjectCodeBackupRecord* second = allocate(8);
  SubjectCodeBackupRecord* third = allocate(1);
  EXPECT_EQ(first->size, 16u);
  // An 8-byte record header precedes the payload: 13 bytes round up to 16, and 16 + 8 = 24. The
  // second record takes 8 + 8 = 16.
  EXPECT_EQ(addressOf(second) - addressOf(first), 24u);
  EXPECT_EQ(second->size, 8u);
  EXPECT_EQ(addressOf(third) - addressOf(second), 16u);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->alignment, 8u);
  EXPECT_EQ(area->laterChunkSize, 0x4000u);
  EXPECT_EQ(area->currentChunk->chunkSize, 0x1000u);
  EXPECT_EQ(area->currentChunk->previous, nullptr);
  EXPECT_EQ(area->currentChunk->self, area->currentChunk);
  EXPECT_EQ(addressOf(area->currentChunk) % page, 0u);
}

TEST_F(SubjectCodeBackupStoreTest, LaterChunksHaveTheLaterSizeAndOversizedRecordsAChunkOfTheirOwn) {
  allocate(0x100);
  SubjectCodeBackupStore::BackupChunk* first = area->currentChunk;
  while (area->currentChunk == first) allocate(0x100);
  EXPECT_EQ(area->currentChunk->chunkSize, 0x4000u);
  EXPECT_EQ(area->currentChunk->previous, first);

  SubjectCodeBackupStore::BackupChunk* before = area->currentChunk;
  // With its header the record needs 0x5008 bytes, more than the regular later size of 0x4000, so
  // it gets a larger chunk.
  SubjectCodeBackupRecord* big = allocate(0x5000);
  EXPECT_EQ(big->size, 0x5000u);
  EXPECT_GE(area->currentChunk->chunkSize, 0x5008u);
  EXPECT_EQ(area->currentChunk->previous, before);
  std::memset(big->payload(), 0xC3, 0x5000);
  SubjectCodeBackupRecord* after = allocate(13);
  EXPECT_EQ(after->size, 16u);
  // The last payload byte must survive the next allocation, which shows that the following record
  // does not overlap the big one.
  EXPECT_EQ(static_cast<unsigned char>(big->payload()[0x4FFF]), 0xC3);
}

}  // namespace

}  // namespace taggedMemoryPoolTest
