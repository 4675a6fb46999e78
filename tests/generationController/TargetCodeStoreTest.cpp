// The permanent target-code store: its regions, its buffer, its commits and its ranges in
// the target-code store mapper.
#include <cstdint>
#include <cstring>

#include <gtest/gtest.h>

#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/memory/MemorySource.h"
#include "translationDataManager/targetCodeStore/TargetCodeStoreMapper.h"
#include "translationDataManager/targetCodeStore/TargetCodeStorePermanent.h"

namespace {

// Small enough that a test can fill a region with a short loop.
constexpr std::uint64_t REGION_BYTES = 4096;

class TargetCodeStoreTest : public ::testing::Test {
 protected:
  TargetCodeStoreTest() : blocks(BlockStore::create(MSK_SMALL)) { makeStore(REGION_BYTES, REGION_BYTES); }
  // Only blocks is deleted: the store takes its memory from the block store's memory source and is
  // attached to it as bbCodeStore.
  ~TargetCodeStoreTest() override { delete blocks; }

  // The store must be attached to blocks, because clearing the block store is what takes the
  // store's ranges out of the mapper. It is called again after such a clear, when the old pointer
  // is no longer of use.
  void makeStore(std::uint64_t first, std::uint64_t later) {
    store = TargetCodeStorePermanent::create(blocks->memorySource(), false, first, later);
    blocks->bbCodeStore = store;
  }
  // Writes words into the obtained buffer and commits them.
  TargetAddress commitWords(std::initializer_list<std::uint32_t> words) {
    // Obtain, emit, commit is the required order. The commit returns the address at which this
    // code starts and gives the buffer back, so the helper can be called repeatedly.
    TargetCodeBuffer* buffer = store->obtainTargetCodeBuffer();
    for (std::uint32_t word : words) buffer->emit(word);
    return store->commitTargetCode();
  }
  std::uint64_t left() { return store->getCodeBufferSize(); }

