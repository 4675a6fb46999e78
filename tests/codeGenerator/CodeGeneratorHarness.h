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

// Room for code on pages no code has run from yet: each piece starts on a page of its own,
// past every earlier piece, and the mapping is made anew once its pages are used up. An
// emulator that watches the pages of code it has run for writes then never stops a test
// writing new code, nor throws away what it made of the earlier pieces.
class FreshCodeArea {
 public:
  FreshCodeArea(std::size_t pieceBytes, std::size_t totalBytes);
  FreshCodeArea(const FreshCodeArea&) = delete;
  FreshCodeArea& operator=(const FreshCodeArea&) = delete;

  // The current piece: pieceBytes of room.
  std::uint32_t* piece();
  std::size_t pieceSize() const { return pieceBytes; }
  // The current piece as it stands.
  std::uint32_t* words() const { return mapping->words() + offset / sizeof(std::uint32_t); }
  // Makes buffer a piece of `bytes` (at most pieceBytes) past what it held: the next page
  // after its code, the same piece again when nothing was written or it had none.
  void restart(TargetCodeBuffer* buffer, std::size_t bytes);

 private:
  std::size_t pieceBytes;
  std::unique_ptr<ExecutableMapping> mapping;
  std::size_t offset = 0;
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

  // With freshPieces, each restart after code was written writes on pages no earlier code
  // of the test ran from (tables of cases that each write and run code); without, every
  // restart starts at the same word.
  FreshCodeArea code{CODE_BYTES, 16 * 1024 * 1024};
  bool freshPieces = false;
  TargetCodeBuffer buffer;
  BackEnd backEnd;
  ThreadContext* context;
  std::unique_ptr<BasicBlock> entryBlock;

 private:
  BackEnd* savedBackEnd;
};

}  // namespace codegentest
