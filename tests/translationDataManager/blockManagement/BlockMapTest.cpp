/*
 * Checks the two ways to reach a block: by subject address through the block map, and by target
 * code address through findNearestBlockAtOrBelow. BlockMapTest takes the map out of a fresh store,
 * links blocks into it through chainHead and reads the order back with a walk. The walk keeps its
 * position in the map, so firstBlock comes before nextBlock and one walk has to end before another
 * begins. NearestBlockTest lets a partition make the blocks and gives them invented code pointers,
 * which the search only compares. One further test checks that the switches are registered and
 * have their defaults.
 */
#include <vector>

#include "BlockTestSupport.h"
#include "generationController/common/GenerationControllerSwitches.h"
#include "translationDataManager/blockManagement/BlockMap.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/memory/MemorySource.h"
#include "translationDataManager/targetCodeStore/AbstractTargetCodeStore.h"
#include "utilities/config/ConfigHandlerList.h"

using namespace blocktest;

namespace {

// Regions of a type in the store's memory source.
int regionCount(MemorySource* source, MemoryRegionType type) {
  int count = 0;
  // The loop ends at the chunk that says it is the last, not at a null next pointer, so the source
  // needs at least one chunk.
  for (MemorySourceChunk* chunk = source->firstChunk();; chunk = chunk->next) {
    for (MemoryRegion* region = chunk->regionAt(chunk->firstRegion); region != nullptr; region = region->next)
      count += region->type == type;
    if (chunk->isLast()) break;
  }
  return count;
}

bool inSource(MemorySource* source, const void* pointer) {
  const char* address = static_cast<const char*>(pointer);
  for (MemorySourceChunk* chunk = source->firstChunk();; chunk = chunk->next) {
    // Only the used part of a chunk counts: an address that is mapped but lies at or beyond used
    // gives false.
    if (address >= chunk->mappingStart() && address < chunk->mappingStart() + chunk->used) return true;
    if (chunk->isLast()) return false;
  }
}

// Gives each test a store of its own. The map lies in the store's memory source, so TearDown
// deletes the store and has nothing to do for the map.
class BlockMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context = newBlockContext();
    store = BlockStore::create(MSK_SMALL);
    map = store->getBlockMap();
  }
  void TearDown() override {
    delete store;
    delete context;
    // The switch is global. BucketCountComesFromTheSwitch sets it to 7, and without this line
    // later maps would get 7 buckets and the check of the defaults in BlockSwitches would fail.
    BLOCK_CACHE_SIZE = 4999;
  }

  // A block of the store appended to the chain of its address.
  BasicBlock* add(std::uint32_t address) {
    BasicBlock* block = store->allocateBasicBlock(address, X86CompatibilityTag(), context);
    // chainHead makes the item when the address is new and returns a reference to its head
    // pointer. Working on the address of that pointer lets one assignment serve both an empty
    // chain and the end of a longer one.
    BasicBlock** place = &map->chainHead(address);
    while (*place != nullptr) place = &(*place)->nextWithSameAddress;
    *place = block;
    return block;
  }
  std::vector<BasicBlock*> walk() {
    std::vector<BasicBlock*> seen;
    for (BasicBlock* block = map->firstBlock(); block != nullptr; block = map->nextBlock()) seen.push_back(block);
    // A finished walk must leave no current block behind in the map, or the next user would find a
    // walk still under way.
    EXPECT_FALSE(map->hasCurrentBlock());
    return seen;
  }

  ThreadContext* context = nullptr;
  BlockStore* store = nullptr;
  BlockMap* map = nullptr;
};

TEST_F(BlockMapTest, MapLivesInTheMemorySourceOfItsStore) {
  MemorySource* source = store->memorySource();
  EXPECT_EQ(store->getBlockMap(), map);
  EXPECT_TRUE(inSource(source, map));
  EXPECT_EQ(map->getBucketCount(), 4999u);
  EXPECT_EQ(regionCount(source, MR_BLOCKDIRECTORY), 2);  // the map and its buckets
  // One array of items stands ready before any address is entered; HoldsFiveThousandAddresses sees
  // the number grow to three.
  EXPECT_EQ(regionCount(source, MR_POOLARRAY), 1);
  EXPECT_EQ(regionCount(source, MR_POOLITEM), 1);
}

