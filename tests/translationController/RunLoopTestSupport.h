#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationController/common/RunLoopServices.h"
#include "translationDataManager/blockManagement/BasicBlock.h"

#include "../support/ChildProcess.h"

namespace runlooptest {

// A context with a thread id of its own, so that static locks taken with it exclude.
inline ThreadContext* newContext() {
  static std::uint32_t nextThreadId = 5000;
  ThreadContext* context = new ThreadContext();
  context->initialise();
  context->threadId = __atomic_add_fetch(&nextThreadId, 1, __ATOMIC_RELAXED);
  return context;
}

inline TargetCode codeAt(const unsigned int* address) { return reinterpret_cast<TargetCode>(address); }

// A 64-bit value from two register-file words, most significant first.
inline std::uint64_t fileWord64(const ThreadContext* context, std::uint32_t id) {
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

// Puts the process's services back when a test ends.
class ServicesGuard {
 public:
  ServicesGuard() : saved(runLoopServices) {}
  ~ServicesGuard() { runLoopServices = saved; }

 private:
  RunLoopServices saved;
};

using testsupport::statusOfChild;

}  // namespace runlooptest
