#pragma once

#include <cstdint>

#include "utilities/common/TargetAddress.h"

class BackEnd;
class BasicBlock;

// Direct links between translated blocks. An exit to a known block leaves through the
// block's code pointer, as every exit does, in a form that a link can shorten afterwards:
// with the block's record in r3 it loads the code pointer into r11 and CTR, compares it
// with the address its link holds and, when the two are equal, branches there directly
// (with the conditional branch of the test when the code lies within its reach, else with
// the branch after it); otherwise it jumps through CTR. Either way the block's current code runs with the same
// registers, so a link stays right when the block gets other code later (a reset, a new
// translation, a trigger) and is never undone.
//
// Unlinked, the compared address is the target block's own record, which no code pointer
// equals, and the direct branch leads to the jump through CTR; the exit names its target
// that way until it is linked. Linking happens when the code pointer already holds the
// address, so an exit seen half-linked still goes right: it branches directly only when
// the address it compares equals the code pointer.
namespace BlockLinks {

// The most words of one exit, from the load of the code pointer to the jump through CTR.
constexpr std::uint32_t MAXIMUM_EXIT_WORDS = 16;

// Plants the exit to target, whose record is already in r3, unlinked. With checkInterrupt
// the exit goes back to the run glue (r3 the target) when the thread has an interrupt
// pending, as BackEnd::plantReturnIfInterruptPending does; the direct branch is taken only
// when none is pending.
void plantExit(BackEnd* backEnd, const BasicBlock* target, bool checkInterrupt);

// Calls visit(data, site, target) for every unlinked exit of the code from start up to the
// end marker that follows each translation.
void forEachUnlinkedExit(TargetAddress start, void (*visit)(void* data, TargetAddress site, BasicBlock* target),
                         void* data);

// Links the unlinked exit to target at site to the code at code and makes the change
// visible to instruction fetch. Nothing is written (false) when site holds no unlinked exit
// to target, when code lies beyond a direct branch's reach of the site or when translated
// code runs byte-swapped.
bool link(TargetAddress site, const BasicBlock* target, TargetAddress code);

}  // namespace BlockLinks
