#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include "fuse/Slinux/NativeFileDescriptor.h"
#include "fuse/vocabulary/SubjectFileDescriptorTable.h"
#include "fuse/vocabulary/SyscallError.h"

class ThreadContext;

// The table lock held over one descriptor's entry: taken and the entry looked up at
// construction, let go at the end of the scope. The entry is null when the number has
// none. release() lets the lock go early (the entry must not be used until retake(),
// which takes it again and looks the entry up afresh: it may be gone or another one).
class LockedEntry {
 public:
  LockedEntry(ThreadContext* context, int fd);
  ~LockedEntry();
  LockedEntry(const LockedEntry&) = delete;
  LockedEntry& operator=(const LockedEntry&) = delete;

  explicit operator bool() const { return entry_ != nullptr; }
  SubjectFileDescriptor* get() const { return entry_; }
  SubjectFileDescriptor* operator->() const { return entry_; }
  SubjectFileDescriptorTable* table() const { return table_; }

  void release();
  SubjectFileDescriptor* retake();

 private:
  ThreadContext* context_;
  SubjectFileDescriptorTable* table_;
  int fd_;
  SubjectFileDescriptor* entry_;
  bool held_;
};

// The position a type keeps in the descriptor's entry: 0 without an entry; setting it
// without an entry does nothing.
std::int64_t entryPosition(ThreadContext* context, int fd);
void setEntryPosition(ThreadContext* context, int fd, std::int64_t position);

// The operations a special type offers by default, made of its own: readv and writev
// element by element through Self::doRead and Self::doWrite (readEachElement and
// writeEachElement). A type with its own form declares it and hides the default.
template <typename Self>
class SpecialFileOperations {
 public:
  static SyscallReturn doReadv(ThreadContext* context, SyscallError error, int fd, const struct iovec* vector,
                               int count) {
    return readEachElement(context, error, fd, vector, count, &Self::doRead);
  }
  static SyscallReturn doWritev(ThreadContext* context, SyscallError error, int fd, const struct iovec* vector,
                                int count) {
    return writeEachElement(context, error, fd, vector, count, &Self::doWrite);
  }
};
