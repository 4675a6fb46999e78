#pragma once

#include <cstdint>

#include "irConstructor/Sx86/SubjectCodeLogger.h"
#include "irConstructor/Sx86/X86IRConstructorContext.h"

class BasicBlockCommon;
class GenController;
class ThreadContext;
struct TranslationPartitionFacts;
struct X86BlockJob;

// One instance of the IR decoder as the decode loop reaches it: the handler of each first
// opcode byte, which builds the instruction's operand handler, calls one builder and
// returns the instruction's length.
struct X86IRDispatchBlock {
  std::uint32_t (*oneByte[256])(X86VoskIRDelegate* delegate, X86VoskIRDelegate::Record* record);
};

// The decoder instances of 16-bit and of 32-bit code: the generated IR decoder's (tests may
// point them at blocks of their own).
extern const X86IRDispatchBlock* irDispatchBlock16;
extern const X86IRDispatchBlock* irDispatchBlock32;

// The controller's front-end context, made on first use.
X86IRConstructorContext* obtainIRConstructorContext(GenController* controller);

// Turns the block into IR in the job's generation context, under the facts of the
// thread's partition. unused is not read; ranges, when given, hold saved copies of subject
// code to decode from, and receive the code of this block.
void constructBlockIR(GenController* controller, ThreadContext* thread, BasicBlockCommon* block, std::uint32_t unused,
                      const TranslationPartitionFacts* facts, X86ReplayRanges* ranges, X86BlockJob* job);

// The decode loop (the data management holds the partition's facts): instructions from address on, until a builder ends the block, the
// instruction limit or the end of the partition's code is reached; then the block's exit.
void decodeBlockToIR(X86IRConstructorContext* context, ThreadContext* thread, BasicBlockCommon* block,
                     std::uint32_t address, X86BlockJob* job, X86ReplayRanges* ranges);
