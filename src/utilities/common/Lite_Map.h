#pragma once

#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "errorManager/jx/common/Report.h"
#include "utilities/common/MemoryPool.h"

// How a map hashes and compares its keys. Integer, enumeration and pointer keys hash to
// (key >> 2), unsigned; other key types specialise this template.
template <class K, class Enable = void>
struct Lite_MapKey {
  static std::uint64_t hash(const K& key) {
    if constexpr (std::is_pointer_v<K>)
      return reinterpret_cast<std::uintptr_t>(key) >> 2;
    else
      return static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<decltype(+key)>>(key)) >> 2;
  }
  static bool equal(const K& a, const K& b) { return a == b; }
};

// A chained hash map with a fixed number of buckets. Entries come from a pool of arrays of
// 20; a new entry stands before the older entries of its bucket. The map has one built-in
// walk (first/next); deleting the entry under it moves the walk on to the next entry.
template <class K, class T>
class Lite_Map {
 public:
  struct ItemList {
    K key;
    T item;
    ItemList* next;
    std::uint32_t bucket;
  };

  explicit Lite_Map(std::uint32_t bucketCount)
      : current(nullptr), upcoming(nullptr), walking(0), buckets(nullptr), bucketCount(bucketCount), count(0) {
    buckets = static_cast<ItemList**>(std::calloc(bucketCount, sizeof(ItemList*)));
    if (buckets == nullptr) reportInternalError("Failed to allocate memory");
  }

  ~Lite_Map() {
    dropAllEntries();
    std::free(buckets);
  }

  Lite_Map(const Lite_Map&) = delete;
  Lite_Map& operator=(const Lite_Map&) = delete;

  std::uint32_t bucketOf(const K& key) const {
    return static_cast<std::uint32_t>(Lite_MapKey<K>::hash(key) % bucketCount);
  }

  // The item of the newest entry with key, or null.
  T* lookup(const K& key) const {
    for (ItemList* entry = buckets[bucketOf(key)]; entry != nullptr; entry = entry->next)
      if (Lite_MapKey<K>::equal(entry->key, key)) return &entry->item;
    return nullptr;
  }

  // Adds an entry in front of its bucket's chain.
  ItemList* add(const K& key, const T& item) {
    ItemList* entry = pool.allocate();
    const std::uint32_t bucket = bucketOf(key);
    new (&entry->key) K(key);
    new (&entry->item) T(item);
    entry->bucket = bucket;
    entry->next = buckets[bucket];
    buckets[bucket] = entry;
    count += 1;
    return entry;
  }

  // The item slot for key, added with an empty item when the key is absent.
  T& findOrAdd(const K& key) {
    if (T* item = lookup(key)) return *item;
    return add(key, T())->item;
  }

  // Removes the newest entry with key; with DeleteItem the item (a pointer) is deleted too.
  // A key that is absent is an internal error.
  template <bool DeleteItem = false>
  void doDeleteFirst(const K& key) {
    const std::uint32_t bucket = bucketOf(key);
    ItemList** link = &buckets[bucket];
    while (*link != nullptr && !Lite_MapKey<K>::equal((*link)->key, key)) link = &(*link)->next;
    ItemList* entry = *link;
    if (entry == nullptr) reportInternalError("Failed to delete");
    if (entry == current) current = successor(entry);
    if (entry == upcoming) upcoming = successor(entry);
    *link = entry->next;
    if constexpr (DeleteItem) delete entry->item;
    releaseEntry(entry);
    count -= 1;
  }

  // The walk: first() starts it, next() steps on; both return the entry or null at the end.
  // Buckets are visited in index order, each chain from its head.
  ItemList* first() {
    walking = 1;
    current = firstFrom(0);
    upcoming = current != nullptr ? successor(current) : nullptr;
    return current;
  }

  ItemList* next() {
    if (!walking) return first();
    if (current != nullptr && upcoming == current) {
      // The entry the walk stood on was deleted: the walk already stands on its successor.
      upcoming = successor(current);
      return current;
    }
    current = upcoming;
    upcoming = current != nullptr ? successor(current) : nullptr;
    return current;
  }

  // The entry the walk stands on, or null.
  ItemList* cursor() const { return current; }

  // Empties the map; the entry pool keeps its first array.
  void clear() {
    dropAllEntries();
    for (std::uint32_t i = 0; i < bucketCount; ++i) buckets[i] = nullptr;
    pool.clear();
    count = 0;
    current = upcoming = nullptr;
    walking = 0;
  }

  std::uint32_t size() const { return count; }

  // Walk state.
  ItemList* current;
  ItemList* upcoming;
  std::uint8_t walking;

  ItemList** buckets;
  std::uint32_t bucketCount;
  std::uint32_t count;
  MemoryPool<ItemList, 20> pool;

 private:
  ItemList* firstFrom(std::uint32_t bucket) const {
    for (; bucket < bucketCount; ++bucket)
      if (buckets[bucket] != nullptr) return buckets[bucket];
    return nullptr;
  }

  ItemList* successor(const ItemList* entry) const {
    return entry->next != nullptr ? entry->next : firstFrom(entry->bucket + 1);
  }

  void releaseEntry(ItemList* entry) {
    entry->key.~K();
    entry->item.~T();
    pool.free(entry);
  }

  void dropAllEntries() {
    if constexpr (!std::is_trivially_destructible_v<K> || !std::is_trivially_destructible_v<T>) {
      for (std::uint32_t i = 0; i < bucketCount; ++i)
        for (ItemList* entry = buckets[i]; entry != nullptr; entry = entry->next) {
          entry->key.~K();
          entry->item.~T();
        }
    }
  }
};
