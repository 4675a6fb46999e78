/*
 * Pins down the cache key text, the byte layout of the identity records and the rules by which two
 * cache headers count as compatible. The key tests start from one example partition, change a
 * field and look at the piece of text where that field is printed. The record tests compare raw
 * memory, so padding and byte order count as well. The header tests start from two identical
 * headers and change one of them.
 */
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "jxDaemon/common/CacheIdentity.h"

namespace {

CacheablePartitionInfo examplePartition() {
  CacheablePartitionInfo partition;
  partition.device = 0x803;
  partition.inode = 0x1234;
  partition.modificationSeconds = 0x4ab0c1d2;
  partition.fileOffset = 0;
  partition.loadAddr = 0x10000000;
  partition.size = 0x21000;
  partition.setRequiresAllocation(true);
  partition.setRequiresFixedAddress(false);
  partition.version = 7;
  return partition;
}

// makeCacheKey hands over an array made with new[], which the unique_ptr frees once the text is
// copied.
std::string keyOf(const CacheablePartitionInfo& partition) {
  std::unique_ptr<char[]> key(makeCacheKey(&partition));
  return key.get();
}

TEST(CacheablePartitionInfo, FreshIdentityIsZeroButForRequiresAllocation) {
  CacheablePartitionInfo partition;
  unsigned char expected[96] = {};
  // The remaining bytes must be zero, padding included, because the comparison covers all 96.
  expected[88] = 0x80;  // bit 63 of the flags word, big-endian
  EXPECT_EQ(std::memcmp(&partition, expected, sizeof expected), 0);
  EXPECT_TRUE(partition.requiresAllocation());
  EXPECT_FALSE(partition.requiresFixedAddress());
  partition.setRequiresFixedAddress(true);
  // Requires-allocation is bit 63 and requires-fixed-address bit 62, so both together give 0xc at
  // the top.
  EXPECT_EQ(partition.flags, 0xc000000000000000ull);
}

TEST(CacheKey, KeyOfTheExampleIdentity) {
  std::string key = keyOf(examplePartition());
  EXPECT_EQ(key,
            "0000000000000803"
            "0000000000001234"
            "000000004ab0c1d2"
            "0000000000000000"
            "      0x10000000"
            "0000000000021000"
            "10v7");
  // Six fields of 16 characters make 96, and "10v7" adds the two flag digits, the letter and the
  // version.
  EXPECT_EQ(key.size(), 100u);
}

TEST(CacheKey, FieldsAndFlagsChangeTheKey) {
  // A field's position is 16 times its index: the address is field 4, at 64, the size field 5, at
  // 80, and the flags start at 96. The version is printed as a signed 32-bit number, so 4000000000
  // becomes 4000000000 - 4294967296 = -294967296.
  const struct {
    const char* name;
    void (*change)(CacheablePartitionInfo&);
    std::size_t position;
    std::string text;
  } rows[] = {
      {"null address", [](CacheablePartitionInfo& p) { p.loadAddr = 0; }, 64, "           (nil)"},
      {"size keeps its low 32 bits", [](CacheablePartitionInfo& p) { p.size = 0x123456789ull; }, 80,
       "0000000023456789"},
      {"fixed address, no allocation",
       [](CacheablePartitionInfo& p) {
         p.setRequiresAllocation(false);
         p.setRequiresFixedAddress(true);
       },
       96, "01v7"},
      {"large version", [](CacheablePartitionInfo& p) { p.version = 4000000000u; }, 96, "10v-294967296"},
      {"modification nanoseconds are not part of the key",
       [](CacheablePartitionInfo& p) { p.modificationNanoseconds = 5; }, 32, "000000004ab0c1d2"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    CacheablePartitionInfo partition = examplePartition();
    row.change(partition);
    std::string key = keyOf(partition);
    EXPECT_EQ(key.substr(row.position, row.text.size()), row.text);
    EXPECT_LT(key.size(), CACHE_KEY_SIZE);
  }
}

TEST(CacheIdentifier, RecordHoldsIdentityAndInodeAndNothingElse) {
  CacheablePartitionInfo partition = examplePartition();
  // These fields are left unset by examplePartition; nonzero values let the comparison show that
  // they are copied too.
  partition.fileIdentityWord = 0x11;
  partition.cacheable = 1;
  partition.preciseCode = 3;
  partition.runModeWord = 9;
  CacheIdentifier identifier(partition, 0xabcdef);
  EXPECT_EQ(std::memcmp(&identifier.identity, &partition, sizeof partition), 0);
  EXPECT_EQ(identifier.programInode, 0xabcdefu);
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&identifier);
  // The identity takes bytes 0 to 95 and the program inode 96 to 103; what follows must be zero.
  for (std::size_t i = 104; i < sizeof identifier; ++i) ASSERT_EQ(bytes[i], 0) << i;
}

class CompatibleHeaderTest : public testing::Test {
 protected:
  void SetUp() override {
    // Zeroing first gives the bytes behind the short version string a known value, which matters
    // because the whole stamp array is compared.
    std::memset(&stored, 0, sizeof stored);
    std::strcpy(stored.quenlarkVersionString, "Build Time: 2026-12-13");
    stored.resourcesType = CACHE_RESOURCES_ALLOCATED;
    stored.threadSafeBorderCrossing = 1;
    stored.preciseCode = 2;
    stored.memoryConsistentCode = 4;
    stored.hybridFpCode = 1;
    std::memcpy(&local, &stored, sizeof stored);
  }
  CacheHeader stored;
  CacheHeader local;
};

TEST_F(CompatibleHeaderTest, GoodnessChunksAndNamesDoNotMatter) {
  local.goodnessValue = 99;
  local.chunkCount = 3;
  local.chunks[2].size = 4096;
  std::strcpy(local.programName, "other");
  std::strcpy(local.cacheFileName, "other");
  EXPECT_TRUE(isCompatibleCacheHeader(stored, local));
}

TEST_F(CompatibleHeaderTest, StampResourcesAndCompatibilityWordsMatter) {
  // The stamp row alters byte 511, far behind the string's terminator, so a comparison that
  // stopped at the terminator would miss it.
  const struct {
    const char* name;
    void (*change)(CacheHeader&);
  } rows[] = {
      {"build stamp", [](CacheHeader& h) { h.quenlarkVersionString[511] = 'x'; }},
      {"resources type", [](CacheHeader& h) { h.resourcesType = CACHE_RESOURCES_FIXED; }},
      {"border crossing at 25768", [](CacheHeader& h) { h.threadSafeBorderCrossing = 0; }},
      {"precise code at 25772", [](CacheHeader& h) { h.preciseCode = 3; }},
      {"memory consistency at 25776", [](CacheHeader& h) { h.memoryConsistentCode = 1; }},
      {"hybrid x87 at 25780", [](CacheHeader& h) { h.hybridFpCode = 0; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts again from an equal header, so one difference alone has to cause the
    // refusal.
    std::memcpy(&local, &stored, sizeof stored);
    row.change(local);
    EXPECT_FALSE(isCompatibleCacheHeader(stored, local));
  }
}

}  // namespace
