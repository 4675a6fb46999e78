#pragma once

// The part every array pool shares: elements are taken from arrays of ArraySize elements,
// and free elements are linked through their first machine word, so taking and returning
// an element never asks for memory. Each array is recorded in a cell of a list of arrays.
// The pool always holds at least one free element: taking the last one adds a new array at
// once, through Pool::addArray, which finds the array and its cell and hands them to
// recordArray.
//
// Elements are handed out as raw storage; the caller constructs and destroys them.
template <class Pool, class T, unsigned ArraySize>
class FreeListPool {
  static_assert(sizeof(T) >= sizeof(void*), "a free element holds the link to the next one");
  static_assert(ArraySize > 0, "arrays hold at least one element");

 public:
  struct Cell {
    T* array;
    Cell* next;
  };

  FreeListPool(const FreeListPool&) = delete;
  FreeListPool& operator=(const FreeListPool&) = delete;

  // Storage for one element.
  T* allocate() {
    T* element = freeHead;
    if (linkOf(element) == nullptr)
      static_cast<Pool*>(this)->addArray();
    else
      freeHead = linkOf(element);
    return element;
  }

  void free(T* element) {
    linkOf(element) = freeHead;
    freeHead = element;
  }

  Cell* arraysHead;
  Cell* arraysTail;
  Cell* cursor;
  T* freeHead;

 protected:
  FreeListPool() : arraysHead(nullptr), arraysTail(nullptr), cursor(nullptr), freeHead(nullptr) {}
  ~FreeListPool() = default;

  // Links every element of the array into a list ending in null; gives its first element.
  static T* linkArray(T* array) {
    for (unsigned i = 0; i + 1 < ArraySize; ++i) linkOf(&array[i]) = &array[i + 1];
    linkOf(&array[ArraySize - 1]) = nullptr;
    return array;
  }

  // Puts a new array, recorded in cell, at the end of the list of arrays and makes it the
  // free list.
  void recordArray(Cell* cell, T* array) {
    cell->array = array;
    cell->next = nullptr;
    if (arraysTail != nullptr)
      arraysTail->next = cell;
    else
      arraysHead = cell;
    arraysTail = cell;
    freeHead = linkArray(array);
  }

 private:
  static T*& linkOf(T* element) { return *reinterpret_cast<T**>(element); }
};
