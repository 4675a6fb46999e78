#pragma once

#include <cstdint>

class BasicBlockCommon;
class ThreadContext;

// The root object of a front end: made once per generation controller, reset for every
// block it turns into IR.
class AbstractIRConstructorContext {
 public:
  // Prepares the context for the block that starts at address.
  virtual void initialise(std::uint32_t address, BasicBlockCommon* block, ThreadContext* thread) = 0;
  // Whether decoding goes on in the same block (at the address the context now holds).
  virtual bool wantToExtendBlock() = 0;
  // The context's own data, as the code generator reads it.
  virtual void* getDataArea() = 0;
  virtual ~AbstractIRConstructorContext();
  // A floating-point instruction found while its unit is switched off.
  virtual void plantFPDisabledSubstitute();
};
