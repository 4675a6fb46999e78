#pragma once

#include <cstddef>
#include <cstdlib>

#include "errorManager/jx/common/Report.h"
#include "utilities/common/BaseAllocator.h"
#include "utilities/common/FreeListPool.h"

// A free-list pool whose arrays come from the allocator (malloc without one); arrays are
// given back only by clear and destruction.
template <class T, unsigned ArraySize, class Allocator = NullBaseAllocator>
class MemoryPool : public FreeListPool<MemoryPool<T, ArraySize, Allocator>, T, ArraySize> {
  using Base = FreeListPool<MemoryPool<T, ArraySize, Allocator>, T, ArraySize>;

 public:
  // An array the pool owns; the first is embedded in the pool, later ones are heap cells.
  using Cell = typename Base::Cell;
  using Base::arraysHead;
  using Base::arraysTail;
  using Base::cursor;
  using Base::freeHead;

  explicit MemoryPool(Allocator* allocator = nullptr) : firstCell{nullptr, nullptr}, allocator(allocator) {
    addArray();
  }

  ~MemoryPool() {
    for (cursor = arraysHead; cursor != nullptr;) {
      Cell* next = cursor->next;
      giveBack(cursor->array);
      if (cursor != &firstCell) std::free(cursor);
      cursor = next;
    }
  }

  // Gives back every array but the first and makes the first one entirely free.
  void clear() {
    for (cursor = firstCell.next; cursor != nullptr;) {
      Cell* next = cursor->next;
      giveBack(cursor->array);
      std::free(cursor);
      cursor = next;
    }
    firstCell.next = nullptr;
    arraysHead = arraysTail = &firstCell;
    freeHead = Base::linkArray(firstCell.array);
  }

  // Takes a new array and makes it the free list.
  void addArray() {
    void* bytes =
        allocator != nullptr ? allocator->allocateBytes(sizeof(T) * ArraySize) : std::malloc(sizeof(T) * ArraySize);
    if (bytes == nullptr) reportInternalError("Failed to allocate memory");
    T* array = static_cast<T*>(bytes);
    Cell* cell;
    if (arraysHead == nullptr) {
      cell = &firstCell;
    } else {
      cell = static_cast<Cell*>(std::malloc(sizeof(Cell)));
      if (cell == nullptr) {
        giveBack(array);
        reportInternalError("Failed to allocate memory");
      }
    }
    Base::recordArray(cell, array);
  }

  Cell firstCell;
  Allocator* allocator;

 private:
  void giveBack(T* array) {
    if (allocator != nullptr)
      allocator->freeBytes(array);
    else
      std::free(array);
  }
};
