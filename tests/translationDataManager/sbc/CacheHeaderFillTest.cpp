/*
 * Checks how a cache header is filled from the installed settings, a block store and a partition
 * identity. The fixture installs its settings object before each test and hands out a header
 * prefilled with 0x5a bytes, so a field that was written can be told from one left alone. The
 * tests change the settings or the store between fills, then read the header back or compare two
 * headers for compatibility. The refusals are covered as well: a store in more chunks than the
 * header has room for, and settings used before they were installed.
 */
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "translationDataManager/sbc/CacheHeaderFill.h"
#include "translationDataManager/sbc/CacheSettings.h"

namespace {

// The overrides read public fields at each call, so a test can change an answer by plain
// assignment after the object was installed.
class FakeSettings : public CacheSettings {
 public:
  std::uint32_t partitionManagerMode() const override { return mode; }
  bool dynamicPreciseExceptions() const override { return dynamic; }
  std::int32_t memoryConsistencyMode() const override { return consistency; }
  std::uint32_t x87PrecisionType() const override { return x87Precision; }
  std::uint32_t runModeWord() const override { return runMode; }
  bool threadSafeBorderCrossing() const override { return borderCrossing; }
  const char* buildStamp() const override { return stamp; }

  std::uint32_t mode = 31;
  bool dynamic = true;
  std::int32_t consistency = 4;
  std::uint32_t x87Precision = 2;
  std::uint32_t runMode = 0x11;
  bool borderCrossing = true;
  const char* stamp = "Build Time: 2026-12-13 09:00:00";
};

class FakeBlockStore : public CacheableBlockStore {
 public:
  std::uint64_t address() const override { return storeAddress; }
  std::uint32_t firstBlockCounter() const override { return first; }
  std::uint32_t secondBlockCounter() const override { return second; }
  // A visitor that returns false ends the walk, and the chunks after that one are not offered.
  void walkChunks(const std::function<bool(const CacheableChunk&)>& visit) const override {
    for (const CacheableChunk& chunk : chunks) {
      if (!visit(chunk)) return;
    }
  }
  // Lies 0x1200 bytes into the chunk at 0x40000000, which gives the blockStoreOffset expected
  // below.
  std::uint64_t storeAddress = 0x40001200;
  std::uint32_t first = 7;
  std::uint32_t second = 5;
  std::vector<CacheableChunk> chunks;
};

class CacheHeaderFillTest : public testing::Test {
 protected:
  void SetUp() override {
    installCacheSettings(&settings);
    header.reset(new CacheHeader);
    std::memset(header.get(), 0x5a, sizeof *header);
  }
  // The settings are a member of the fixture, so the installed pointer must be cleared before they
  // are destroyed.
  void TearDown() override { installCacheSettings(nullptr); }
  FakeSettings settings;
  std::unique_ptr<CacheHeader> header;
};

TEST_F(CacheHeaderFillTest, CompatibilityFieldsFollowTheSettings) {
  // The precise code is twice the mode, plus one when dynamic is on: 31 and true give 63, 3 and
  // false give 6. The hybrid code is 0 for x87 precision 0 and 1, and 1 for 2 and 3.
  const struct {
    std::uint32_t mode;
    bool dynamic;
    std::uint32_t x87Precision;
    std::int32_t preciseCode;
    std::int32_t hybridFpCode;
  } rows[] = {{0, false, 0, 0, 0}, {0, true, 1, 1, 0}, {31, true, 2, 63, 1}, {3, false, 3, 6, 1}};
  for (const auto& row : rows) {
    settings.mode = row.mode;
    settings.dynamic = row.dynamic;
    settings.x87Precision = row.x87Precision;
    CacheablePartitionInfo identity;
    fillCacheCompatibilityFields(&identity);
    EXPECT_EQ(identity.preciseCode, row.preciseCode);
    EXPECT_EQ(identity.hybridFpCode, row.hybridFpCode);
    EXPECT_EQ(identity.memoryConsistentCode, 4);
    EXPECT_EQ(identity.threadSafeBorderCrossing, 1);
    EXPECT_EQ(identity.runModeWord, 0x11u);
    EXPECT_TRUE(identity.requiresAllocation());
    EXPECT_EQ(identity.device, 0u);
  }
}

TEST_F(CacheHeaderFillTest, ChunksAndGoodnessComeFromTheBlockStore) {
  FakeBlockStore store;
  store.chunks = {{0x40000000, 0x100000, 0x2345}, {0x50000000, 0x10000, 0x1000}, {0x60000000, 0x8000, 0}};
  CacheablePartitionInfo identity;
  identity.inode = 0x1234;
  ASSERT_TRUE(fillCacheHeader(header.get(), &store, &identity));
  EXPECT_STREQ(header->quenlarkVersionString, "Build Time: 2026-12-13 09:00:00");
  // The prefill put 0x5a here, so a zero shows that the fill wrote well past the end of the short
  // stamp.
  EXPECT_EQ(header->quenlarkVersionString[511], '\0');
  EXPECT_EQ(header->chunkCount, 3u);
  // Stored lengths are rounded up to whole 0x1000 pages: 0x2345 becomes 0x3000, while 0x1000 and 0
  // stay as they are.
  const CacheChunkRecord expected[] = {
      {0x40000000, 0x100000, 0x3000}, {0x50000000, 0x10000, 0x1000}, {0x60000000, 0x8000, 0}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(header->chunks[i].start, expected[i].start);
    EXPECT_EQ(header->chunks[i].size, expected[i].size);
    EXPECT_EQ(header->chunks[i].storedLength, expected[i].storedLength);
  }
  // The cache's start, size and data size are those of the first chunk alone; the data size is
  // 0x3000, not the 0x4000 that all chunks store together.
  EXPECT_EQ(header->startOfCache, 0x40000000u);
  EXPECT_EQ(header->sizeOfCache, 0x100000u);
  EXPECT_EQ(header->blockStoreOffset, 0x1200u);
  EXPECT_EQ(header->sizeOfCacheData, 0x3000u);
  // The second counter, 5, weighs three times and the first, 7, once, which makes 22.
  EXPECT_EQ(header->goodnessValue, 3 * 5 + 7);
  EXPECT_EQ(header->resourcesType, CACHE_RESOURCES_ALLOCATED);
  CacheablePartitionInfo recorded;
  header->getResourcesId(&recorded);
  EXPECT_EQ(std::memcmp(&recorded, &identity, sizeof identity), 0);
  EXPECT_EQ(header->version, 0u);
  EXPECT_EQ(header->threadSafeBorderCrossing, 1u);
  EXPECT_EQ(header->preciseCode, 63);
  EXPECT_EQ(header->memoryConsistentCode, 4);
  EXPECT_EQ(header->hybridFpCode, 1);
  // Fields the repository sets itself stay as they were.
  EXPECT_EQ(header->libraryCount, 0x5a5a5a5au);
  EXPECT_EQ(header->sizeOfRegion, 0x5a5a5a5a5a5a5a5aull);
}

TEST_F(CacheHeaderFillTest, ResourcesTypeFollowsTheIdentity) {
  CacheablePartitionInfo fixed;
  fixed.setRequiresAllocation(false);
  // The store and the identity may each be null, and the fill still succeeds.
  ASSERT_TRUE(fillCacheHeader(header.get(), nullptr, &fixed));
  EXPECT_EQ(header->resourcesType, CACHE_RESOURCES_FIXED);
  ASSERT_TRUE(fillCacheHeader(header.get(), nullptr, nullptr));
  EXPECT_EQ(header->resourcesType, CACHE_RESOURCES_NONE);
  EXPECT_EQ(header->version, 0u);
  EXPECT_EQ(header->chunkCount, 0x5a5a5a5au);  // no block store: the chunks stay
}

TEST_F(CacheHeaderFillTest, AStoreInTooManyChunksCannotBeDescribed) {
  FakeBlockStore store;
  // 1025 chunks are one more than the header can record.
  for (std::uint64_t i = 0; i < 1025; ++i) store.chunks.push_back({0x40000000 + i * 0x10000, 0x10000, 1});
  EXPECT_FALSE(fillCacheHeader(header.get(), &store, nullptr));
  // The refusal comes after the records were filled, so a caller that gets false holds a partly
  // written header.
  EXPECT_EQ(header->chunkCount, 1024u);
  EXPECT_EQ(header->chunks[1023].start, 0x40000000u + 1023 * 0x10000);

  store.chunks.pop_back();
  EXPECT_TRUE(fillCacheHeader(header.get(), &store, nullptr));
  EXPECT_EQ(header->chunkCount, 1024u);
}

TEST_F(CacheHeaderFillTest, HeadersOfTheSameSettingsAreCompatible) {
  std::unique_ptr<CacheHeader> other(new CacheHeader);
  // Zeros here against 0x5a in the other header: fields the fill leaves alone differ between the
  // two and must not affect compatibility.
  std::memset(other.get(), 0, sizeof *other);
  FakeBlockStore store;
  store.chunks = {{0x40000000, 0x1000, 0x10}};
  ASSERT_TRUE(fillCacheHeader(header.get(), &store, nullptr));
  // Changes the goodness only, which must not make the headers incompatible.
  store.first = 1000;
  ASSERT_TRUE(fillCacheHeader(other.get(), &store, nullptr));
  EXPECT_TRUE(isCompatibleCacheHeader(*header, *other));
  settings.stamp = "Build Time: 2026-12-14 09:00:00";
  ASSERT_TRUE(fillCacheHeader(other.get(), &store, nullptr));
  EXPECT_FALSE(isCompatibleCacheHeader(*header, *other));
}

// Uses no fixture, so no settings are installed when the call is made. The statement runs in a
// child process, which must exit with code 1 and print the message to stderr.
TEST(CacheSettingsDeathTest, UsingSettingsBeforeInstallingThemIsAnInternalError) {
  CacheablePartitionInfo identity;
  EXPECT_EXIT(fillCacheCompatibilityFields(&identity), testing::ExitedWithCode(1), "before they were installed");
}

}  // namespace
