#pragma once

#include <cstdint>

class BasicBlock;
struct Scope;

// Byte-swap code motion of group blocks: a register definition that only copies another
// register's read, which nothing else uses and nothing in the block reads or overwrites,
// may leave the block's body for its exit.

// The group-block member record's flag bit that says the member has movable byte swaps.
constexpr std::uint32_t MOVABLE_BYTE_SWAPS = 0x800000;

// Appends each movable definition's value, then the definition, to the byte-swap
// candidates of the scope's IR and marks the member's flag word. Runs after the code
// generator has given every pending definition its result-destination record.
void collectMovableByteSwaps(Scope* scope, std::uint32_t* memberFlags);
// At the end of a group block's generation: collects the movable byte swaps when a member
// record is given, `block` is one of the two successors of the IR's exit and byte-swap
// code motion is on.
void closeScopeIfCurrent(Scope* scope, BasicBlock* block, std::uint32_t* memberFlags);
