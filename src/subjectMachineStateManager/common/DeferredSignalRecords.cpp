/*
 * Keeps a fixed set of signal records on a last-in, first-out free list, so that taking and
 * returning one allocates nothing.
 */
#include "subjectMachineStateManager/common/DeferredSignalRecords.h"

#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"

static_assert(DeferredSignalRecords::INFO_BYTES >= sizeof(siginfo_t), "a record holds a siginfo");
static_assert(DeferredSignalRecords::HOST_CONTEXT_BYTES >= sizeof(ExceptionState), "a record holds a host context");

DeferredSignalRecords::DeferredSignalRecords() : freeRecords(nullptr) {
  // The pointers lead into this object's own storage, so it must stay at its address.
  for (Record& record : records) {
    record.node.info = reinterpret_cast<siginfo_t*>(record.info);
    record.node.hostContext = record.hostContext;
    record.node.next = freeRecords;
    freeRecords = &record.node;
  }
}

DeferredSignal* DeferredSignalRecords::take() {
  DeferredSignal* record = freeRecords;
  if (record == nullptr) return nullptr;
  freeRecords = record->next;
  record->next = nullptr;
  return record;
}

// The same next field links free and deferred records, so a record must be off the deferred list
// first.
void DeferredSignalRecords::giveBack(DeferredSignal* record) {
  record->next = freeRecords;
  freeRecords = record;
}
