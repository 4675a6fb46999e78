/*
 * Counts the holders of a shared object under the object's own lock and deletes it with the last
 * one.
 */
#include "subjectMachineStateManager/common/ReferenceCounted.h"

ReferenceCounted::~ReferenceCounted() = default;

void ReferenceCounted::addReference(BaseThreadContext* context) {
  acquireStaticLock(&lock, context);
  ++referenceCount;
  releaseStaticLock(&lock, context);
}

void ReferenceCounted::dropReference(BaseThreadContext* context) {
  acquireStaticLock(&lock, context);
  // Copied under the lock: once that is released, another holder's drop may delete the object.
  std::uint32_t remaining = --referenceCount;
  releaseStaticLock(&lock, context);
  if (remaining == 0) delete this;
}
