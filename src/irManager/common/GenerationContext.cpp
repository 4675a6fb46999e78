/*
 * Builds and releases what a generation works with: the observer, the record blocks and the IR.
 * The context owns all three and deletes them in its destructor. Records come from a chain of
 * blocks whose newest member is current; taking one moves a counter, and emptying the chain makes
 * the memory ready for reuse. The base observer keeps only a tag and an address, and its other
 * hooks do nothing.
 */
#include "irManager/common/GenerationContext.h"

#include <cstdlib>

#include "errorManager/jx/common/Report.h"
#include "irManager/common/AbstractOperation.h"
#include "irManager/common/IR.h"
#include "irManager/common/irManagerGlobals.h"

GenerationObserver::GenerationObserver() : currentTag(IRLinks::initialTagWord()), currentAddress(0) {}

GenerationObserver::~GenerationObserver() = default;

void GenerationObserver::beginExactInstruction(IR*, std::uint64_t tag, std::uint32_t address) {
  currentTag = tag;
  currentAddress = address;
}

void GenerationObserver::processNode(AbstractOperation*) {}

void GenerationObserver::beginBlock(std::uint64_t, BasicBlock*, bool) {}

void GenerationObserver::recordFaultPoint(std::uint64_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void GenerationObserver::recordRegisterLocation(std::uint32_t, std::int32_t) {}
void GenerationObserver::blockStarted(std::uint64_t, std::uint64_t, std::uint32_t) {}
void GenerationObserver::blockEnded() {}
void GenerationObserver::blockCompleted(TargetCodeBuffer*) {}
void GenerationObserver::recordRegisterMap(AbstractOperation*, RegisterAllocator*) {}
void GenerationObserver::clearRegisterLocations() {}
void GenerationObserver::setCurrentState(std::uint64_t, std::uint32_t) {}
void GenerationObserver::clearNodeAddress() {}
void GenerationObserver::copyNodeState(AbstractOperation*) {}

ResultDestinationRecordBlocks::ResultDestinationRecordBlocks() : current(newBlock(nullptr)) {}

// The link is read before its block is freed. Records lie in the same allocation as their header,
// so one free releases both.
ResultDestinationRecordBlocks::~ResultDestinationRecordBlocks() {
  for (Block* block = current; block != nullptr;) {
    Block* previous = block->previous;
    std::free(block);
    block = previous;
  }
}

ResultDestinationRecordBlocks::Block* ResultDestinationRecordBlocks::newBlock(Block* previous) {
  const std::size_t bytes = sizeof(Block) + sizeof(ResultDestinationRecord) * RECORDS_PER_BLOCK;
  auto* block = static_cast<Block*>(std::malloc(bytes));
  if (block == nullptr) reportInternalError("Failed to allocate memory");
  block->previous = previous;
  block->count = 0;
  // The record array begins directly behind the header. Its memory is raw here; take() initialises
  // each record as it hands it out.
  block->records = reinterpret_cast<ResultDestinationRecord*>(block + 1);
  return block;
}

ResultDestinationRecord* ResultDestinationRecordBlocks::take() {
  // A full block stays in the chain instead of being grown, so records already handed out keep
  // their addresses.
  if (current->count == RECORDS_PER_BLOCK) current = newBlock(current);
  ResultDestinationRecord* record = &current->records[current->count++];
  *record = ResultDestinationRecord{};
  // Set at each handout, since a slot reused after empty() still holds its former contents.
  record->resultHint = ResultDestinationRecord::NO_REGISTER;
  return record;
}

// Ends the life of every record taken so far. After 250 records, for example, there are three
// blocks: the two newer ones are freed and the first restarts at count 0.
void ResultDestinationRecordBlocks::empty() {
  while (current->previous != nullptr) {
    Block* previous = current->previous;
    std::free(current);
    current = previous;
  }
  current->count = 0;
}

GenerationContext::GenerationContext()
    : trackRegisterUse(0),
      ir(nullptr),
      word(0),
      observer(new PlainGenerationObserver()),
      traversalOrdering(new ResultDestinationRecordBlocks()),
      controllerWords{0, ~std::uint64_t{0}, 0} {
  // The IR receives this context, so it is created last, when the observer and the record blocks
  // already exist.
  ir = new IR(this);
}

GenerationContext::~GenerationContext() {
  delete observer;
  delete traversalOrdering;
  delete ir;
}

void GenerationContext::claimPages() { ir->setOwner(this); }
