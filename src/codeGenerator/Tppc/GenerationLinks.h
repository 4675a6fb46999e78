#pragma once

#include <cstdint>

#include "utilities/common/TargetAddress.h"

// What the code generator calls or plants calls to on other floors: the translator's
// wiring fills it in, tests put their own.
namespace GenerationLinks {

// The function descriptors of the receivers of the full-state save calls
// (raiseSignalWithState and raiseSignalAtFaultPoint, translation control's).
extern TargetAddress raiseSignalWithState;
extern TargetAddress raiseSignalAtFaultPoint;
// Whether the fully precise exception mechanism is in use (the machine state's flag).
extern bool (*preciseExceptions)();
// The width in bits of a subject register (by RegisterID), as the IR construction has it.
extern int (*registerSizeInBits)(std::uint32_t id);

}  // namespace GenerationLinks