TEST_F(BlockMapTest, EmptyMapWalksNothing) {
  EXPECT_EQ(map->firstBlock(), nullptr);
  EXPECT_FALSE(map->hasCurrentBlock());
  // Asking for more after a walk that found nothing gives null again.
  EXPECT_EQ(map->nextBlock(), nullptr);
  EXPECT_EQ(map->find(0x1000u), nullptr);
}

TEST_F(BlockMapTest, ChainHeadIsOnePlacePerAddress) {
  BasicBlock*& first = map->chainHead(0x1000u);
  BasicBlock*& second = map->chainHead(0x1000u);
  EXPECT_EQ(&first, &second);
  // Two calls for one address made one item. The count is of addresses, and this one is counted
  // although its chain is still empty.
  EXPECT_EQ(map->itemCount(), 1u);
  EXPECT_TRUE(inSource(store->memorySource(), &first));
  // Differ only in bits 0-1: same bucket, told apart by the key.
  BasicBlock* a = add(0x1000u);
  BasicBlock* b = add(0x1001u);
  BasicBlock* c = add(0x1003u);
  EXPECT_EQ(map->find(0x1000u), a);
  EXPECT_EQ(map->find(0x1001u), b);
  EXPECT_EQ(map->find(0x1003u), c);
  // A lookup that misses must not make an item as chainHead does: the count below is still 3.
  EXPECT_EQ(map->find(0x1002u), nullptr);
  EXPECT_EQ(map->itemCount(), 3u);
  // New items go to the end of the bucket: the walk meets them in the order they came.
  EXPECT_EQ(walk(), (std::vector<BasicBlock*>{a, b, c}));
}

TEST_F(BlockMapTest, WalkGoesByBucketThenChainThenSameAddress) {
  // 0x1000 >> 2 = 0x400 (bucket 1024); 0x1000 + 4 * 4999 shares it; 0x10 is bucket 4.
  std::uint32_t sameBucket = 0x1000u + 4u * 4999u;
  BasicBlock* first = add(0x1000u);
  BasicBlock* later = add(sameBucket);
  BasicBlock* second = add(0x1000u);  // another tag at the same address
  BasicBlock* low = add(0x10u);
  // low came last but walks first, from bucket 4. second came after later yet precedes it, because
  // it hangs from the item of 0x1000, which was the first item in bucket 1024.
  EXPECT_EQ(walk(), (std::vector<BasicBlock*>{low, first, second, later}));
}

TEST_F(BlockMapTest, BucketCountComesFromTheSwitch) {
  ConfigHandler* handler = ConfigHandlerList::handlerOf(CONFIG_HANDLER_CODE_MANAGER);
  ASSERT_EQ(handler->set("BLOCK_CACHE_SIZE", "7", CONFIG_SOURCE_DEFAULTS), CONFIG_HANDLED);
  EXPECT_EQ(BLOCK_CACHE_SIZE, 7u);
  // A second store is needed because the fixture's map already has its 4999 buckets; the switch
  // has to be set before a map is made.
  BlockStore* small = BlockStore::create(MSK_XSMALL);
  BlockMap* sevenBuckets = small->getBlockMap();
  EXPECT_EQ(sevenBuckets->getBucketCount(), 7u);
  // 0x20 >> 2 = 8 is bucket 1, before 0x8 in bucket 2, although it came later.
  BasicBlock* two = small->allocateBasicBlock(0x8u, X86CompatibilityTag(), context);
  BasicBlock* one = small->allocateBasicBlock(0x20u, X86CompatibilityTag(), context);
  // add() works on the fixture's store only. With one block for each address, assigning to the
  // chain head is enough.
  sevenBuckets->chainHead(0x8u) = two;
  sevenBuckets->chainHead(0x20u) = one;
  EXPECT_EQ(sevenBuckets->firstBlock(), one);
  EXPECT_EQ(sevenBuckets->nextBlock(), two);
  EXPECT_EQ(sevenBuckets->nextBlock(), nullptr);
  delete small;
}

