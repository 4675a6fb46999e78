#pragma once

#include <cstdint>

#include "utilities/common/TargetAddress.h"

class AbstractOperation;
class BasicBlock;
class IR;

// What the code generator calls or plants calls to on other floors: the translator's
// wiring fills it in, tests put their own.
namespace GenerationLinks {

// The function descriptors of the receivers of the full-state save calls
// (raiseSignalWithState and raiseSignalAtFaultPoint, translation control's).
extern TargetAddress raiseSignalWithState;
extern TargetAddress raiseSignalAtFaultPoint;
// The function descriptor of the routine that makes a locked operation whose operand no
// reservation covers under the interpreter's atomic lock (threadInterpreter's
// lockedOperationOf: thread context, request, address, source, compare value; gives the
// old value, or with bit 63 set the refused access: bit 62 a store, the low word its address)
// and of the one that makes the thread's last such request again (resumedLockedOperationOf:
// thread context; the same answers).
extern TargetAddress lockedOperation;
extern TargetAddress resumedLockedOperation;
// The function descriptors of the self-check routines a self-checking block's prologue
// calls when its partition's generation moved (translation control's; thread context,
// block, backup record; 0 when the saved code still matches, else the block): the one of
// basic blocks and the one of group blocks.
extern TargetAddress selfCheckBasicBlock;
extern TargetAddress selfCheckGroupBlock;
// The function descriptor of the routine that answers what loading a selector into a
// segment register raises (the machine state's segmentLoadFaultsOf: thread context,
// selector; gives the data segments' trap in bits 0-7, SS's in bits 8-15).
extern TargetAddress segmentLoadFaults;
// Whether the fully precise exception mechanism is in use (the machine state's flag).
extern bool (*preciseExceptions)();
// The precision new translations must provide (the machine state's partition-manager mode
// word: 0, 1 or 63; 64 under the classic mechanism).
extern std::uint32_t (*partitionManagerMode)();
// The width in bits of a subject register (by RegisterID), as the IR construction has it.
extern int (*registerSizeInBits)(std::uint32_t id);


// The exits of computed targets: the function descriptors of the run-time lookup (thread
// context, subject address, table; returns the block) and of the safe-point translation
// (the same arguments), and the code addresses the exits branch to: the out-of-line probe
// (big-endian and little-endian run; r4 the zero-extended target, r5 the table, r14 the
// context) and the little-endian miss path of the inline probe (r3 the context, r4 the
// target, r5 the table).
extern TargetAddress resolveIndirectExit;
extern TargetAddress translateAtSafePoint;
extern TargetAddress lookupIndirectExit;
extern TargetAddress lookupIndirectExitLittleEndian;
extern TargetAddress lookupIndirectExitInPartitionLittleEndian;
// Whether translated code switches to little-endian data order at run time (DYNAMIC_LE_MODE).
extern bool (*dynamicLittleEndian)();

// The exits to known blocks: whether a block's code pointer (as stored, in the run byte
// order) is one of those an untranslated block carries, whether a block is an exit border
// guard, and whether borders are crossed only under lock (LOCKED_BORDER_CROSSING).
extern bool (*isUntranslatedCode)(std::uint64_t rawCode);
extern bool (*isExitBorderGuard)(const BasicBlock* block);
extern bool (*lockedBorderCrossing)();

// Whether the process compares computed targets as words (the process object's first word
// is 1) rather than doublewords.
extern bool (*wordTargetCompares)();

}  // namespace GenerationLinks
