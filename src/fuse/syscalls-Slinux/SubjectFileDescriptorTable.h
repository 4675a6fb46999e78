#pragma once

#include <cstdint>

#include "subjectMachineStateManager/common/ReferenceCounted.h"

// One open subject descriptor; slots of several tables may share it.
struct SubjectFileDescriptor {
  std::uint32_t referenceCount;
  int hostDescriptor;
};

// The subject's descriptor table: threads created with shared files share it, a vfork
// child gets a private table whose slots share the parent's entries.
class SubjectFileDescriptorTable : public ReferenceCounted {
 public:
  SubjectFileDescriptorTable() : slotCount(0), slots(nullptr), tableLock(0) {}
  // A private table with the parent's number of slots, each non-null slot sharing the
  // parent's entry; built while the parent's table lock is held.
  SubjectFileDescriptorTable(SubjectFileDescriptorTable* parent, BaseThreadContext* context);
  ~SubjectFileDescriptorTable() override;

  std::uint32_t slotCount;
  SubjectFileDescriptor** slots;
  quenlarkStaticLock_t tableLock;
};
