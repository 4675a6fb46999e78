/*
 * Gives run-loop tests fresh thread contexts, 64-bit access to pairs of register-file words, and a
 * guard that puts replaced service links back. A test declares a ServicesGuard first and then
 * assigns its doubles straight into the links; when the guard is destroyed, the entries that stood
 * there at its construction return. Contexts come from new and are not deleted here, so they live
 * on unless the caller frees them.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "../support/ChildProcess.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationController/common/RunLoopLinks.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/TranslationDataLinks.h"
#include "utilities/common/ScopedLink.h"

namespace runlooptest {

// A context with a thread id of its own, so that static locks taken with it exclude.
inline ThreadContext* newContext() {
  static std::uint32_t nextThreadId = 5000;
  ThreadContext* context = new ThreadContext();
  context->initialise();
  // The fetch returns the value after the addition, so the first context gets 5001. The atomic
  // step keeps the ids distinct when several threads make contexts at once.
  context->threadId = __atomic_add_fetch(&nextThreadId, 1, __ATOMIC_RELAXED);
  return context;
}

inline TargetCode codeAt(const unsigned int* address) { return reinterpret_cast<TargetCode>(address); }

// A 64-bit value from two register-file words, most significant first.
inline std::uint64_t fileWord64(const ThreadContext* context, std::uint32_t id) {
  // With registers[id] = 1 and registers[id + 1] = 2 the result is 0x0000000100000002. Two words
  // are touched, so id must not be the last index of the file.
  return (std::uint64_t{context->registers[id]} << 32) | context->registers[id + 1];
}
inline void setFileWord64(ThreadContext* context, std::uint32_t id, std::uint64_t value) {
  context->registers[id] = static_cast<std::uint32_t>(value >> 32);
  context->registers[id + 1] = static_cast<std::uint32_t>(value);
}
inline std::uint64_t bitsOf(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// Puts the process's links back when a test ends.
class ServicesGuard {
 private:
  // Links an entry to its own present value: nothing changes at construction, but the base class
  // has kept the value and restores it whatever a test assigns in between. A link that is not a
  // member below keeps its double after the test.
  template <typename Entry>
  struct Kept : ScopedLink<Entry> {
    explicit Kept(Entry& entry) : ScopedLink<Entry>(entry, entry) {}
  };
  Kept<decltype(RunLoopLinks::interpretFirstBlock)> interpretFirstBlock{RunLoopLinks::interpretFirstBlock};
  Kept<decltype(RunLoopLinks::interpretBlock)> interpretBlock{RunLoopLinks::interpretBlock};
  Kept<decltype(RunLoopLinks::getExecutionCount)> getExecutionCount{RunLoopLinks::getExecutionCount};
  Kept<decltype(RunLoopLinks::releaseTurn)> releaseTurn{RunLoopLinks::releaseTurn};
  Kept<decltype(RunLoopLinks::waitForTurnAtSafePoint)> waitForTurnAtSafePoint{RunLoopLinks::waitForTurnAtSafePoint};
  Kept<decltype(RunLoopLinks::blockAllSignalsUntilSetRunMask)> blockAllSignalsUntilSetRunMask{
      RunLoopLinks::blockAllSignalsUntilSetRunMask};
  Kept<decltype(RunLoopLinks::serviceInterruptAtRunLoopEntry)> serviceInterruptAtRunLoopEntry{
      RunLoopLinks::serviceInterruptAtRunLoopEntry};
  Kept<decltype(RunLoopLinks::setRunMask)> setRunMask{RunLoopLinks::setRunMask};
  Kept<decltype(RunLoopLinks::applyPreciseGenerationOptions)> applyPreciseGenerationOptions{
      RunLoopLinks::applyPreciseGenerationOptions};
  Kept<decltype(RunLoopLinks::obtainGenController)> obtainGenController{RunLoopLinks::obtainGenController};
  Kept<decltype(RunLoopLinks::releaseGenController)> releaseGenController{RunLoopLinks::releaseGenController};
  Kept<decltype(RunLoopLinks::translateBlock)> translateBlock{RunLoopLinks::translateBlock};
  Kept<decltype(RunLoopLinks::translateGroupBlock)> translateGroupBlock{RunLoopLinks::translateGroupBlock};
  Kept<decltype(RunLoopLinks::configurationFront)> configurationFront{RunLoopLinks::configurationFront};
  Kept<decltype(TranslationDataLinks::serviceInterruptAtBlock)> serviceInterruptAtBlock{
      TranslationDataLinks::serviceInterruptAtBlock};
};

using testsupport::statusOfChild;

}  // namespace runlooptest
