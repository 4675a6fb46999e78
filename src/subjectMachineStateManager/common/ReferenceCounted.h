#pragma once

#include <cstdint>

#include "utilities/common/StaticLock.h"

class BaseThreadContext;

// The header of the per-thread objects that threads may share (handler chains, signal
// actions, the signal-stack record, the descriptor table): a table of virtual operations
// whose second entry is the deleting destructor, a static lock word and a reference
// count that starts at 1. The lock operations use the calling thread's context as owner.
class ReferenceCounted {
 public:
  ReferenceCounted() : lock(0), referenceCount(1) {}
  virtual ~ReferenceCounted();
  ReferenceCounted(const ReferenceCounted&) = delete;
  ReferenceCounted& operator=(const ReferenceCounted&) = delete;

  void addReference(BaseThreadContext* context);
  // Drops one reference; the last one deletes the object.
  void dropReference(BaseThreadContext* context);

  quenlarkStaticLock_t lock;
  std::uint32_t referenceCount;
};

// Drops the reference held in *slot, if any, and clears the slot.
template <typename T>
void dropReferenceIn(T*& slot, BaseThreadContext* context) {
  if (slot != nullptr) {
    slot->dropReference(context);
    slot = nullptr;
  }
}
