#pragma once

#include "utilities/common/StaticLock.h"

// Guards the subject's mapping list and every change of the subject address space. A
// thread that must wait for it first gives up its current partition (clears
// currentPartition, sets restartRequested), so that it never waits while holding one.
inline quenlarkStaticLock_t memoryMapLock = 0;
