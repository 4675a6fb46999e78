/*
 * Collects decoded subject code as heap-allocated runs and turns them into replay ranges that own
 * copies, so the ranges outlive the runs. Appending extends the newest run or opens another, and
 * clearing frees them all. The same class also answers branch resolution for block tracing,
 * independently of the recorded bytes.
 */
#include "irConstructor/Sx86/SubjectCodeLogger.h"

#include <cstdlib>
#include <cstring>

#include "errorManager/jx/common/Report.h"

namespace {

void* allocate(std::size_t bytes) {
  void* memory = std::malloc(bytes);
  if (memory == nullptr) reportInternalError("Failed to allocate memory");
  return memory;
}

SubjectCodeLogger processLogger;

}  // namespace

SubjectCodeLogger* theSubjectCodeLogger = &processLogger;

void X86ReplayRanges::add(const std::uint8_t* bytes, std::uint32_t start, std::uint32_t length) {
  ranges.push_back(Range{bytes, start, length});
}

void X86ReplayRanges::addCopy(const std::uint8_t* bytes, std::uint32_t start, std::uint32_t length) {
  // The range points into the array, not the vector, so it stays valid when copies grows and moves
  // its pointers.
  copies.emplace_back(new std::uint8_t[length]);
  std::memcpy(copies.back().get(), bytes, length);
  add(copies.back().get(), start, length);
}

const X86ReplayRanges::Range* X86ReplayRanges::find(std::uint32_t address) const {
  for (const Range& range : ranges) {
    // Unsigned wraparound checks both bounds at once: with start 0x1000 and length 0x10, 0x100F
    // gives 0xF and is held, while 0xFFF wraps to 0xFFFFFFFF and is not.
    if (address - range.start < range.length) return &range;
  }
  return nullptr;
}

SubjectCodeLogger::SubjectCodeLogger() : runs(&pool) {}

SubjectCodeLogger::~SubjectCodeLogger() { clear(); }

void SubjectCodeLogger::append(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t count) {
  SubjectCodeBuffer* run = runs.tail != nullptr ? runs.tail->item : nullptr;
  // Only the newest run can grow: one at 0x1000 of length 3 continues at 0x1003, and any other
  // address opens a new run.
  if (run == nullptr || run->start + run->length != address) {
    run = static_cast<SubjectCodeBuffer*>(allocate(sizeof(SubjectCodeBuffer)));
    run->data = static_cast<std::uint8_t*>(allocate(INITIAL_CAPACITY));
    run->start = address;
    run->capacity = INITIAL_CAPACITY;
    run->length = 0;
    runs.append(run);
  }
  // Repeats because count may need several doublings; length 250 plus 10 exceeds 256, so capacity
  // becomes 512.
  while (run->length + count > run->capacity) {
    auto* larger = static_cast<std::uint8_t*>(allocate(2 * std::size_t{run->capacity}));
    std::memcpy(larger, run->data, run->length);
    std::free(run->data);
    run->data = larger;
    run->capacity *= 2;
  }
  std::memcpy(run->data + run->length, bytes, count);
  run->length += count;
}

void SubjectCodeLogger::addMissingRanges(X86ReplayRanges* ranges) const {
  // Fixed before the loop, so runs are compared only with ranges present on entry, not with copies
  // added here.
  std::size_t known = ranges->ranges.size();
  for (LiteListNode<SubjectCodeBuffer*>* node = runs.head; node != nullptr; node = node->next) {
    const SubjectCodeBuffer* run = node->item;
    bool held = false;
    for (std::size_t i = 0; i < known && !held; ++i) {
      held = run->start - ranges->ranges[i].start < ranges->ranges[i].length;
    }
    if (!held) ranges->addCopy(run->data, run->start, run->length);
  }
}

void SubjectCodeLogger::clear() {
  for (LiteListNode<SubjectCodeBuffer*>* node = runs.head; node != nullptr; node = node->next) {
    std::free(node->item->data);
    std::free(node->item);
  }
  runs.clear();
}

void* SubjectCodeLogger::firstHook(void* value) { return value; }

void* SubjectCodeLogger::secondHook(void* value) { return value; }

BasicBlock* SubjectCodeLogger::chooseSuccessor(BasicBlock*, BasicBlock*, BasicBlock* second) { return second; }

BasicBlock* SubjectCodeLogger::resolve(void* argument, BasicBlock* trueSuccessor, BasicBlock* falseSuccessor) {
  // The virtual call lets an override decide; by default the false successor is returned.
  return chooseSuccessor(static_cast<BasicBlock*>(argument), trueSuccessor, falseSuccessor);
}
