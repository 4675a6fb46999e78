// The process emulation's parts of each thread context: its descriptor table and ptrace
// state, made, shared, copied and released through the machine state's links.
#include "fuse/syscalls-Slinux/ThreadProcessParts.h"

#include "fuse/Slinux/TranslatedPtraceStatus.h"
#include "fuse/vocabulary/SubjectFileDescriptorTable.h"
#include "subjectMachineStateManager/common/ReferenceCounted.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/StaticLock.h"

namespace threadProcessParts {

void createParts(ThreadContext* context) {
  context->descriptorTable = new SubjectFileDescriptorTable();
  context->ptraceStatus = new TranslatedPtraceStatus();
}

// A new thread shares its parent's table.
void shareDescriptors(ThreadContext* context, ThreadContext* parent) {
  dropReferenceIn(context->descriptorTable, context);
  if (parent->descriptorTable != nullptr) {
    parent->descriptorTable->addReference(context);
    context->descriptorTable = parent->descriptorTable;
  }
}

// A new process gets a copy of its parent's table.
void copyDescriptors(ThreadContext* context, ThreadContext* parent) {
  dropReferenceIn(context->descriptorTable, context);
  context->descriptorTable = new SubjectFileDescriptorTable(parent->descriptorTable, context);
}

void releaseParts(ThreadContext* context) {
  dropReferenceIn(context->descriptorTable, context);
  delete context->ptraceStatus;
  context->ptraceStatus = nullptr;
}

void lockDescriptors(ThreadContext* context) { acquireStaticLock(&context->descriptorTable->tableLock, context); }
void unlockDescriptors(ThreadContext* context) { releaseStaticLock(&context->descriptorTable->tableLock, context); }

}  // namespace threadProcessParts
