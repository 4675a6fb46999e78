#pragma once

#include <cstdint>
#include <cstdlib>
#include <type_traits>

#include "errorManager/jx/common/Report.h"

// The allocation calls of Lite_Array; tests replace them to make allocation fail.
struct Lite_ArrayMemory {
  inline static void* (*allocate)(std::size_t size) = &std::malloc;
  inline static void* (*reallocate)(void* block, std::size_t size) = &std::realloc;
};

// A growable array of T (plain data: items are copied bitwise when the array grows). The
// capacity doubles when a full array takes another item.
template <class T>
class Lite_Array {
  static_assert(std::is_trivially_copyable_v<T>, "items are moved bitwise");

 public:
  explicit Lite_Array(std::uint32_t initialCapacity) : items(nullptr), capacity(0), used(0) {
    if (initialCapacity == 0) return;
    items = static_cast<T*>(Lite_ArrayMemory::allocate(sizeof(T) * initialCapacity));
    if (items == nullptr) {
      reportLogRecord("constructor failed");
      return;  // no storage: the capacity stays 0
    }
    capacity = initialCapacity;
  }

  ~Lite_Array() { std::free(items); }

  Lite_Array(const Lite_Array&) = delete;
  Lite_Array& operator=(const Lite_Array&) = delete;

  // Appends x, doubling the storage when it is full (an empty array gets one slot).
  // Running out of memory is an internal error.
  void addItem(const T& x) {
    if (used == capacity) {
      const std::uint32_t grown = capacity != 0 ? capacity * 2 : 1;
      void* block = Lite_ArrayMemory::reallocate(items, sizeof(T) * grown);
      if (block == nullptr) reportInternalError("realloc failed");
      items = static_cast<T*>(block);
      capacity = grown;
    }
    items[used] = x;
    used += 1;
  }

  T& operator[](std::uint32_t index) { return items[index]; }
  const T& operator[](std::uint32_t index) const { return items[index]; }

  T* items;
  std::uint32_t capacity;
  std::uint32_t used;
};
