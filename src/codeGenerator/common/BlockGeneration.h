#pragma once

#include <cstdint>

#include "codeGenerator/Tppc/BackEnd.h"

class BasicBlock;
class GenerationContext;
struct GroupGenerationRecord;

// The generation controller's entry points into the back end for one block (a basic block
// or a member of a group block), in the order it calls them: begin, one of the two
// generate calls, end. Each works on the process's back end.

// Tells the context's observer where the block's code starts, then opens the block.
void beginBlockGeneration(GenerationContext* context, const BlockFrameRequest& request);
// The name the group-block generator uses for the same operation.
inline void beginPlatformBlockGeneration(GenerationContext* context, const BlockFrameRequest& request) {
  beginBlockGeneration(context, request);
}
// Arms the block's pending call (a function descriptor, or 0 for none) and generates the
// block's IR: with the alternative driver, or with the main one when
// FULL_BLOWN_BB_GENERATION is set (the block then stands alone, as a member of no group).
void generateBlock(GenerationContext* context, BasicBlock* block, TargetAddress pendingCall);
// Binds the entry label of the group's current member here and generates the member with
// the main driver, which reads the group's record for the length of the call; the member
// calls the context's pending routine, when it has one, before it leaves. A member marked
// CHECKS_INTERRUPTS starts with the pending-interrupt check.
void generateLabelledBlock(GenerationContext* context, BasicBlock* block, GroupGenerationRecord* record);
// Returns to the run loop with block as the next block when an interrupt is pending; at a
// place where the subject state is where the run loop keeps it (a member's entry).
void plantInterruptCheckAtBlock(const BasicBlock* block);
// Jumps to code at any address (the entry of a member inside an earlier group block): one
// b when the code lies within its reach.
void plantJumpToCode(TargetAddress code);
// Links the block and returns its code size in bytes; a link failure goes to record.
std::int32_t endBlockGeneration(GenerationContext* context, GenerationStatus* record);
