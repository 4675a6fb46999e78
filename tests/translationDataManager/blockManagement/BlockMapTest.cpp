#include <memory>

#include "BlockTestSupport.h"
#include "translationDataManager/blockManagement/BlockMap.h"

using namespace blocktest;

namespace {

class BlockMapTest : public ::testing::Test {
 protected:
  BasicBlock* add(std::uint32_t address) {
    blocks.push_back(std::make_unique<BasicBlock>(address));
    BasicBlock** place = &map.chainHead(address);
    while (*place != nullptr) place = &(*place)->nextWithSameAddress;
    *place = blocks.back().get();
    return blocks.back().get();
  }
  std::vector<BasicBlock*> walk() {
    std::vector<BasicBlock*> seen;
    for (BasicBlock* block = map.firstBlock(); block != nullptr; block = map.nextBlock()) seen.push_back(block);
    EXPECT_FALSE(map.hasCurrentBlock());
    return seen;
  }

  BlockMap map;
  std::vector<std::unique_ptr<BasicBlock>> blocks;
};

TEST_F(BlockMapTest, EmptyMapWalksNothing) {
  EXPECT_EQ(map.firstBlock(), nullptr);
  EXPECT_FALSE(map.hasCurrentBlock());
  EXPECT_EQ(map.find(0x1000u), nullptr);
}

TEST_F(BlockMapTest, ChainHeadIsOnePlacePerAddress) {
  BasicBlock*& first = map.chainHead(0x1000u);
  BasicBlock*& second = map.chainHead(0x1000u);
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(map.itemCount(), 1u);
  // Differ only in bits 0-1: same bucket, told apart by the key.
  BasicBlock* a = add(0x1000u);
  BasicBlock* b = add(0x1001u);
  BasicBlock* c = add(0x1003u);
  EXPECT_EQ(map.find(0x1000u), a);
  EXPECT_EQ(map.find(0x1001u), b);
  EXPECT_EQ(map.find(0x1003u), c);
  EXPECT_EQ(map.find(0x1002u), nullptr);
  EXPECT_EQ(map.itemCount(), 3u);
}

TEST_F(BlockMapTest, WalkGoesByBucketThenChainThenSameAddress) {
  // 0x1000 >> 2 = 0x400 (bucket 1024); 0x1000 + 4 * 4999 shares it; 0x10 is bucket 4.
  std::uint32_t sameBucket = 0x1000u + 4u * 4999u;
  BasicBlock* first = add(0x1000u);
  BasicBlock* later = add(sameBucket);
  BasicBlock* second = add(0x1000u);  // another tag at the same address
  BasicBlock* low = add(0x10u);
  EXPECT_EQ(walk(), (std::vector<BasicBlock*>{low, first, second, later}));
}

TEST_F(BlockMapTest, HoldsFiveThousandAddresses) {
  for (std::uint32_t i = 0; i < 5000; ++i) add(0x100000u + 4u * i);
  EXPECT_EQ(map.itemCount(), 5000u);
  EXPECT_EQ(walk().size(), 5000u);
  EXPECT_EQ(map.find(0x100000u + 4u * 4999u)->subjectAddress.get(), 0x100000u + 4u * 4999u);
}

}  // namespace
