#pragma once

#include <cstdint>

class ThreadContext;

// What every handler receives through its operand handler: the register file (the thread
// context whose leading words it is) and the EIP of the instruction being executed.
struct DelegateState {
  ThreadContext* registers;
  std::uint32_t eip;
};
