/*
 * Exercises the pool, list, map, array and enum map containers, looking at their public fields as
 * well as their results. The pool comes first because the list and the map take their nodes from
 * one, which explains the reuse and array counts checked later. Allocation failures are injected
 * through an allocator class for the pool and through replaceable function pointers for the array.
 * Failures that end the process are checked as death tests, in a child process.
 */
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utilities/common/EnumMap.h"
#include "utilities/common/LiteList.h"
#include "utilities/common/Lite_Array.h"
#include "utilities/common/Lite_Map.h"
#include "utilities/common/MemoryPool.h"

namespace {
// The pool threads its free list through the first bytes of an element, so a free element's link
// field holds the next free one.
struct Element {
  void* link;
  long payload;
};

template <class Pool>
int freeCount(const Pool& pool) {
  int count = 0;
  // Reads the first word of each free element as the pointer to the next, the same layout the pool
  // uses.
  for (auto* element = pool.freeHead; element != nullptr; element = *reinterpret_cast<decltype(element)*>(element))
    ++count;
  return count;
}

template <class Pool>
int arrayCount(const Pool& pool) {
  int count = 0;
  for (auto* cell = pool.arraysHead; cell != nullptr; cell = cell->next) ++count;
  return count;
}

class CountingAllocator : public BaseAllocator {
 public:
  void* allocateBytes(std::size_t size) override {
    // Counted before the failure check, so a refused request counts as an allocation too.
    allocations += 1;
    return failing ? nullptr : std::malloc(size);
  }
  void freeBytes(void* block) override {
    frees += 1;
    std::free(block);
  }
  int allocations = 0;
  int frees = 0;
  bool failing = false;
};
}  // namespace

TEST(MemoryPool, GrowsWhenTheLastFreeElementIsTaken) {
  MemoryPool<Element, 7> pool;
  EXPECT_EQ(freeCount(pool), 7);
  EXPECT_EQ(arrayCount(pool), 1);
  // The first cell is part of the pool object itself, and its array is already there after
  // construction.
  EXPECT_EQ(pool.arraysHead, &pool.firstCell);
  std::vector<Element*> taken;
  for (int i = 0; i < 6; ++i) taken.push_back(pool.allocate());
  EXPECT_EQ(arrayCount(pool), 1);
  EXPECT_EQ(freeCount(pool), 1);
  taken.push_back(pool.allocate());  // the seventh
  // Growth happens when the last free element is handed out, not at the next request: the seventh
  // call leaves a second array with seven free elements.
  EXPECT_EQ(arrayCount(pool), 2);
  EXPECT_EQ(freeCount(pool), 7);
  EXPECT_EQ(std::set<Element*>(taken.begin(), taken.end()).size(), 7u);
  // A new array is handed out in index order, and growing has not moved the elements already
  // taken.
  for (int i = 0; i < 7; ++i) EXPECT_EQ(taken[i], &pool.firstCell.array[i]);
}

TEST(MemoryPool, FreedElementsComeBackLastFreedFirst) {
  MemoryPool<Element, 7> pool;
  Element* a = pool.allocate();
  Element* b = pool.allocate();
  Element* c = pool.allocate();
  pool.free(a);
  pool.free(c);
  pool.free(b);
  // The free list is a stack: freed in the order a, c, b, the elements come back as b, c, a.
  EXPECT_EQ(pool.allocate(), b);
  EXPECT_EQ(pool.allocate(), c);
  EXPECT_EQ(pool.allocate(), a);
}

TEST(MemoryPool, ClearKeepsOneWhollyFreeArrayAndUsesTheAllocator) {
  CountingAllocator allocator;
  {
    MemoryPool<Element, 7, CountingAllocator> pool(&allocator);
    // The 7th and the 14th call each add an array, so 15 calls end with three arrays, each from
    // one allocator call.
    for (int i = 0; i < 15; ++i) pool.allocate();
    EXPECT_EQ(arrayCount(pool), 3);
    EXPECT_EQ(allocator.allocations, 3);
    pool.clear();
    EXPECT_EQ(arrayCount(pool), 1);
    EXPECT_EQ(pool.arraysTail, &pool.firstCell);
    // Clearing takes back elements that were never freed one by one: all seven of the kept array
    // are free again.
    EXPECT_EQ(freeCount(pool), 7);
    EXPECT_EQ(allocator.frees, 2);
    EXPECT_EQ(pool.allocate(), &pool.firstCell.array[0]);
  }
  // The inner scope ends the pool before its allocator; the destructor returns the third and last
  // array.
  EXPECT_EQ(allocator.frees, 3);
}

