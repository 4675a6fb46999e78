#pragma once

#include "irManager/common/AbstractOperation.h"

// The register requirements of the x87, conversion and SIMD lane classes, keyed by the
// node's ExpressionType (and, where one type stands for several classes, its size code),
// so that a class has its row whatever its name: which results must or must not share an
// operand's register, the scratch registers its code uses, and for the classes whose code
// calls a run-time routine the registers the call clobbers. The default constraints of every
// node apply the row of its type after the kinds of its operands and results.
void applyRegisterRequirementRow(const AbstractOperation* node, RegisterConstraints* record);
