// The locked-entry guard and the entry position the special types share.
#include "fuse/Slinux/SpecialFileOperations.h"

#include "fuse/Slinux/FileManagement.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/StaticLock.h"

LockedEntry::LockedEntry(ThreadContext* context, int fd)
    : context_(context), table_(getSubjectFileDescriptorTable(context)), fd_(fd), entry_(nullptr), held_(false) {
  // held_ starts false, so this call takes the lock.
  retake();
}

LockedEntry::~LockedEntry() { release(); }

void LockedEntry::release() {
  // Makes a second call harmless: after an early release() the destructor must not unlock again.
  if (!held_) return;
  held_ = false;
  entry_ = nullptr;
  releaseStaticLock(&table_->tableLock, context_);
}

SubjectFileDescriptor* LockedEntry::retake() {
  if (!held_) {
    acquireStaticLock(&table_->tableLock, context_);
    held_ = true;
  }
  // Looked up on every call, even with the lock already held, so a changed table is noticed.
  entry_ = table_->entryOf(fd_);
  return entry_;
}

std::int64_t entryPosition(ThreadContext* context, int fd) {
  LockedEntry entry(context, fd);
  return entry ? entry->position : 0;
}

void setEntryPosition(ThreadContext* context, int fd, std::int64_t position) {
  LockedEntry entry(context, fd);
  // The lock covers this store only; a position fetched earlier with entryPosition may have moved
  // since.
  if (entry) entry->position = position;
}
