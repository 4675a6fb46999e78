#pragma once

#include <cstdint>

class GenerationContext;

// The block job's observer of instruction boundaries: it maps a fault in translated code
// back to the subject state at the start of the instruction that faulted.
class TargetCodeFaultMapper {
 public:
  virtual ~TargetCodeFaultMapper() {}
  // An instruction boundary: the current fault point is forgotten.
  virtual void instructionBoundary() = 0;
  // The instruction's first memory access: plants a marker in the IR and records
  // {tag, address} as the state a fault in the following code is reported at.
  virtual void faultPoint(GenerationContext* context, std::uint64_t tag, std::uint32_t address) = 0;
};
