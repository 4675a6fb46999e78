#pragma once

#include <cstddef>
#include <cstdlib>

#include "errorManager/jx/common/Report.h"
#include "utilities/common/BaseAllocator.h"

// A pool of elements of type T taken from arrays of ArraySize elements. Free elements are
// linked through their first machine word, so taking and returning an element never calls
// the allocator; arrays are given back only by clear and destruction. The pool always holds
// at least one free element: taking the last one adds a new array at once.
//
// Elements are handed out as raw storage; the caller constructs and destroys them.
template <class T, unsigned ArraySize, class Allocator = NullBaseAllocator>
class MemoryPool {
  static_assert(sizeof(T) >= sizeof(void*), "a free element holds the link to the next one");
  static_assert(ArraySize > 0, "arrays hold at least one element");

 public:
  // An array the pool owns; the first is embedded in the pool, later ones are heap cells.
  struct Cell {
    T* array;
    Cell* next;
  };

  explicit MemoryPool(Allocator* allocator = nullptr)
      : arraysHead(nullptr), arraysTail(nullptr), cursor(nullptr), firstCell{nullptr, nullptr}, freeHead(nullptr),
        allocator(allocator) {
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

  MemoryPool(const MemoryPool&) = delete;
  MemoryPool& operator=(const MemoryPool&) = delete;

  // Storage for one element.
  T* allocate() {
    T* element = freeHead;
    if (linkOf(element) == nullptr)
      addArray();
    else
      freeHead = linkOf(element);
    return element;
  }

  void free(T* element) {
    linkOf(element) = freeHead;
    freeHead = element;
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
    freeHead = linkArray(firstCell.array);
  }

  // Takes a new array and makes it the free list.
  void addArray() {
    void* bytes = allocator != nullptr ? allocator->allocateBytes(sizeof(T) * ArraySize)
                                       : std::malloc(sizeof(T) * ArraySize);
    if (bytes == nullptr) reportInternalError("Failed to allocate memory");
    T* array = static_cast<T*>(bytes);
    Cell* cell;
    if (arraysHead == nullptr) {
      cell = &firstCell;
      arraysHead = cell;
    } else {
      cell = static_cast<Cell*>(std::malloc(sizeof(Cell)));
      if (cell == nullptr) {
        giveBack(array);
        reportInternalError("Failed to allocate memory");
      }
      arraysTail->next = cell;
    }
    cell->array = array;
    cell->next = nullptr;
    arraysTail = cell;
    freeHead = linkArray(array);
  }

  Cell* arraysHead;
  Cell* arraysTail;
  Cell* cursor;
  Cell firstCell;
  T* freeHead;
  Allocator* allocator;

 private:
  static T*& linkOf(T* element) { return *reinterpret_cast<T**>(element); }

  static T* linkArray(T* array) {
    for (unsigned i = 0; i + 1 < ArraySize; ++i) linkOf(&array[i]) = &array[i + 1];
    linkOf(&array[ArraySize - 1]) = nullptr;
    return array;
  }

  void giveBack(T* array) {
    if (allocator != nullptr)
      allocator->freeBytes(array);
    else
      std::free(array);
  }
};