TEST_F(BlockMapTest, HoldsFiveThousandAddresses) {
  std::vector<BasicBlock*> blocks;
  // Addresses 4 apart fall into neighbouring buckets. 0x100000 >> 2 = 262144 is bucket 2196, the
  // next 4998 addresses take the other buckets, and the last one, i = 4999, comes round to bucket
  // 2196 again.
  for (std::uint32_t i = 0; i < 5000; ++i) blocks.push_back(add(0x100000u + 4u * i));
  EXPECT_EQ(map->itemCount(), 5000u);
  EXPECT_EQ(walk().size(), 5000u);
  for (std::uint32_t i = 0; i < 5000; i += 499) EXPECT_EQ(map->find(0x100000u + 4u * i), blocks[i]);
  // Three arrays of 2000 items, each a region of its own.
  EXPECT_EQ(regionCount(store->memorySource(), MR_POOLARRAY), 3);
}

TEST(BlockSwitches, AreRegisteredWithTheirOwners) {
  struct Case {
    ConfigHandlerOwner handler;
    const char* name;
    const void* variable;
  };
  const Case cases[] = {
      {CONFIG_HANDLER_CODE_MANAGER, "BLOCK_CACHE_SIZE", &BLOCK_CACHE_SIZE},
      {CONFIG_HANDLER_CODE_MANAGER, "LOCKED_BORDER_CROSSING", &LOCKED_BORDER_CROSSING},
      {CONFIG_HANDLER_CODE_MANAGER, "SBC_RESET_COUNTDOWN", &SBC_RESET_COUNTDOWN},
      {CONFIG_HANDLER_CODE_MANAGER, "MAP_MSC_REGIONS_ON_DEMAND", &MAP_MSC_REGIONS_ON_DEMAND},
      {CONFIG_HANDLER_GENERATION_CONTROLLER, "TRIGGER_THRESHOLD", &TRIGGER_THRESHOLD},
  };
  for (const Case& c : cases) {
    ConfigSwitchRecord* record = ConfigHandlerList::handlerOf(c.handler)->find(c.name);
    ASSERT_NE(record, nullptr) << c.name;
    // Comparing the pointers shows that the name leads to the very variable the code reads, not to
    // a copy of it.
    EXPECT_EQ(record->variable, c.variable) << c.name;
    EXPECT_EQ(record->sourcesMask, CONFIG_FROM_NOWHERE) << c.name;
  }
  // These are the defaults, and they hold here only if every test that changes a switch puts it
  // back afterwards.
  EXPECT_EQ(BLOCK_CACHE_SIZE, 4999u);
  EXPECT_FALSE(LOCKED_BORDER_CROSSING);
  EXPECT_TRUE(SBC_RESET_COUNTDOWN);
}

// A code store over [start, end).
class RangeCodeStore : public AbstractTargetCodeStore {
 public:
  RangeCodeStore(TargetAddress start, TargetAddress end) : start(start), end(end) {}
  bool containsAddress(TargetAddress address) override { return start <= address && address < end; }
  TargetAddress start, end;
};

// Five blocks in one partition with two code stores. The code stores are members of the fixture,
// so they are still there when TearDown deletes the partition whose block store points to them.
class NearestBlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context = newBlockContext();
    partition = new Partition(0x1000u, 0x8FFFu, false, BlockStore::create(MSK_SMALL));
    partition->blockStore->bbCodeStore = &basicBlockCode;
    partition->blockStore->gbCodeStore = &groupBlockCode;
    context->currentPartition = partition;
    // Code pointers in walk order (buckets by address): 0x1000, 0x1000 (second tag),
    // 0x1004, 0x1008, 0x100C.
    blocks = {block(0x1000u, 0x10100, 0), block(0x1000u, 0x10300, 0x10), block(0x1004u, 0x10200, 0),
              block(0x1008u, 0x10300, 0), block(0x100Cu, 0x90100, 0)};
  }
  void TearDown() override {
    // Cleared first so that the context does not go on naming a deleted partition.
    context->currentPartition = nullptr;
    delete partition;
    delete context;
  }

  BasicBlock* block(std::uint32_t address, std::uintptr_t code, std::uint64_t tag) {
    // The partition finds a block by address and tag together, so tag 0x10 gives a second block at
    // 0x1000 instead of the first one again. The code pointer it came with is then replaced by the
    // invented one.
    BasicBlock* made = partition->findOrCreateBlock(context, address, X86CompatibilityTag(tag));
    made->setTargetCodePtr(reinterpret_cast<TargetCode>(code));
    return made;
  }

  RangeCodeStore basicBlockCode{0x10000, 0x20000};
  RangeCodeStore groupBlockCode{0x90000, 0x98000};
  ThreadContext* context = nullptr;
  Partition* partition = nullptr;
  std::vector<BasicBlock*> blocks;
};

