/*
 * Checks two pool allocators that hand out fixed-size elements from larger blocks. The first takes
 * regions from a memory source, played here by a double, and carves from them both the element
 * arrays and the small list cells that link those arrays. The second maps pages itself and stores
 * the owner at the start of each, so that an element's address alone leads to its owner. The tests
 * compare raw addresses, request counts and page residency, so they depend on the header sizes and
 * on 4096-byte pages.
 */
#include <sys/mman.h>

#include <cerrno>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "translationDataManager/memory/MemoryPoolFromSource.h"
#include "utilities/common/TaggedLinkedArray.h"

namespace sourceAndTaggedPoolTest {

namespace {
// A memory source double: regions are heap blocks with the region header at their start.
// It records every request and can be told to hand out no more room.
class FakeMemorySource {
 public:
  struct Request {
    std::size_t size;
    MemoryRegionType type;
  };

  // The regions belong to the source, not to the pool. Tests declare the source before the pool,
  // so the pool is destroyed first.
  ~FakeMemorySource() {
    for (void* block : blocks) std::free(block);
  }

  MemoryRegion* getRegion(std::size_t size, MemoryRegionType type, bool aligned, std::size_t prefix,
                          ThreadContext* context) {
    // Recorded before the exhaustion check, so refused requests are counted too.
    requests.push_back({size, type});
    EXPECT_FALSE(aligned);
    EXPECT_EQ(prefix, 0u);
    EXPECT_EQ(context, nullptr);
    if (exhausted) return nullptr;
    // The caller's size excludes the header, while the region's size and used fields include it. A
    // fresh region therefore has exactly the requested number of bytes left.
    const std::size_t total = sizeof(MemoryRegion) + size;
    void* block = std::calloc(1, total);
    blocks.push_back(block);
    auto* region = static_cast<MemoryRegion*>(block);
    region->type = type;
    region->size = total;
    region->used = sizeof(MemoryRegion);
    return region;
  }

  int count(MemoryRegionType type) const {
    int n = 0;
    for (const Request& request : requests) n += request.type == type;
    return n;
  }

