#pragma once

#include "irManager/common/AbstractOperation.h"

// A node whose code calls a run-time routine keeps the general registers across the call
// itself, but the routine may change the floating-point registers f0-f13 and the vector
// registers v0-v19 (the calling convention's volatile ones): the node clobbers them, so no
// value lives there across it.
void clobberRoutineVolatileRegisters(RegisterConstraints* record);
