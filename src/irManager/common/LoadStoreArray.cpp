/*
 * Keeps a growing pointer array that always has a free slot, so adding an item writes first and
 * grows afterwards.
 */
#include "irManager/common/LoadStoreArray.h"

#include <cstdlib>

#include "errorManager/jx/common/Report.h"

namespace {

void* resize(void* block, std::size_t bytes) {
  return LoadStoreArray::reallocate != nullptr ? LoadStoreArray::reallocate(block, bytes) : std::realloc(block, bytes);
}

}  // namespace

LoadStoreArray::LoadStoreArray() : word(0), items(nullptr), count(0), spare(0), capacity(GROWTH) {
  items = static_cast<AbstractOperation**>(resize(nullptr, sizeof(AbstractOperation*) * capacity));
  if (items == nullptr) reportInternalError("realloc failed");
}

// Uses std::free, so a replacement reallocate must return memory that free accepts.
LoadStoreArray::~LoadStoreArray() { std::free(items); }

void LoadStoreArray::addItem(AbstractOperation* node) {
  items[count] = node;
  count += 1;
  // Storing the 175th item fills the array, which grows to 350 entries at once.
  if (count == capacity) {
    void* grown = resize(items, sizeof(AbstractOperation*) * (count + GROWTH));
    if (grown == nullptr) reportInternalError("realloc failed");
    items = static_cast<AbstractOperation**>(grown);
    capacity = count + GROWTH;
  }
}
