#pragma once

#include "utilities/common/StaticLock.h"

// Held by the x86 interpreter around emulated atomic instructions; records the owning thread.
inline quenlarkStaticLock_t interpreterAtomicLock = 0;
