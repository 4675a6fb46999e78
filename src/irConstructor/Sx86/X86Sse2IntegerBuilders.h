// The SSE2 integer builders on XMM registers that are more than the shared two-operand shape
// (irsse::binary): the shuffles by an immediate and the shifts by an immediate count. The
// generated builder definitions (irfamilies/sse2integer.py) call these with the delegate, the
// instruction's operand handler, the switch and the node.
#pragma once

#include <cstdint>

#include "irConstructor/Sx86/X86SseBuilders.h"

namespace irsse {

typedef Expression* (*UnaryImmediate)(IR*, Expression*, std::int32_t);

// PSHUFD, PSHUFHW, PSHUFLW: XMM reg := node(source, immediate); the destination's old value
// is never read.
void shuffle(Delegate* delegate, Operands* handler, bool enabled, UnaryImmediate node);

// The shifts of an XMM register by an immediate count (in bits, or in bytes for PSLLDQ and
// PSRLDQ) whose lanes hold `limit` units. A count of `limit` or more shifts a logical lane to
// zero (the zero constant, no node) and fills an arithmetic lane with its sign (the count
// becomes limit - 1). The memory forms are undefined and refused.
void shiftByImmediate(Delegate* delegate, Operands* handler, bool enabled, UnaryImmediate node,
                      std::int32_t limit, bool arithmetic);

}  // namespace irsse
