#pragma once

#include <cstddef>
#include <cstdlib>

// Where the container templates take their arrays from. A container holds a pointer to an
// allocator object; null means malloc and free.
class BaseAllocator {
 public:
  virtual ~BaseAllocator() = default;
  // Bytes for an array, or null.
  virtual void* allocateBytes(std::size_t size) = 0;
  virtual void freeBytes(void* block) = 0;
};

// The default allocator type: containers that use it hold a null pointer and call malloc
// and free directly.
class NullBaseAllocator : public BaseAllocator {
 public:
  void* allocateBytes(std::size_t size) override { return std::malloc(size); }
  void freeBytes(void* block) override { std::free(block); }
};
