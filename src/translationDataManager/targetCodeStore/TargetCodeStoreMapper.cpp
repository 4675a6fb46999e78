#include "translationDataManager/targetCodeStore/TargetCodeStoreMapper.h"

#include <csignal>

#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "translationDataManager/memory/MemoryRegion.h"
#include "utilities/common/SignalBlockedLockHold.h"

namespace {

LiteListPool<TargetCodeStoreMapper::TargetCodeStoreInfo*> codeRangeNodes;

LiteListNode<TargetCodeStoreMapper::TargetCodeStoreInfo*>* nodeHolding(TargetAddress address) {
  for (auto* node = TargetCodeStoreMapper::codeRanges.head; node != nullptr; node = node->next)
    if (node->item->start <= address && address < node->item->end) return node;
  return nullptr;
}

// Writers hold the lock with every host signal blocked: a signal handler on the same
// thread asks containsCode, and the lock is taken without a context, so a signal arriving
// meanwhile would otherwise wait for the lock its own thread holds.
class WriterSection : public SignalBlockedLockHold {
 public:
  WriterSection() : SignalBlockedLockHold(&TargetCodeStoreMapper::lock) {}
};

// At exit: the records still registered (the nodes go with their pool).
struct CodeRangeRecords {
  ~CodeRangeRecords() {
    for (auto* node = TargetCodeStoreMapper::codeRanges.head; node != nullptr; node = node->next) delete node->item;
    TargetCodeStoreMapper::codeRanges.head = TargetCodeStoreMapper::codeRanges.tail = nullptr;
  }
};

}  // namespace

LiteList<TargetCodeStoreMapper::TargetCodeStoreInfo*> TargetCodeStoreMapper::codeRanges(&codeRangeNodes);
quenlarkStaticLock_t TargetCodeStoreMapper::lock = 0;

namespace {
CodeRangeRecords codeRangeRecords;
}  // namespace

void TargetCodeStoreMapper::addCodeRange(MemoryRegion* region) {
  const TargetAddress start = static_cast<TargetAddress>(reinterpret_cast<std::uintptr_t>(region));
  TargetCodeStoreInfo* info = new TargetCodeStoreInfo{region->type == MR_GBTARGETCODE, start, start + region->size};
  WriterSection section;
  codeRanges.append(info);
}

void TargetCodeStoreMapper::removeCodeRange(TargetAddress address) {
  TargetCodeStoreInfo* info = nullptr;
  {
    WriterSection section;
    if (auto* node = nodeHolding(address)) {
      info = node->item;
      codeRanges.remove(node);
    }
  }
  delete info;
}

bool TargetCodeStoreMapper::containsCode(TargetAddress address) {
  acquireStaticLockNoContext(&lock);
  const bool found = nodeHolding(address) != nullptr;
  releaseStaticLockNoContext(&lock);
  return found;
}

bool TargetCodeStoreMapper::findCodeRange(TargetAddress address, TargetCodeStoreInfo* found) {
  acquireStaticLockNoContext(&lock);
  auto* node = nodeHolding(address);
  if (node != nullptr) *found = *node->item;
  releaseStaticLockNoContext(&lock);
  return node != nullptr;
}
