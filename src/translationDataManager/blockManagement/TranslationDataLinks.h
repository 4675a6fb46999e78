#pragma once

#include <cstdint>

class BasicBlock;
class ThreadContext;

// Raw code addresses that blocks take as their code pointer: the counting trampolines of
// the two run byte orders and the exec stubs a block may lead to. They are plain addresses
// of instructions in the run glue, not function descriptors; translated code and the run
// glue branch to them directly. The translator's wiring fills them in as it starts, before
// the first block (the sentinel) is built.
struct BlockCodeAddresses {
  const unsigned int* countTrampoline;
  const unsigned int* countTrampolineLittleEndian;
  const unsigned int* leaveRunLoop;
  const unsigned int* partitionSwitch;
  const unsigned int* cacheFlush;
  const unsigned int* nullTargetCodeError;
  const unsigned int* nullTargetCodeBorderGuardEntryBlockError;
};

// The services the blocks' tables share with the run loop (what the blocks ask of the
// interpreter's count cache is in CodeManagerLinks). Each entry has its production default; owners above fill
// in theirs as they start, tests replace them (ScopedLink).
namespace TranslationDataLinks {

// The interrupt service at a block reached at a safe point: clears inTranslator and, with
// an interrupt pending, has the signal manager handle it at the block's state (which may
// restart the run loop). The code says how the block was reached (below).
extern void (*serviceInterruptAtBlock)(ThreadContext* context, BasicBlock* block, std::uint32_t code);

// The code addresses above; none until the run glue's owner fills them in.
extern BlockCodeAddresses blockCode;

}  // namespace TranslationDataLinks

// How a block reached the interrupt service: through the exec stubs or the run loop, an
// ordinary indirect exit, or the exit after a call that may change the tag.
constexpr std::uint32_t BLOCK_INTERRUPT_CODE = 0;
constexpr std::uint32_t INDIRECT_EXIT_INTERRUPT_CODE = 13;
constexpr std::uint32_t SAFE_POINT_INTERRUPT_CODE = 12;