  std::vector<Request> requests;
  std::vector<void*> blocks;
  bool exhausted = false;
};

struct BlockMapItem {  // the block map's 32-byte entries
  std::uint32_t key;
  void* value;
  void* next;
  std::uint32_t bucket;
};
static_assert(sizeof(BlockMapItem) == 32);

using BlockMapPool = MemoryPoolFromSource<BlockMapItem, 2000, 2000, FakeMemorySource>;

template <class Pool>
int arrayCount(const Pool& pool) {
  int count = 0;
  for (auto* cell = pool.arraysHead; cell != nullptr; cell = cell->next) ++count;
  return count;
}
}  // namespace

TEST(MemoryPoolFromSource, CarvesArraysAndCellsFromSourceRegions) {
  FakeMemorySource source;
  BlockMapPool pool(&source, 4999);
  ASSERT_EQ(source.requests.size(), 2u);
  // Both regions are requested during construction, the one for cells first: 2000 cells of 16
  // bytes make 32000, and 2000 items of 32 bytes make 64000.
  EXPECT_EQ(source.requests[0].size, 32000u);
  EXPECT_EQ(source.requests[0].type, MR_POOLITEM);
  EXPECT_EQ(source.requests[1].size, 64000u);
  EXPECT_EQ(source.requests[1].type, MR_POOLARRAY);

  // The array lies in the element region and its cell in the cell region.
  auto* cells = static_cast<char*>(source.blocks[0]);
  auto* elements = static_cast<char*>(source.blocks[1]);
  EXPECT_EQ(reinterpret_cast<char*>(pool.arraysHead), cells + sizeof(MemoryRegion));
  EXPECT_EQ(reinterpret_cast<char*>(pool.arraysHead->array), elements + sizeof(MemoryRegion));
  // One array fills its element region completely, while its cell takes only 16 bytes of the cell
  // region.
  EXPECT_EQ(pool.elementRegion->room(), 0u);
  EXPECT_EQ(pool.cellRegion->room(), 32000u - 16u);

  std::set<BlockMapItem*> items;
  // The next array is added when the last free element is handed out, not when one more is asked
  // for. The set would come out smaller if an address were given twice.
  for (int i = 0; i < 2000; ++i) items.insert(pool.allocate());  // the 2000th adds a second array
  EXPECT_EQ(items.size(), 2000u);
  EXPECT_EQ(arrayCount(pool), 2);
  EXPECT_EQ(source.count(MR_POOLARRAY), 2);
  // The second array's cell still fits into the first cell region, so only the element side asked
  // for more.
  EXPECT_EQ(source.count(MR_POOLITEM), 1);
  BlockMapItem* item = pool.allocate();
  pool.free(item);
  EXPECT_EQ(pool.allocate(), item);
}

TEST(MemoryPoolFromSource, ChainsANewCellRegionWhenFewerThanSixteenBytesAreLeft) {
  FakeMemorySource source;
  MemoryPoolFromSource<BlockMapItem, 2, 3, FakeMemorySource> pool(&source, 7);  // 3 cells a region
  // Six allocations use up three arrays of two, and each last element adds the next array, which
  // makes 1 + 3 = 4. The first cell region holds 3 x 16 = 48 bytes, so the fourth cell needs a
  // second region.
  for (int i = 0; i < 2 * 3; ++i) pool.allocate();                              // three arrays
  EXPECT_EQ(arrayCount(pool), 4);
  EXPECT_EQ(source.count(MR_POOLITEM), 2);
  EXPECT_EQ(pool.cellRegion->room(), 3u * 16 - 16);
  EXPECT_EQ(reinterpret_cast<char*>(pool.arraysTail), reinterpret_cast<char*>(pool.cellRegion) + sizeof(MemoryRegion));
}

TEST(MemoryPoolFromSourceDeath, NoRoomForAnArrayEndsTheProcess) {
  FakeMemorySource source;
  BlockMapPool pool(&source, 4999);
  // Set only after construction, which itself needs two regions. The 2000th allocation then asks
  // for the next array and gets none.
  source.exhausted = true;
  EXPECT_EXIT(
      {
        for (int i = 0; i < 2000; ++i) pool.allocate();
      },
      ::testing::ExitedWithCode(1), "Failed to allocate memory");
}

namespace {
struct Node264 {
  char bytes[264];
};
struct Owner {
  int id;
};
using NodePool = TaggedLinkedArray<Node264, Owner*>;
using IntTaggedPool = TaggedLinkedArray<Node264, int>;
// The hook is not put back, so this may run only in the child process of a death test.
void mapWithFailure() {
  TaggedChunkMapping::map = +[](std::size_t) {
    errno = ENOMEM;
    return MAP_FAILED;
  };
  int tag = 0;
  IntTaggedPool nodes(&tag, 1);
}
void unmapMisaligned() {
  int tag = 0;
  IntTaggedPool nodes(&tag, 1);
  // munmap accepts only page-aligned addresses, so a pointer 8 bytes into the page is refused with
  // EINVAL, which is 22.
  auto* misaligned = reinterpret_cast<IntTaggedPool::Chunk*>(reinterpret_cast<char*>(nodes.firstChunk) + 8);
  nodes.freeChunk(misaligned);
}
}  // namespace

TEST(TaggedLinkedArray, ChunksArePagesTaggedWithTheirOwner) {
  ASSERT_EQ(TaggedChunkMapping::pageSize(), 4096u);
  Owner owner{1}, other{2};
  // The pool is given the address of this variable, which is why assigning to it and then calling
  // retag is enough to change the owner.
  Owner* tag = &owner;
  NodePool nodes(&tag, 30);
  // After the 16-byte chunk header 4080 bytes remain, room for 15 elements of 264 bytes with 120
  // left over. Thirty elements thus need two chunks.
  EXPECT_EQ(nodes.elementsPerChunk, 15u);
  EXPECT_EQ(nodes.initialChunkCount, 2u);

  std::vector<Node264*> taken;
  for (int i = 0; i < 40; ++i) taken.push_back(nodes.allocate());
  const std::uintptr_t pageMask = ~std::uintptr_t{4095};
  std::set<std::uintptr_t> pages;
  for (Node264* node : taken) {
    pages.insert(reinterpret_cast<std::uintptr_t>(node) & pageMask);
    EXPECT_EQ(NodePool::ownerOf(node), &owner);
    // No element crosses its page.
    EXPECT_EQ(((reinterpret_cast<std::uintptr_t>(node + 1) - 1) & pageMask),
              reinterpret_cast<std::uintptr_t>(node) & pageMask);
  }
  EXPECT_EQ(pages.size(), 3u);  // 15 + 15 + 10
  EXPECT_EQ(nodes.handedOut, 40u);
  // The sixteenth element opens the second chunk, directly behind its header.
  EXPECT_EQ(taken[15], reinterpret_cast<Node264*>(reinterpret_cast<char*>(nodes.firstChunk->next) + 16));

  // A new owner is written into every chunk.
  tag = &other;
  nodes.retag();
  EXPECT_EQ(NodePool::ownerOf(taken[39]), &other);

  // After a reset the chunks mapped once are reused.
  auto* third = nodes.firstChunk->next->next;
  nodes.reset();
  EXPECT_EQ(nodes.allocate(), taken[0]);
  for (int i = 1; i < 30; ++i) EXPECT_EQ(nodes.allocate(), taken[i]);
  // The third chunk is not among the initial ones, so reset takes it off the list; the saved
  // pointer may be compared but no longer followed.
  EXPECT_NE(third, nullptr);
  EXPECT_EQ(nodes.lastInitialChunk->next, nullptr);
}

TEST(TaggedLinkedArray, ChunksFollowedOnceMappedAreNotMappedAgain) {
  // Static, because a lambda that converts to a plain function pointer cannot capture a local
  // variable. It is zeroed separately so that a repeated run starts afresh.
  static int maps = 0;
  maps = 0;
  auto countingMap = +[](std::size_t bytes) {
    maps += 1;
    return TaggedChunkMapping::mapPages(bytes);
  };
  TaggedChunkMapping::map = countingMap;
  int tag = 5;
  {
    IntTaggedPool nodes(&tag, 1);
    EXPECT_EQ(maps, 1);
    // Two chunks come from a single mapping call. With the initial one they hold 3 x 15 = 45
    // elements, so only the 46th allocation maps again.
    nodes.allocateChunks(2);  // ahead of need
    EXPECT_EQ(maps, 2);
    for (int i = 0; i < 45; ++i) nodes.allocate();
    EXPECT_EQ(maps, 2);
    nodes.allocate();
    EXPECT_EQ(maps, 3);
  }
  // The hook is shared by all pools, so later tests need the original back.
  TaggedChunkMapping::map = &TaggedChunkMapping::mapPages;
}

// The initial region's pages are touched only as allocation reaches them: each is tagged
// with the owner of that moment, and the pages follow in address order, before any page
// mapped later (a region mapped ahead of need first links the rest of the initial one).
TEST(TaggedLinkedArray, InitialChunksAreTouchedOnlyWhenReached) {
  Owner owner{1}, other{2};
  Owner* tag = &owner;
  NodePool nodes(&tag, 15 * 6);
  ASSERT_EQ(nodes.initialChunkCount, 6u);
  char* region = reinterpret_cast<char*>(nodes.firstChunk);
  auto resident = [&] {
    unsigned char vector[6] = {};
    // mincore fills one byte per page, whose lowest bit tells whether the page is resident.
    EXPECT_EQ(mincore(region, 6 * 4096, vector), 0);
    std::string pages;
    for (unsigned char page : vector) pages += (page & 1) != 0 ? '1' : '0';
    return pages;
  };
  EXPECT_EQ(resident(), "100000");

  std::vector<Node264*> taken;
  for (int i = 0; i < 16; ++i) taken.push_back(nodes.allocate());
  EXPECT_EQ(resident(), "110000");
  // Retagging reaches the two pages in use. The third is touched by the 31st element and takes the
  // new owner at that moment.
  tag = &other;
  nodes.retag();
  for (int i = 0; i < 15; ++i) taken.push_back(nodes.allocate());
  EXPECT_EQ(resident(), "111000");
  EXPECT_EQ(NodePool::ownerOf(taken[0]), &other);
  EXPECT_EQ(NodePool::ownerOf(taken[30]), &other);
  // For example, element 16 is the second on page 1, at region + 4096 + 16 + 264.
  for (std::size_t i = 0; i < taken.size(); ++i)
    EXPECT_EQ(taken[i], reinterpret_cast<Node264*>(region + (i / 15) * 4096 + 16) + i % 15);

  // Mapped ahead of need: the three initial pages left come first.
  nodes.allocateChunks(1);
  // Linking the remaining pages writes their headers, which is what makes them resident.
  EXPECT_EQ(resident(), "111111");
  for (int i = 31; i < 15 * 6 + 1; ++i) taken.push_back(nodes.allocate());
  EXPECT_EQ(taken[15 * 6 - 1], reinterpret_cast<Node264*>(region + 5 * 4096 + 16) + 14);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(taken[15 * 6]) & 4095, 16u);
  const char* later = reinterpret_cast<const char*>(taken[15 * 6]);
  // The kernel chooses where the later page goes, so it may lie on either side of the region.
  EXPECT_TRUE(later < region || later >= region + 6 * 4096);
  EXPECT_EQ(nodes.lastInitialChunk, reinterpret_cast<NodePool::Chunk*>(region + 5 * 4096));

  // A reset keeps the initial region whole and drops the later page.
  nodes.reset();
  EXPECT_EQ(nodes.lastInitialChunk->next, nullptr);
  for (std::size_t i = 0; i < 15 * 6; ++i) ASSERT_EQ(nodes.allocate(), taken[i]);
}

TEST(TaggedLinkedArrayDeath, MappingFailuresEndTheProcess) {
  EXPECT_EXIT(mapWithFailure(), ::testing::ExitedWithCode(1), "failed mmap\\(\\) errno = 12, size = 0x1000");
  EXPECT_EXIT(unmapMisaligned(), ::testing::ExitedWithCode(1), "failed munmap\\(\\) errno = 22, chunk = 0x");
}

}  // namespace sourceAndTaggedPoolTest
