#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "irManager/common/AbstractBranch.h"
#include "utilities/common/LiteList.h"

class BasicBlock;
class ThreadContext;

// Saved copies of subject code that a block is decoded from instead of subject memory: the
// generation controller keeps one list for a group of blocks, and the decode loop adds the
// code of every block it builds that no range holds yet.
class X86ReplayRanges {
 public:
  struct Range {
    const std::uint8_t* bytes;
    std::uint32_t start;
    std::uint32_t length;
  };

  // A range over bytes the caller keeps.
  void add(const std::uint8_t* bytes, std::uint32_t start, std::uint32_t length);
  // A range over a copy of bytes that the list keeps.
  void addCopy(const std::uint8_t* bytes, std::uint32_t start, std::uint32_t length);
  // The first range, in list order, that holds address; null when none does.
  const Range* find(std::uint32_t address) const;

  std::vector<Range> ranges;

 private:
  std::vector<std::unique_ptr<std::uint8_t[]>> copies;
};

// The subject code bytes one block was decoded from, as runs of consecutive bytes: kept
// while the block is built, for the backup record of a self-checking block and for the
// caller's replay ranges. Block tracing also chooses a decoded block's exit target through
// the process's logger (theSubjectCodeLogger).
class SubjectCodeLogger : public BranchTargetResolver {
 public:
  // One run of consecutive subject code.
  struct SubjectCodeBuffer {
    std::uint8_t* data;
    std::uint32_t start;
    std::uint32_t capacity;
    std::uint32_t length;
  };
  static constexpr std::uint32_t INITIAL_CAPACITY = 256;

  SubjectCodeLogger();
  ~SubjectCodeLogger() override;
  SubjectCodeLogger(const SubjectCodeLogger&) = delete;
  SubjectCodeLogger& operator=(const SubjectCodeLogger&) = delete;

  // The bytes of the instruction at address: added to the last run when it ends exactly at
  // address, else to a new run there. A run that would overflow doubles its capacity.
  void append(std::uint32_t address, const std::uint8_t* bytes, std::uint32_t count);
  // Copies every run that starts in no range into a range of its own.
  void addMissingRanges(X86ReplayRanges* ranges) const;
  // Frees every run.
  void clear();

  // Two hooks that give their argument back; nothing calls them.
  virtual void* firstHook(void* value);
  virtual void* secondHook(void* value);
  // The successor block tracing takes for a branch of block: always the second.
  virtual BasicBlock* chooseSuccessor(BasicBlock* block, BasicBlock* first, BasicBlock* second);
  // A branch's resolution: the choice for the block given as argument.
  BasicBlock* resolve(void* argument, BasicBlock* trueSuccessor, BasicBlock* falseSuccessor) override;

  LiteListPool<SubjectCodeBuffer*> pool;
  LiteList<SubjectCodeBuffer*> runs;
};

// The process's logger, made before main and deleted at exit; tests put their own.
extern SubjectCodeLogger* theSubjectCodeLogger;

// The runs a backup record is built from, in list order.
typedef LiteList<SubjectCodeLogger::SubjectCodeBuffer*> SubjectCodeBufferList;
