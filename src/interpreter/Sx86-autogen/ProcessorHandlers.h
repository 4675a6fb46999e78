// CPUID and RDTSC: the processor the subject is shown and its time-stamp counter, one
// template over the operation. The generated definitions of
// tools/x86desc/families/processor.py instantiate it.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"

namespace processor {

enum Operation : std::uint32_t {
  IDENTIFY,         // CPUID
  READ_TIME_STAMP,  // RDTSC
};

void identify(DelegateState* state);
void readTimeStamp(DelegateState* state);

template <Operation OPERATION, typename Operands>
void handle(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  if constexpr (OPERATION == IDENTIFY) {
    identify(delegate->state);
  } else {
    readTimeStamp(delegate->state);
  }
  delegate->state->eip += operands->instruction->length();
}

}  // namespace processor
