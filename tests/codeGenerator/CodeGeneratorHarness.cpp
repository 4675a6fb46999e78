#include "CodeGeneratorHarness.h"

#include <sys/mman.h>

#include <cstdlib>

#include "translationController/common/RunGlue.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace codegentest {

ExecutableMapping::ExecutableMapping(std::size_t bytes) : bytes(bytes) {
  memory = mmap(nullptr, bytes, PROT_READ | PROT_WRITE | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) std::abort();
}

ExecutableMapping::~ExecutableMapping() { munmap(memory, bytes); }

BasicBlock* returnBlock() {
  static ExecutableMapping mapping(4096);
  static BasicBlock* block = [] {
    mapping.words()[0] = ppcBlr();
    flushInstructionCache(reinterpret_cast<TargetAddress>(mapping.words()), 4);
    return new BasicBlock(reinterpret_cast<TargetCode>(mapping.words()));
  }();
  return block;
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
  buffer = TargetCodeBuffer(code.words(), bytes);
  backEnd.setCodeBuffer(&buffer);
}

BasicBlock* BackEndTest::run() {
  EXPECT_TRUE(buffer.ok) << "the code did not fit";
  flushInstructionCache(buffer.startAddress(), buffer.position() - buffer.startAddress());
  entryBlock = std::make_unique<BasicBlock>(reinterpret_cast<TargetCode>(buffer.start));
  return runGlue(entryBlock.get(), context);
}

}  // namespace codegentest
