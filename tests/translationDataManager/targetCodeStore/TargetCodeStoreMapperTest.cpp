/*
 * Checks which addresses TargetCodeStoreMapper counts as code as ranges are added, looked up and
 * removed. The tests build MemoryRegion headers inside one buffer, so that neighbouring ranges
 * share a boundary address. The mapper's registry is static and shared by the tests, so the
 * fixture remembers the regions it made and takes them out again at the end.
 */
#include <new>
#include <vector>

#include <gtest/gtest.h>

#include "translationDataManager/memory/MemoryRegion.h"
#include "translationDataManager/targetCodeStore/TargetCodeStoreMapper.h"

namespace {

using Mapper = TargetCodeStoreMapper;

// Code regions laid out back to back in one buffer: each range ends where the next starts.
class TargetCodeStoreMapperTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // A region may already be gone, or never have been added. That does no harm, since removing an
    // address that lies in no range changes nothing.
    for (MemoryRegion* region : regions) Mapper::removeCodeRange(address(region));
  }

  MemoryRegion* region(std::size_t offset, MemoryRegionType type, std::size_t size) {
    // The header is built in place and the range starts at the header itself, so `size` counts
    // from there: offset 0x100 with size 0x80 covers 0x100 to 0x17F.
    MemoryRegion* made = new (buffer + offset) MemoryRegion(type, sizeof(MemoryRegion), size);
    regions.push_back(made);
    return made;
  }
  static TargetAddress address(const void* pointer) { return reinterpret_cast<std::uintptr_t>(pointer); }

  alignas(8) char buffer[0x1000];
  std::vector<MemoryRegion*> regions;
};

TEST_F(TargetCodeStoreMapperTest, AnEmptyRegistryHoldsNoCode) {
  for (TargetAddress address : {TargetAddress{0}, TargetAddress{0x9000000000}, ~TargetAddress{0}})
    EXPECT_FALSE(Mapper::containsCode(address));
}

TEST_F(TargetCodeStoreMapperTest, ARangeHoldsItsStartButNotItsEndUnlessAnotherRangeStartsThere) {
  MemoryRegion* a = region(0, MR_BBTARGETCODE, 0x100);
  MemoryRegion* b = region(0x100, MR_GBTARGETCODE, 0x80);
  Mapper::addCodeRange(a);
  const TargetAddress start = address(a);
  struct Case {
    TargetAddress address;
    bool code;
  };
  const Case alone[] = {{start - 1, false}, {start, true}, {start + 0xFF, true}, {start + 0x100, false}};
  for (const Case& c : alone) EXPECT_EQ(Mapper::containsCode(c.address), c.code) << std::hex << c.address - start;

  Mapper::addCodeRange(b);
  // Offset 0x100 was outside while `a` stood alone; it is code now because `b` starts there.
  const Case together[] = {{start + 0x100, true}, {start + 0x17F, true}, {start + 0x180, false}};
  for (const Case& c : together) EXPECT_EQ(Mapper::containsCode(c.address), c.code) << std::hex << c.address - start;

  Mapper::TargetCodeStoreInfo found{};
  ASSERT_TRUE(Mapper::findCodeRange(start + 0x100, &found));
  EXPECT_EQ(found.isGroupBlockCode, 1u);
  EXPECT_EQ(found.start, address(b));
  EXPECT_EQ(found.end, address(b) + 0x80);
  // Reuses `found`, so the 1 left by the lookup of `b` must be overwritten with 0. One byte below
  // the boundary still belongs to `a`.
  ASSERT_TRUE(Mapper::findCodeRange(start + 0xFF, &found));
  EXPECT_EQ(found.isGroupBlockCode, 0u);
}

TEST_F(TargetCodeStoreMapperTest, RemovingByAnInsideAddressRemovesExactlyThatRange) {
  MemoryRegion* a = region(0, MR_BBTARGETCODE, 0x100);
  MemoryRegion* b = region(0x100, MR_BBTARGETCODE, 0x100);
  MemoryRegion* c = region(0x200, MR_GBTARGETCODE, 0x100);
  for (MemoryRegion* r : {a, b, c}) Mapper::addCodeRange(r);

  Mapper::removeCodeRange(address(b) + 0x42);
  EXPECT_TRUE(Mapper::containsCode(address(a)));
  EXPECT_FALSE(Mapper::containsCode(address(b)));
  EXPECT_FALSE(Mapper::containsCode(address(b) + 0xFF));
  EXPECT_TRUE(Mapper::containsCode(address(c)));

  Mapper::removeCodeRange(address(c) + 0x100);  // an end: in no range, nothing changes
  EXPECT_TRUE(Mapper::containsCode(address(c) + 0xFF));
  // The lock word must be back at zero, also after the removal that found no range.
  EXPECT_EQ(Mapper::lock, 0u);
}

}  // namespace
