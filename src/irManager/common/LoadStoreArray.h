#pragma once

#include <cstddef>
#include <cstdint>

class AbstractOperation;

// Every load, store and rooted operation of a translation in creation order; an entry may
// become null. Grows by 175 entries whenever it is full.
class LoadStoreArray {
 public:
  static constexpr std::int32_t GROWTH = 175;

  LoadStoreArray();
  ~LoadStoreArray();
  LoadStoreArray(const LoadStoreArray&) = delete;
  LoadStoreArray& operator=(const LoadStoreArray&) = delete;

  void addItem(AbstractOperation* node);
  AbstractOperation* at(std::int32_t index) const { return items[index]; }

  // The allocation calls; tests replace them to make them fail.
  inline static void* (*reallocate)(void* block, std::size_t bytes) = nullptr;

  std::uint32_t word;
  AbstractOperation** items;
  std::int32_t count;
  std::uint32_t spare;
  std::int32_t capacity;
};
