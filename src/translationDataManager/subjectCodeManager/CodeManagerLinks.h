#pragma once

#include <cstdint>

class BaseThreadContext;
class Partition;

// What the code manager asks of parts above it, and the one step of its own that tests
// watch. The interpreter points the execution-count entries at its count cache when it is
// linked in; until then they do nothing. Tests point the entries at doubles and put the
// previous ones back.
namespace CodeManagerLinks {

// Drops the interpreter's execution counts of the block starts in [low, high].
extern void (*invalidateExecutionCounts)(std::uint32_t low, std::uint32_t high);

// Has the interpreter hand the block at the address to the translator on its next
// interpretation.
extern void (*markForTranslation)(std::uint32_t address);

// Takes the code-manager lock at a flush point (acquireCodeManagerLock).
extern void (*acquireLock)(BaseThreadContext* context);

// Whether code in volatile partitions is translated to check itself
// (VOLATILE_SELF_CHECKING_CODE_SW, the generation controller's); false until wired.
extern bool (*selfCheckingCode)();

// Called as closeWriteWindow takes and releases its locks (tests record the order): the
// lock's name and whether it is taken.
extern void (*lockStep)(const char* lock, bool taken);

// Shown each active partition as the process saves its caches at exit (test builds log
// them); nothing by default.
extern void (*partitionAtExit)(const Partition* partition);

}  // namespace CodeManagerLinks