  BlockStore* blocks;
  TargetCodeStorePermanent* store = nullptr;
};

TEST_F(TargetCodeStoreTest, CodeStartsAlignedAndCommitsAdvanceTheRegion) {
  EXPECT_EQ(store->regionCount, 1u);
  EXPECT_EQ(store->regionCapacity, 10u);
  const TargetAddress first = store->getCodeBufferAddress();
  EXPECT_EQ(first % 32, 0u);
  // Three words take 12 bytes, so the rest of the 32-byte unit is skipped before the next code.
  EXPECT_EQ(commitWords({1, 2, 3}), first);
  EXPECT_EQ(store->bufferInUse, 0);
  // The next code starts at the next 32-byte boundary.
  EXPECT_EQ(store->getCodeBufferAddress(), first + 32);
  EXPECT_TRUE(store->containsAddress(first));
  EXPECT_FALSE(store->containsAddress(0x1000));
}

TEST_F(TargetCodeStoreTest, ExactCommitLeavesNothingAndTheNextBufferIsInANewRegion) {
  const TargetAddress at = store->getCodeBufferAddress();
  const std::uint64_t bytes = left();
  TargetCodeBuffer* buffer = store->obtainTargetCodeBuffer();
  // Each emit adds 4 bytes, so bytes / 4 words use up the room to the last byte.
  for (std::uint64_t i = 0; i < bytes / 4; ++i) buffer->emit(0x60000000);
  EXPECT_EQ(store->commitTargetCode(), at);
  EXPECT_EQ(store->currentRegion()->region->room(), 0u);
  // The full region is still the current one after the commit; asking for the next address is what
  // brings in the second region. The room is therefore checked before this call.
  const TargetAddress next = store->getCodeBufferAddress();
  EXPECT_EQ(store->regionCount, 2u);
  EXPECT_FALSE(store->regions[0]->containsAddress(next));
  EXPECT_TRUE(store->regions[1]->containsAddress(next));
}

TEST_F(TargetCodeStoreTest, ARegionWithLittleRoomIsFollowedBeforeTheBufferIsHandedOut) {
  // About 1000 bytes are left over: not full, yet below the minimum, which the ASSERT_LT confirms
  // before the step under test.
  const std::uint64_t bytes = left() - 1000;
  TargetCodeBuffer* buffer = store->obtainTargetCodeBuffer();
  for (std::uint64_t i = 0; i < bytes / 4; ++i) buffer->emit(0x60000000);
  store->commitTargetCode();
  ASSERT_LT(store->currentRegion()->region->room(), TargetCodeStorePermanent::MINIMUM_ROOM);
  store->obtainTargetCodeBuffer();
  EXPECT_EQ(store->regionCount, 2u);
  EXPECT_GE(left(), REGION_BYTES);
  // Nothing was emitted, so the buffer is given back without a commit.
  store->releaseTargetCodeBuffer();
}

TEST_F(TargetCodeStoreTest, AFreshRegionOnlyAfterCommittedCodeAndTheArrayDoubles) {
  EXPECT_FALSE(store->addFreshRegion()) << "the region holds no committed code";
  EXPECT_EQ(store->regionCount, 1u);
  // The store starts with one region and an array for ten. The loop adds ten more, and the
  // eleventh region is the one that makes the array grow from 10 to 20. One committed word per
  // round is enough to allow the next region, while a second request right after it is refused and
  // leaves the count alone.
  for (std::uint32_t regions = 2; regions <= 11; ++regions) {
    commitWords({0x60000000});
    EXPECT_TRUE(store->addFreshRegion());
    EXPECT_EQ(store->regionCount, regions);
    EXPECT_FALSE(store->addFreshRegion());
  }
  EXPECT_EQ(store->regionCapacity, 20u);
  // Looks up the regions from before and after the growth alike: moving the array must not lose a
  // mapper range.
  for (std::uint32_t i = 0; i < store->regionCount; ++i)
    EXPECT_TRUE(TargetCodeStoreMapper::containsCode(store->regions[i]->codeStart)) << i;
  EXPECT_GT(store->getUsedSize(), 0u);
}

// Every region is listed as code while its store lives; clearing the block store takes the
// ranges out before the memory goes.
TEST_F(TargetCodeStoreTest, RegionsLeaveTheMapperWithTheirStore) {
  // Taken now because the lookup after the clear needs the address without going through the
  // store.
  const TargetAddress at = store->getCodeBufferAddress();
  TargetCodeStoreMapper::TargetCodeStoreInfo info{};
  ASSERT_TRUE(TargetCodeStoreMapper::findCodeRange(at, &info));
  EXPECT_EQ(info.isGroupBlockCode, 0u);
  // The listed range starts at the region's own address, and its end is the first address past the
  // region.
  EXPECT_EQ(info.start, reinterpret_cast<TargetAddress>(store->regions[0]->region));
  EXPECT_EQ(info.end, info.start + store->regions[0]->region->size);

  commitWords({0x60000000});
  blocks->clear();
  EXPECT_FALSE(TargetCodeStoreMapper::containsCode(at));
  makeStore(REGION_BYTES, REGION_BYTES);
  EXPECT_EQ(store->getCodeBufferAddress(), at) << "the memory is used again";
  EXPECT_TRUE(TargetCodeStoreMapper::containsCode(at));
}

// EXPECT_EXIT runs its statement in a child process, so the exits and any changes made there don't
// reach this store. The state set up between the checks carries over from one to the next.
TEST_F(TargetCodeStoreTest, MisuseEndsWithItsMessage) {
  store->obtainTargetCodeBuffer();
  EXPECT_EXIT(store->obtainTargetCodeBuffer(), ::testing::ExitedWithCode(1), "Target code buffer already in use");
  // The buffer is still in use here, so it is the cleared flag alone that makes the commit end the
  // process.
  store->buffer.ok = false;
  EXPECT_EXIT(store->commitTargetCode(), ::testing::ExitedWithCode(1), "Attempt to commit target code with invalid target code buffer");
  store->releaseTargetCodeBuffer();
  // With no buffer obtained, the commit ends with the same message as for an invalid one.
  EXPECT_EXIT(store->commitTargetCode(), ::testing::ExitedWithCode(1), "Attempt to commit target code with invalid target code buffer");
  // The size_t argument selects the overload that takes a size. 0x100000 bytes is far more than a
  // 4096-byte region can hold.
  EXPECT_EXIT(store->commitTargetCode(std::size_t{0x100000}), ::testing::ExitedWithCode(1),
               "Target code store full: tried to allocate 0x100000, remaining size was 0x[0-9a-f]+");
  EXPECT_EXIT(store->flush(), ::testing::ExitedWithCode(1), "Operation not supported");
}

}  // namespace
