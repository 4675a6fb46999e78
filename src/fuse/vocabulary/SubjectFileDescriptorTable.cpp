/*
 * Maps each descriptor number to a reference-counted entry and frees an entry when its last
 * reference goes. A slot gets its pointer by installing a new entry, by sharing another slot's, or
 * by copying a parent's array, and each way accounts for one reference per filled slot. Releasing,
 * shrinking and destroying all give that reference back through dropEntry. Only the copying
 * constructor takes a lock, the parent's; the other operations rely on their caller for it.
 */
#include "fuse/vocabulary/SubjectFileDescriptorTable.h"

#include <cstdlib>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/vocabulary/DirectoryCookies.h"

namespace {

// Only the caller whose decrement reaches zero destroys the entry, so two concurrent drops cannot
// both free it.
void dropEntry(SubjectFileDescriptor* entry) {
  if (entry != nullptr && __atomic_sub_fetch(&entry->referenceCount, 1, __ATOMIC_SEQ_CST) == 0) {
    destroySubjectFileDescriptor(entry);
  }
}

}  // namespace

void takeEntryReference(SubjectFileDescriptor* entry) {
  __atomic_add_fetch(&entry->referenceCount, 1, __ATOMIC_SEQ_CST);
}

void dropEntryReference(SubjectFileDescriptor* entry) { dropEntry(entry); }

void freeCachedData(CachedData* cache) {
  if (cache == nullptr) return;
  std::free(cache->data);
  delete cache;
}

void freeNetfilterSnapshot(NetfilterSnapshot* snapshot) {
  if (snapshot == nullptr) return;
  std::free(snapshot->buffer);
  delete snapshot;
}

void destroySubjectFileDescriptor(SubjectFileDescriptor* entry) {
  std::free(entry->path);
  freeNetfilterSnapshot(entry->netfilterSnapshot);
  freeCachedData(entry->auxiliaryCache);
  freeCachedData(entry->contentCache);
  delete entry->directoryCookies;
  delete entry;
}

SubjectFileDescriptorTable::SubjectFileDescriptorTable(SubjectFileDescriptorTable* parent, BaseThreadContext* context)
    : slotCount(0), slots(nullptr), tableLock(0) {
  // Held from reading slotCount to the last increment, so that no lock holder can resize the
  // parent or free an entry between the copy of its pointer and the count for it.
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
  for (std::uint32_t i = 0; i < slotCount; ++i) dropEntry(slots[i]);
  std::free(slots);
}

SubjectFileDescriptor* SubjectFileDescriptorTable::entryOf(int fd) const {
  // The cast turns a negative fd into a large number, so one comparison rejects both ends: -1
  // becomes 4294967295.
  if (static_cast<std::uint32_t>(fd) >= slotCount) return nullptr;
  return slots[fd];
}

std::int32_t SubjectFileDescriptorTable::lookupType(int fd) const {
  SubjectFileDescriptor* entry = entryOf(fd);
  return entry == nullptr ? -1 : entry->type;
}

void SubjectFileDescriptorTable::releaseEntry(int fd) {
  if (static_cast<std::uint32_t>(fd) >= slotCount) return;
  dropEntry(slots[fd]);
  // Without this the destructor or a later release would drop the same reference again.
  slots[fd] = nullptr;
}

void SubjectFileDescriptorTable::installEntry(int fd, std::int32_t type, const char* path) {
  if (static_cast<std::uint32_t>(fd) >= slotCount) return;
  // path must not point into the slot's old entry, which may be freed here before the copy is
  // made.
  releaseEntry(fd);
  // The braces zero the fields, so owned pointers not set below are null, which
  // destroySubjectFileDescriptor accepts.
  SubjectFileDescriptor* entry = new SubjectFileDescriptor{};
  entry->referenceCount = 1;
  entry->type = type;
  if (path != nullptr) {
    entry->path = strdup(path);
    if (entry->path == nullptr) reportInternalError("Failed to allocate memory");
  }
  slots[fd] = entry;
}

void SubjectFileDescriptorTable::shareEntry(int from, int to) {
  if (from == to || static_cast<std::uint32_t>(from) >= slotCount || static_cast<std::uint32_t>(to) >= slotCount) {
    return;
  }
  slots[to] = slots[from];
  if (slots[to] != nullptr) __atomic_add_fetch(&slots[to]->referenceCount, 1, __ATOMIC_SEQ_CST);
}

void SubjectFileDescriptorTable::resize(std::uint32_t newCount) {
  SubjectFileDescriptor** fresh = nullptr;
  if (newCount != 0) {
    fresh = static_cast<SubjectFileDescriptor**>(std::calloc(newCount, sizeof *fresh));
    if (fresh == nullptr) reportInternalError("Failed to allocate memory");
  }
  // Kept entries move with their counts unchanged, as the old array is freed without dropping
  // them. With newCount 0 fresh stays null and is not touched, since each entry takes the other
  // branch.
  for (std::uint32_t i = 0; i < slotCount; ++i) {
    if (i < newCount) {
      fresh[i] = slots[i];
    } else {
      dropEntry(slots[i]);
    }
  }
  std::free(slots);
  slots = fresh;
  slotCount = newCount;
}

std::uint32_t SubjectFileDescriptorTable::countUsedSlots() const {
  std::uint32_t used = 0;
  for (std::uint32_t i = 0; i < slotCount; ++i) used += slots[i] != nullptr ? 1 : 0;
  return used;
}
