#pragma once

#include <cstdint>

#include "codeGenerator/Tppc/BackEnd.h"

class BasicBlock;
class GenerationContext;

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
// block's IR. The block drivers come with the node generators; until then it reports
// "Function not implemented.".
void generateBlock(GenerationContext* context, BasicBlock* block, TargetAddress pendingCall);
// Binds the member's entry label here and generates it with the main driver; reports
// "Function not implemented." until the drivers exist.
void generateLabelledBlock(GenerationContext* context, BasicBlock* block, std::uint16_t entryLabel);
// Links the block and returns its code size in bytes; a link failure goes to record.
std::int32_t endBlockGeneration(GenerationContext* context, GenerationStatus* record);
