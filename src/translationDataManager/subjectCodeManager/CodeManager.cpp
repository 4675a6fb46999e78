#include "translationDataManager/subjectCodeManager/CodeManager.h"

#include "memoryManagement/common/MemoryManagementLinks.h"

std::uint32_t programEntryAddress = 0;

CodeManager::~CodeManager() = default;

void CodeManager::invalidateModifiedCode(ThreadContext* /*context*/, std::uint32_t /*start*/, std::uint32_t /*end*/,
                                         bool /*dropSource*/) {}

void CodeManager::flushAllPartitions(ThreadContext* /*context*/) {}

void CodeManager::setFlushRequested() {}

bool CodeManager::isFlushRequested() { return false; }

bool CodeManager::flushIfRequested(ThreadContext* /*context*/) { return false; }

bool CodeManager::handleCodeWriteFault(ThreadContext* /*context*/, std::uint32_t /*address*/, std::uint32_t* /*lower*/,
                                       std::uint32_t* /*upper*/) {
  return false;
}

void CodeManager::closeWriteWindow(ThreadContext* /*context*/, BasicBlock* /*block*/, std::uint32_t /*start*/,
                                   std::uint32_t /*end*/) {}

void CodeManager::loadInitialPartitions(ThreadContext* /*context*/, std::uint32_t /*startAddress*/) {}

Partition* CodeManager::findPartition(std::uint32_t /*address*/) { return nullptr; }

Partition* CodeManager::acquirePartition(ThreadContext* /*context*/, std::uint32_t /*address*/) { return nullptr; }

InactivePartition* CodeManager::findInactivePartition(std::uint32_t /*address*/) { return nullptr; }

void CodeManager::saveAllPartitionCaches(ThreadContext* /*context*/) {}

void CodeManager::noteFork() {}

void CodeManager::forEachInactivePartition(InactivePartitionFunctor& /*functor*/) {}

void CodeManager::refreshPartitionModeWords() {}

void CodeManager::refreshConsistencyModes() {}

namespace {

// The memory-usage monitor's request to drop translations reaches the code manager, once
// there is one.
void requestCodeManagerFlush() {
  CodeManager* manager = theCodeManager;
  if (manager != nullptr) manager->setFlushRequested();
}

struct FlushRequestLink {
  FlushRequestLink() { MemoryManagementLinks::requestFlush = &requestCodeManagerFlush; }
} flushRequestLink;

}  // namespace
