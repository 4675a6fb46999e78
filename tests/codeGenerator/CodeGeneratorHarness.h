#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "codeGenerator/Tppc/BackEnd.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/common/TargetCodeBuffer.h"

// The two harnesses of the back end's tests.
//
// Golden sequences: the words an emitter call must give are written as assembler text in
// GoldenSequences.S between `golden NAME` and `end_golden NAME`; the cross assembler
// assembles them with the test, and goldenWords(NAME) gives them back to compare with.
//
// Execution: the code buffer is an executable mapping. run() makes the emitted code
// visible (flushInstructionCache) and enters it through the run glue with a real thread
// context, as translated code is entered: r3 the block, r4 the context, the pinned
// subject registers loaded from the context and stored back after. Code leaves with blr,
// or by jumping to returnBlock(), a block whose code is one blr.
namespace codegentest {

// A mapping readable, writable and executable, released with the object.
class ExecutableMapping {
 public:
  explicit ExecutableMapping(std::size_t bytes);
  ~ExecutableMapping();
  ExecutableMapping(const ExecutableMapping&) = delete;
  ExecutableMapping& operator=(const ExecutableMapping&) = delete;

  std::uint32_t* words() const { return static_cast<std::uint32_t*>(memory); }
  std::size_t size() const { return bytes; }

 private:
  void* memory;
  std::size_t bytes;
};

// The block whose code is one blr: entering it returns to the run glue with r3 = it.
BasicBlock* returnBlock();
// Code that counts its runs in the context's last spill word and returns
// to the run glue with r3 unchanged: a block with this code tells entering it from
// leaving for it.
TargetCode countingCode();
std::uint32_t countedRuns(const ThreadContext* context);

// A back end writing into an executable mapping, installed as the process's back end for
// the test, and a thread context to run the code with.
class BackEndTest : public ::testing::Test {
 protected:
  static constexpr std::size_t CODE_BYTES = 64 * 1024;

  BackEndTest();
  ~BackEndTest() override;

  // The words emitted since the buffer was (re)started.
  std::vector<std::uint32_t> emitted() const;
  // Starts the buffer afresh with room for `bytes` bytes (all of the mapping by default).
  void restartBuffer(std::size_t bytes = CODE_BYTES);
  // Runs the emitted code, entered at its first word through entryBlock, and returns the
  // block it left with (entryBlock itself when it returned with r3 unchanged).
  BasicBlock* run();

  ExecutableMapping code{CODE_BYTES};
  TargetCodeBuffer buffer;
  BackEnd backEnd;
  ThreadContext* context;
  std::unique_ptr<BasicBlock> entryBlock;

 private:
  BackEnd* savedBackEnd;
};

}  // namespace codegentest
