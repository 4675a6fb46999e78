/*
 * Gives each link its value from before any wiring: do-nothing functions, a false answer for
 * self-checking code, and the real lock routine for acquireLock, so callers use these without a
 * null test.
 */
#include "translationDataManager/subjectCodeManager/CodeManagerLinks.h"

#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"

namespace {

void noExecutionCounts(std::uint32_t /*low*/, std::uint32_t /*high*/) {}

void noExecutionCount(std::uint32_t /*address*/) {}

void takeCodeManagerLock(BaseThreadContext* context) { acquireCodeManagerLock(context); }

bool noSelfCheckingCode() { return false; }

void noLockStep(const char* /*lock*/, bool /*taken*/) {}

}  // namespace

namespace CodeManagerLinks {

void (*invalidateExecutionCounts)(std::uint32_t low, std::uint32_t high) = &noExecutionCounts;
void (*markForTranslation)(std::uint32_t address) = &noExecutionCount;
void (*acquireLock)(BaseThreadContext* context) = &takeCodeManagerLock;
bool (*selfCheckingCode)() = &noSelfCheckingCode;
void (*lockStep)(const char* lock, bool taken) = &noLockStep;
// Null by default, unlike the others, so the caller tests it before the call.
void (*partitionAtExit)(const Partition* partition) = nullptr;

}  // namespace CodeManagerLinks
