/*
 * Gives tests executable memory, points a back end at it and runs what was emitted there through
 * the run glue. The fixture's constructor starts the buffer before it installs its own back end in
 * theBackEnd, and the destructor puts the earlier one back. A test emits words; run() then flushes
 * the instruction cache over them, wraps the buffer's start in a BasicBlock and enters it.
 * returnBlock() and countingCode() hold small fixed routines, built on first use and kept until
 * the process ends.
 */
#include "CodeGeneratorHarness.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "translationController/common/RunGlue.h"
#include "utilities/Tlinux/HostPage.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace codegentest {

ExecutableMapping::ExecutableMapping(std::size_t bytes) : bytes(bytes) {
  memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) std::abort();
}

ExecutableMapping::~ExecutableMapping() { munmap(memory, bytes); }

FreshCodeArea::FreshCodeArea(std::size_t pieceBytes, std::size_t totalBytes)
    : pieceBytes(pieceBytes), mapping(std::make_unique<ExecutableMapping>(totalBytes)) {}

std::uint32_t* FreshCodeArea::piece() {
  // A piece must fit whole: with 64 KiB pieces in 16 MiB, offset 0xFF0000 is the last that fits.
  // Past it the mapping is replaced and offset returns to 0, so pointers into the old mapping are
  // dead from then on.
  if (offset + pieceBytes > mapping->size()) {
    const std::size_t total = mapping->size();
    mapping.reset();
    mapping = std::make_unique<ExecutableMapping>(total);
    offset = 0;
  }
  return words();
}

void FreshCodeArea::restart(TargetCodeBuffer* buffer, std::size_t bytes) {
  if (buffer->start != nullptr) {
    // Capped at one piece, so a position beyond the piece's end cannot carry the offset further
    // than the room that was handed out.
    const std::size_t used = std::min<std::size_t>(buffer->position() - buffer->startAddress(), pieceBytes);
    offset += HostPage::roundUp(used);
  }
  *buffer = TargetCodeBuffer(piece(), bytes);
}

BasicBlock* returnBlock() {
  static ExecutableMapping mapping(4096);
  static BasicBlock* block = [] {
    mapping.words()[0] = ppcBlr();
    flushInstructionCache(reinterpret_cast<TargetAddress>(mapping.words()), 4);
    return new BasicBlock(reinterpret_cast<TargetCode>(mapping.words()));
  }();
  return block;
}

namespace {

std::int32_t countingSlot() {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  return static_cast<std::int32_t>(offsetof(ThreadContext, spillArea) + sizeof(ThreadContext::spillArea) - 4);
#pragma GCC diagnostic pop
}

}  // namespace

TargetCode countingCode() {
  static ExecutableMapping mapping(4096);
  static TargetCode code = [] {
    // The count is a 32-bit word addressed from r4, the context. Only r11 is changed, which leaves
    // r3 as the block that was entered.
    const std::uint32_t words[] = {ppcLwz(11, countingSlot(), 4), ppcAddi(11, 11, 1), ppcStw(11, countingSlot(), 4),
                                   ppcBlr()};
    std::memcpy(mapping.words(), words, sizeof words);
    flushInstructionCache(reinterpret_cast<TargetAddress>(mapping.words()), sizeof words);
    return reinterpret_cast<TargetCode>(mapping.words());
  }();
  return code;
}

std::uint32_t countedRuns(const ThreadContext* context) {
  std::uint32_t runs;
  std::memcpy(&runs, reinterpret_cast<const char*>(context) + countingSlot(), sizeof runs);
  return runs;
}

BackEndTest::BackEndTest() : savedBackEnd(theBackEnd) {
  restartBuffer();
  theBackEnd = &backEnd;
  context = new ThreadContext();
  context->initialise();
}

BackEndTest::~BackEndTest() {
  theBackEnd = savedBackEnd;
  delete context;
}

std::vector<std::uint32_t> BackEndTest::emitted() const {
  return std::vector<std::uint32_t>(buffer.start, buffer.current);
}

void BackEndTest::restartBuffer(std::size_t bytes) {
  if (freshPieces)
    code.restart(&buffer, bytes);
  else
    buffer = TargetCodeBuffer(code.piece(), bytes);
  backEnd.setCodeBuffer(&buffer);
}

BasicBlock* BackEndTest::run() {
  EXPECT_TRUE(buffer.ok) << "the code did not fit";
  flushInstructionCache(buffer.startAddress(), buffer.position() - buffer.startAddress());
  entryBlock = std::make_unique<BasicBlock>(reinterpret_cast<TargetCode>(buffer.start));
  return runGlue(entryBlock.get(), context);
}

}  // namespace codegentest