TEST_F(NearestBlockTest, GreatestCodePointerNotAboveTheAddress) {
  struct Case {
    std::uintptr_t address;
    int expected;  // index into blocks, -1 for none
  };
  // An address must lie in one of the code stores before blocks are compared. For 0x10250 the
  // pointers 0x10100 and 0x10200 qualify and 0x10300 is too high, so index 2 wins. 0x98000 is the
  // exclusive end of the group-block store: block 4 at 0x90100 lies below it, but the answer is
  // still none.
  const Case cases[] = {
      {0x10100, 0},                               // exactly a block's code
      {0x101FF, 0},  {0x10250, 2}, {0x1FFFF, 1},  // 0x10300 twice: the first found stays
      {0x100FF, -1},                              // in the code store, below every block
      {0x90200, 4},                               // in the group-block store
      {0x0FFFF, -1},                              // in neither store
      {0x98000, -1},
  };
  for (const Case& c : cases) {
    BasicBlock* expected = c.expected < 0 ? nullptr : blocks[c.expected];
    EXPECT_EQ(findNearestBlockAtOrBelow(c.address, context), expected) << std::hex << c.address;
  }
}

// Takes away one link at a time on the way from the context to the blocks. The address stays one
// that gives a block when all is in place, so the missing link alone explains the null.
TEST_F(NearestBlockTest, NothingWithoutContextPartitionStoreMapOrCodeStores) {
  const std::uintptr_t inside = 0x10250;
  EXPECT_EQ(findNearestBlockAtOrBelow(inside, nullptr), nullptr);
  context->currentPartition = nullptr;
  EXPECT_EQ(findNearestBlockAtOrBelow(inside, context), nullptr);
  // This value stands in the field where a partition pointer would, and must give null just as a
  // null pointer does.
  context->currentPartition = BETWEEN_PARTITIONS;
  EXPECT_EQ(findNearestBlockAtOrBelow(inside, context), nullptr);
  context->currentPartition = partition;

  BlockStore* store = partition->blockStore;
  partition->blockStore = nullptr;
  EXPECT_EQ(findNearestBlockAtOrBelow(inside, context), nullptr);
  // getBlockMap is not called on this store, so it has no map. It gets a code store all the same,
  // so that the address passes the range check and the missing map decides.
  BlockStore* withoutMap = BlockStore::create(MSK_XSMALL);
  withoutMap->bbCodeStore = &basicBlockCode;
  partition->blockStore = withoutMap;
  EXPECT_EQ(findNearestBlockAtOrBelow(inside, context), nullptr);
  delete withoutMap;
  // The partition gets its own store back, both for the checks below and so that TearDown deletes
  // it with the store it was built with.
  partition->blockStore = store;

  // An absent code store contains nothing.
  store->bbCodeStore = nullptr;
  EXPECT_EQ(findNearestBlockAtOrBelow(inside, context), nullptr);
  // The group-block store is still asked when the other one is absent: 0x90200 lies in it, and
  // block 4 has its code at 0x90100.
  EXPECT_EQ(findNearestBlockAtOrBelow(0x90200, context), blocks[4]);
  store->gbCodeStore = nullptr;
  EXPECT_EQ(findNearestBlockAtOrBelow(0x90200, context), nullptr);
}

}  // namespace
