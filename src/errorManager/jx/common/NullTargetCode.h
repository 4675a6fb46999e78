#pragma once

class BasicBlock;
class ThreadContext;

// The cores behind the code pointer of blocks that must never be entered (a block
// store's sentinel block, border-guard entry blocks). Each ends the process with an
// internal error.
extern "C" BasicBlock* execNullTargetCodeErrorcore(BasicBlock* block, ThreadContext* context);
extern "C" BasicBlock* execNullTargetCodeBorderGuardEntryBlockErrorcore(BasicBlock* block, ThreadContext* context);
