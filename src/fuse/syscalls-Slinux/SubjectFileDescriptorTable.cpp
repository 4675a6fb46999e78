/*
 * Gives a child its own descriptor table by copying the parent's slots and adding a reference to
 * each shared entry, so an entry lives until the last table holding it is destroyed.
 */
#include "fuse/syscalls-Slinux/SubjectFileDescriptorTable.h"

#include <cstdlib>

#include "errorManager/jx/common/Report.h"

SubjectFileDescriptorTable::SubjectFileDescriptorTable(SubjectFileDescriptorTable* parent, BaseThreadContext* context)
    : slotCount(0), slots(nullptr), tableLock(0) {
  acquireStaticLock(&parent->tableLock, context);
  slotCount = parent->slotCount;
  if (slotCount != 0) {
    slots = static_cast<SubjectFileDescriptor**>(std::calloc(slotCount, sizeof *slots));
    if (slots == nullptr) reportInternalError("Failed to allocate memory");
    for (std::uint32_t i = 0; i < slotCount; ++i) {
      slots[i] = parent->slots[i];
      if (slots[i] != nullptr) __atomic_add_fetch(&slots[i]->referenceCount, 1, __ATOMIC_SEQ_CST);
    }
  }
  releaseStaticLock(&parent->tableLock, context);
}

SubjectFileDescriptorTable::~SubjectFileDescriptorTable() {
  for (std::uint32_t i = 0; i < slotCount; ++i) {
    // Only the decrement that reaches 0 deletes, so two tables destroyed at once cannot both free
    // an entry.
    if (slots[i] != nullptr && __atomic_sub_fetch(&slots[i]->referenceCount, 1, __ATOMIC_SEQ_CST) == 0) {
      delete slots[i];
    }
  }
  std::free(slots);
}
