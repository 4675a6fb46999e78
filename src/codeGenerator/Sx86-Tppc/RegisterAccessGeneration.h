#pragma once

#include <cstdint>

#include "codeGenerator/Tppc/PPCRegisterSet.h"

class BackEnd;

// The code of the register-file access nodes. A subject register with a fixed host register
// is read and written there; any other in its register-file slot.

// RegisterReadExpr: subject register id into host register result (nothing when they are one).
void generateRegisterRead(BackEnd* backEnd, std::uint32_t id, TRegID result);
// RegisterWriteDest: the 32-bit constant value into subject register id.
void generateRegisterWriteConstant(BackEnd* backEnd, std::uint32_t id, std::uint32_t value);
// RegisterWriteCompareOperation: host register value into subject register id.
void generateRegisterWrite(BackEnd* backEnd, std::uint32_t id, TRegID value);
