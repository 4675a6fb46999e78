#pragma once

#include <cstdint>

#include "codeGenerator/Tppc/PPCRegisterSet.h"

class AbstractOperation;

// What every node generator reads of its node and tells the generation observer.

// The register field of register slot `slot` (0 the result, 1 + i operand i): the slot's
// host register number, low five bits.
std::uint32_t slotField(const AbstractOperation* node, unsigned slot);
// The host register number of slot `slot`.
TRegID slotRegister(const AbstractOperation* node, unsigned slot);
// Immediate i, sign-extended.
std::int32_t signedImmediate(const AbstractOperation* node, unsigned i);

// Tells the observer of node's generation context that the word emitted next may fault on
// a subject access (or raise a floating-point exception): the position it will occupy.
void recordFaultPoint(const AbstractOperation* node);
