#pragma once

#include "translationDataManager/blockManagement/BlockCode.h"
#include "translationDataManager/common/RunModeWords.h"

class BasicBlock;
class ThreadContext;

// The exec stubs: raw code addresses a block's code pointer may hold (entered from
// translated code in either byte order, never called from C++), each around its core.
// The blocks reach the counting trampolines (of the run glue) and the stubs they lead to
// through their links' block code addresses, which ExecStubCores.cpp fills in.
extern "C" {
extern const unsigned int countTrampoline[];
extern const unsigned int countTrampolineLittleEndian[];
extern const unsigned int execLeaveRunLoop[];
extern const unsigned int execPartitionSwitch[];
extern const unsigned int execCacheFlush[];
extern const unsigned int execNullTargetCodeError[];
extern const unsigned int execCountBlock[];
extern const unsigned int execGroupBlockTrigger[];
extern const unsigned int execNullTargetCodeBorderGuardEntryBlockError[];
extern const unsigned int execBuildBlock[];
extern const unsigned int execCodeManagerHandOff[];

// The cores: each takes the block that led into its stub and the thread, and returns the
// block to continue in. Every core sets inTranslator first and, when it returns, ends
// with the safe-point service at the block it returns.

// Counts an untranslated block and interprets it, or translates it.
BasicBlock* execCountBlockcore(BasicBlock* block, ThreadContext* context);
// Builds the group block of a hot candidate, or puts the block back to counting.
BasicBlock* execGroupBlockTriggercore(BasicBlock* block, ThreadContext* context);
// Ends the thread's run loop: jumps to its restart point with 1.
[[noreturn]] BasicBlock* execLeaveRunLoopcore(BasicBlock* block, ThreadContext* context);
BasicBlock* execPartitionSwitchcore(BasicBlock* block, ThreadContext* context);
BasicBlock* execCacheFlushcore(BasicBlock* block, ThreadContext* context);
// Puts the block back into its untranslated state (resetBlock) under the translation lock.
BasicBlock* execBuildBlockcore(BasicBlock* block, ThreadContext* context);
// Hands a block whose subject code changed to the code manager (not yet provided).
BasicBlock* execCodeManagerHandOffcore(BasicBlock* block, ThreadContext* context);
}
// The self-check cores, called by the prologue of a self-checking block when its
// partition's generation differs from the one its record last matched at (context, the
// block, the record's payload). Null: the block runs its own code; a block: it is entered
// next through its code pointer. selfCheckBlock lets a block whose saved code lies in the
// partition's open write window run interpreted while the partition's check budget lasts,
// and compares once the budget is spent or the window is elsewhere; selfCheckBlockAfterWrite
// compares on every call and records the generation only once the check is settled. A block
// whose code changed is reset (under the translation lock) and returned.
struct SubjectCodeBackupHead;
BasicBlock* selfCheckBlock(ThreadContext* context, BasicBlock* block, SubjectCodeBackupHead* record);
BasicBlock* selfCheckBlockAfterWrite(ThreadContext* context, BasicBlock* block, SubjectCodeBackupHead* record);

// The cores of execNullTargetCodeError and execNullTargetCodeBorderGuardEntryBlockError
// are the error manager's (NullTargetCode.h).

// Puts a block back into its untranslated state (counter, count trampoline, no extra
// record or table, flags 0x22, counted by the interpreter); the block at subject address
// 0 keeps leaving the run loop. The caller holds the translation lock.
void resetBlock(BasicBlock* block);

// The count trampoline of the run's glueSelector.
const unsigned int* currentCountTrampoline();

// translationSuspended is declared with the run-mode words.
