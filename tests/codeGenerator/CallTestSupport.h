#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "CodeGeneratorHarness.h"
#include "GoldenSequences.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/TargetAddress.h"

// What the tests of calls, call-outs, the block frame and the full-state save share.
namespace calltest {

// A translator routine as translated code calls it: through its function descriptor.
template <typename Function>
TargetAddress descriptorOf(Function* function) {
  return reinterpret_cast<TargetAddress>(function);
}

// The byte offset of spill slot n from the thread context, where the tests' code parks
// registers to look at them afterwards.
inline std::int32_t spillSlot(std::uint32_t n) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  return static_cast<std::int32_t>(offsetof(ThreadContext, spillArea) + 8 * n);
#pragma GCC diagnostic pop
}
inline std::uint64_t parked(const ThreadContext* context, std::uint32_t n) {
  std::uint64_t value;
  std::memcpy(&value, reinterpret_cast<const char*>(context) + spillSlot(n), sizeof value);
  return value;
}

// The TOC register and the thread pointer of the test itself.
inline std::uint64_t currentToc() {
  std::uint64_t value;
  __asm__("mr %0, 2" : "=r"(value));
  return value;
}
inline std::uint64_t currentThreadPointer() {
  std::uint64_t value;
  __asm__("mr %0, 13" : "=r"(value));
  return value;
}

}  // namespace calltest
