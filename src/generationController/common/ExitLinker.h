#pragma once

#include <cstdint>

#include "utilities/common/TargetAddress.h"

class BasicBlock;
class BlockStore;

// Links the exits of translated code straight to their target blocks' code in the same
// block store (BlockLinks): after a block's code or a group block is committed, its own
// exits to blocks that already have code there, and the exits of earlier translations
// waiting for the block. The basic-block and group-block code of a block store live and
// die together, so links join code of either kind within one block store.
// An exit whose target has no code in the store yet waits in a table of fixed size keyed
// by the target block; a full set forgets its oldest entry, whose exit then stays unlinked
// (and right). The table is the generation controller's, used under its ownership.
class ExitLinker {
 public:
  static constexpr std::uint32_t SETS = 1024;
  static constexpr std::uint32_t WAYS = 4;

  // After code was committed into one of store's code stores and became block's code
  // (block is the trigger of a group block).
  void committed(const BlockStore* store, BasicBlock* block, TargetAddress code);

 private:
  struct Waiting {
    BasicBlock* target;
    TargetAddress site;
  };
  static std::uint32_t setOf(const BasicBlock* target);
  void wait(BasicBlock* target, TargetAddress site);

  Waiting waiting[SETS][WAYS] = {};
  std::uint8_t oldest[SETS] = {};
};

// The generation controller's linker.
extern ExitLinker theExitLinker;