TEST(MemoryPoolDeath, FailingAllocatorEndsTheProcess) {
  CountingAllocator allocator;
  allocator.failing = true;
  // The constructor alone has to fail, since it allocates the first array. The extra parentheses
  // keep the commas of the template arguments from splitting the macro's arguments.
  EXPECT_EXIT((MemoryPool<Element, 7, CountingAllocator>(&allocator)), ::testing::ExitedWithCode(1),
              "Failed to allocate memory");
}

TEST(LiteList, AppendAndRemoveKeepHeadTailAndCursor) {
  LiteListPool<int> pool;
  auto values = [](const LiteList<int>& list) {
    std::vector<int> out;
    for (auto* node = list.head; node != nullptr; node = node->next) out.push_back(node->item);
    return out;
  };

  LiteList<int> list(&pool);
  auto* only = list.append(1);
  EXPECT_EQ(list.head, only);
  EXPECT_EQ(list.tail, only);
  list.cursor = only;
  list.remove(only);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.tail, nullptr);
  // With no node left the cursor becomes null and does not point at the node given back.
  EXPECT_EQ(list.cursor, nullptr);

  auto* n1 = list.append(1);
  auto* n2 = list.append(2);
  auto* n3 = list.append(3);
  auto* n4 = list.append(4);
  EXPECT_EQ(values(list), (std::vector<int>{1, 2, 3, 4}));

  list.cursor = n3;
  list.remove(n1);  // the head: the cursor goes to the new head
  EXPECT_EQ(list.head, n2);
  EXPECT_EQ(list.tail, n4);
  EXPECT_EQ(list.cursor, n2);

  list.remove(n3);  // a middle node
  EXPECT_EQ(values(list), (std::vector<int>{2, 4}));
  EXPECT_EQ(list.head, n2);
  EXPECT_EQ(list.tail, n4);

  list.remove(n4);  // the tail
  EXPECT_EQ(list.tail, n2);
  EXPECT_EQ(n2->next, nullptr);
  EXPECT_EQ(values(list), (std::vector<int>{2}));

  // Nodes go back to the pool and are reused.
  auto* again = list.append(5);
  // The pool hands out the node freed last. That was n4, after n1 and n3.
  EXPECT_EQ(again, n4);
  EXPECT_EQ(values(list), (std::vector<int>{2, 5}));
}

TEST(LiteList, RemovingTheCursorsMiddleNodeMovesTheCursorOn) {
  LiteListPool<int> pool;
  LiteList<int> list(&pool);
  list.append(1);
  auto* middle = list.append(2);
  auto* last = list.append(3);
  list.cursor = middle;
  list.remove(middle);
  // A removed node under the cursor passes the cursor to its successor, so a walk can go on from
  // there.
  EXPECT_EQ(list.cursor, last);
}

TEST(Lite_Map, IntegerKeysGoToKeyShiftedTwoModuloTheBucketCount) {
  Lite_Map<unsigned, int> map(73);
  // The low two bits do not count, so 0 and 3 share bucket 0. 292 and 293 land there too, as 292
  // >> 2 is 73. The two large keys have the top bit set and would go wrong in a signed shift.
  const unsigned keys[] = {0, 3, 4, 292, 293, 0x80000000u, 0xfffffffcu};
  for (unsigned key : keys) {
    map.add(key, static_cast<int>(key & 0xff));
    EXPECT_EQ(map.bucketOf(key), (key >> 2) % 73) << key;
  }
  // A negative key hashes as its unsigned value.
  Lite_Map<int, int> signedMap(73);
  EXPECT_EQ(signedMap.bucketOf(-4), (0xfffffffcu >> 2) % 73);
  EXPECT_EQ(map.size(), 7u);
  for (unsigned key : keys) {
    ASSERT_NE(map.lookup(key), nullptr);
    EXPECT_EQ(*map.lookup(key), static_cast<int>(key & 0xff));
  }
  EXPECT_EQ(map.lookup(8), nullptr);
  int& slot = map.findOrAdd(8);
  // A key added by findOrAdd starts with a zero item; the returned reference is the stored item
  // itself, so writing to it changes the map.
  EXPECT_EQ(slot, 0);
  slot = 99;
  EXPECT_EQ(*map.lookup(8), 99);
  EXPECT_EQ(&map.findOrAdd(8), &slot);
  EXPECT_EQ(map.size(), 8u);
}

