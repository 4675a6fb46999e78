/*
 * Gives each hook its storage and its value before any wiring. Target addresses start at 0, and
 * all but one of the function pointers start as captureless lambdas with a fixed answer, so they
 * can be called unwired.
 */
#include "codeGenerator/Tppc/GenerationLinks.h"

namespace GenerationLinks {

TargetAddress raiseSignalWithState = 0;
TargetAddress raiseSignalAtFaultPoint = 0;
TargetAddress lockedOperation = 0;
TargetAddress resumedLockedOperation = 0;
TargetAddress selfCheckBasicBlock = 0;
TargetAddress selfCheckGroupBlock = 0;
TargetAddress segmentLoadFaults = 0;
bool (*preciseExceptions)() = [] { return false; };
std::uint32_t (*partitionManagerMode)() = [] { return std::uint32_t{0}; };
// The one hook without a default: it must be assigned before the first call.
int (*registerSizeInBits)(std::uint32_t id) = nullptr;


TargetAddress resolveIndirectExit = 0;
TargetAddress translateAtSafePoint = 0;
TargetAddress lookupIndirectExit = 0;
TargetAddress lookupIndirectExitLittleEndian = 0;
TargetAddress lookupIndirectExitInPartitionLittleEndian = 0;
bool (*dynamicLittleEndian)() = [] { return false; };

// Unwired, every code pointer counts as untranslated.
bool (*isUntranslatedCode)(std::uint64_t) = [](std::uint64_t) { return true; };
bool (*isExitBorderGuard)(const BasicBlock*) = [](const BasicBlock*) { return false; };
bool (*lockedBorderCrossing)() = [] { return false; };

bool (*wordTargetCompares)() = [] { return true; };

}  // namespace GenerationLinks
