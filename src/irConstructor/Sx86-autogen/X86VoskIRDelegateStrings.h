// The string instructions of the IR delegate: MOVS, CMPS, STOS, LODS and SCAS. Unrepeated
// they are loads, stores and index steps (and a lazy flag entry for CMPS and SCAS); under
// F2 or F3 one string node that the code generator expands into the counted loop. A
// repeated CMPS or SCAS first ends its block on the count (tag bit 5 marks the block that
// then starts with it), so that its node runs at least once and a zero count keeps the
// flags. The generated builder definitions (irfamilies/strings.py) call these.
#pragma once

#include <cstdint>

#include "irConstructor/Sx86/X86VoskIRDelegate.h"

namespace irstring {

enum class StringOperation : std::uint32_t { MOVS, CMPS, STOS, LODS, SCAS };

void buildString(X86VoskIRDelegate* delegate, X86IROperandHandler* handler, StringOperation operation);

}  // namespace irstring