TEST(Lite_Map, NewerEntryOfAKeyIsFoundAndDeletedFirst) {
  Lite_Map<unsigned, int> map(7);
  map.add(5, 1);
  // 5 >> 2 is 1 and 33 >> 2 is 8, which is 1 modulo 7, so the lookup has to compare keys within
  // the chain.
  map.add(5 + 7 * 4, 7);  // same bucket, another key
  map.add(5, 2);
  EXPECT_EQ(*map.lookup(5), 2);
  map.doDeleteFirst(5);
  // Adding a key twice keeps both entries, the newer one in front; deleting the newer brings the
  // older value back.
  EXPECT_EQ(*map.lookup(5), 1);
  EXPECT_EQ(*map.lookup(5 + 7 * 4), 7);
  EXPECT_EQ(map.size(), 2u);
  map.doDeleteFirst(5);
  EXPECT_EQ(map.lookup(5), nullptr);
  EXPECT_EQ(map.size(), 1u);
}

TEST(Lite_Map, DeleteWithItemDeletesThePointedObject) {
  // Static because the destructor of a local class cannot use an automatic variable of the
  // enclosing function.
  static int destroyed = 0;
  struct Tracked {
    ~Tracked() { destroyed += 1; }
  };
  Lite_Map<int, Tracked*> map(5);
  map.add(1, new Tracked);
  map.doDeleteFirst<true>(1);
  EXPECT_EQ(destroyed, 1);
}

TEST(Lite_MapDeath, DeletingAnAbsentKeyEndsTheProcess) {
  Lite_Map<unsigned, int> map(7);
  map.add(1, 1);
  // Keys 1 and 2 both hash to bucket 0, so the search passes a real entry before it runs off the
  // chain.
  EXPECT_EXIT(map.doDeleteFirst(2), ::testing::ExitedWithCode(1), "Failed to delete");
}

TEST(Lite_Map, DeletingTheEntryUnderTheWalkMovesItOnAcrossBuckets) {
  // Buckets of 5: keys 4 and 24 share bucket 1, key 8 is in bucket 2, key 16 in bucket 4.
  Lite_Map<unsigned, int> map(5);
  map.add(4, 0);
  map.add(24, 0);  // chain of bucket 1: 24, 4
  map.add(8, 0);
  map.add(16, 0);
  std::vector<unsigned> order;
  for (auto* entry = map.first(); entry != nullptr; entry = map.next()) order.push_back(entry->key);
  EXPECT_EQ(order, (std::vector<unsigned>{24, 4, 8, 16}));

  // Within a chain.
  EXPECT_EQ(map.first()->key, 24u);
  map.doDeleteFirst(24);
  EXPECT_EQ(map.cursor()->key, 4u);
  // Across buckets: 4 is the last of its chain.
  map.doDeleteFirst(4);
  EXPECT_EQ(map.cursor()->key, 8u);
  // The walk goes on from there without skipping or repeating.
  order.clear();
  // The deletion has already put the cursor on 8, so this next() must return 8 and not step past
  // it to 16.
  for (auto* entry = map.next(); entry != nullptr; entry = map.next()) order.push_back(entry->key);
  EXPECT_EQ(order, (std::vector<unsigned>{8, 16}));

  // Deleting while walking visits every entry once.
  for (unsigned key = 0; key < 200; key += 4) map.add(key + 1000, 0);
  std::set<unsigned> seen;
  for (auto* entry = map.first(); entry != nullptr; entry = map.next()) {
    EXPECT_TRUE(seen.insert(entry->key).second);
    // The entry is not used after its deletion; the loop continues through the map's cursor alone.
    if (entry->key % 8 == 0) map.doDeleteFirst(entry->key);
  }
  // Fifty keys from 1000 to 1196 join 8 and 16, making 52. Those divisible by 8 are 25 of the new
  // keys and both old ones, so 52 - 27 = 25 remain.
  EXPECT_EQ(seen.size(), 52u);
  EXPECT_EQ(map.size(), 25u);
}

