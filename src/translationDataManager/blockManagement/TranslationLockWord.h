#pragma once

#include "utilities/common/StaticLock.h"

// Serialises translation and the generation controller. Defined beside the blocks, so
// that the interpreter, which holds it only around resetBlockExecutionCounter, reaches it
// without the generation controller.
inline quenlarkStaticLock_t translationLock = 0;
