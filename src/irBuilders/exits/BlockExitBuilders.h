#pragma once

#include <cstdint>

class AbstractBranch;
class BasicBlockCommon;
class Expression;
class IR;
class ThreadContext;

// The branches that end a block: built once per translated block, recorded as the IR's exit
// node and given the traced-exit flag when block tracing is on and `current` is a traced
// block. Tags are the compatibility tags of the code at the target.

// A GotoBranch to the cache-flush block of the thread's block store.
AbstractBranch* createGotoCacheFlushBranch(ThreadContext* context, BasicBlockCommon* current, IR* ir);
// A GotoBranch to the block at (target, *tag), found or made in the thread's block store.
AbstractBranch* createGotoBranch(ThreadContext* context, BasicBlockCommon* current, std::uint32_t target,
                                 const std::uint64_t* tag, IR* ir);
// The compare-and-branch of the condition with both successor blocks, or a GotoBranch to the
// side a constant condition selects.
AbstractBranch* createConditionalBranch(ThreadContext* context, BasicBlockCommon* current, Expression* condition,
                                        std::uint32_t trueAddress, const std::uint64_t* trueTag,
                                        std::uint32_t falseAddress, const std::uint64_t* falseTag, IR* ir);
// The exit to a computed address: a GotoBranch when the address is a constant and the block
// does not send every computed exit through its branch target table, else a
// CallHelperBranch through that table (made on the block's first computed exit), which
// holds *tag afterwards.
AbstractBranch* createComputedBranch(ThreadContext* context, BasicBlockCommon* current, Expression* address,
                                     const std::uint64_t* tag, IR* ir);
// A CallHelperBranch whatever the address; from now on every computed exit of the block
// goes through its table.
AbstractBranch* createComputedBranchAlways(ThreadContext* context, BasicBlockCommon* current, Expression* address,
                                           const std::uint64_t* tag, IR* ir);