TEST(Lite_Map, ClearEmptiesTheBucketsAndKeepsOneItemArray) {
  Lite_Map<unsigned, int> map(11);
  for (unsigned key = 0; key < 70; ++key) map.add(key, 1);
  // An array holds 20 items, and the 20th, 40th and 60th additions each bring another: four arrays
  // for 70 entries.
  EXPECT_EQ(arrayCount(map.pool), 4);
  // Puts the cursor on an entry, so that clearing has to deal with a walk in progress.
  map.first();
  map.clear();
  EXPECT_EQ(map.size(), 0u);
  EXPECT_EQ(arrayCount(map.pool), 1);
  EXPECT_EQ(freeCount(map.pool), 20);
  for (std::uint32_t i = 0; i < map.bucketCount; ++i) EXPECT_EQ(map.buckets[i], nullptr);
  EXPECT_EQ(map.first(), nullptr);
  EXPECT_EQ(map.lookup(3), nullptr);
  map.add(3, 4);
  EXPECT_EQ(*map.lookup(3), 4);
}

namespace {
int failingReallocations = 0;
void* failingRealloc(void* block, std::size_t size) {
  // Fails as many calls as the counter says, then passes on to std::realloc.
  if (failingReallocations > 0) return --failingReallocations, nullptr;
  return std::realloc(block, size);
}
void* failingMalloc(std::size_t) { return nullptr; }

struct ArrayMemorySeam : ::testing::Test {
  // The two hooks are static and outlive a test, so they are put back here even when a test fails;
  // otherwise later arrays would use the failing functions.
  void TearDown() override {
    Lite_ArrayMemory::allocate = &std::malloc;
    Lite_ArrayMemory::reallocate = &std::realloc;
  }
};
}  // namespace

TEST(Lite_Array, DoublesItsCapacityWhenFull) {
  Lite_Array<int> array(1);
  EXPECT_EQ(array.capacity, 1u);
  std::vector<std::uint32_t> capacities;
  for (int i = 0; i < 9; ++i) {
    array.addItem(i * 10);
    capacities.push_back(array.capacity);
  }
  // The capacity doubles when an item meets a full array: the second, third, fifth and ninth
  // additions grow it to 2, 4, 8 and 16.
  EXPECT_EQ(capacities, (std::vector<std::uint32_t>{1, 2, 4, 4, 8, 8, 8, 8, 16}));
  EXPECT_EQ(array.used, 9u);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(array[i], i * 10);
}

TEST_F(ArrayMemorySeam, FailedConstructorLeavesAnEmptyArrayThatStillGrows) {
  Lite_ArrayMemory::allocate = &failingMalloc;
  testing::internal::CaptureStderr();
  Lite_Array<int> array(4);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("constructor failed"), std::string::npos);
  EXPECT_EQ(array.capacity, 0u);
  EXPECT_EQ(array.items, nullptr);
  array.addItem(7);
  // Doubling 0 would stay at 0, so an empty array has to grow to 1. The allocate hook still fails
  // here, so the memory cannot have come through it.
  EXPECT_EQ(array.capacity, 1u);
  EXPECT_EQ(array[0], 7);
}

TEST_F(ArrayMemorySeam, FailedGrowthIsAnInternalError) {
  Lite_Array<int> array(1);
  array.addItem(1);
  // Replaced after the first item, which fitted the initial capacity; the second one needs the
  // reallocation that fails.
  Lite_ArrayMemory::reallocate = &failingRealloc;
  failingReallocations = 1;
  EXPECT_EXIT(array.addItem(2), ::testing::ExitedWithCode(1), "realloc failed");
}

namespace {
enum Colour { RED, GREEN, BLUE, LAST_VALUE_Colour };
}

TEST(EnumMap, ValidateSetsTheFlagWhenEveryValueHasAnEntry) {
  // The empty braces clear the entries and the flag, so a value not assigned below counts as
  // missing.
  EnumMap<Colour, LAST_VALUE_Colour, const char*> names{};
  names[RED] = "red";
  names[GREEN] = "green";
  names[BLUE] = "blue";
  EXPECT_EQ(names.validated, 0);
  names.validate();
  EXPECT_EQ(names.validated, 1);
  EXPECT_STREQ(names[GREEN], "green");
}

TEST(EnumMapDeath, ValidateNamesTheFirstValueWithoutEntry) {
  EnumMap<Colour, LAST_VALUE_Colour, const char*> names{};
  names[RED] = "red";
  // GREEN (1) and BLUE (2) both lack an entry; the check stops at the lower one and names its
  // number.
  EXPECT_EXIT(names.validate(), ::testing::ExitedWithCode(1), "No mapping for enum value 1");
}
