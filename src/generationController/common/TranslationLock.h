#pragma once

#include "utilities/common/StaticLock.h"

// Serialises translation and the generation controller.
inline quenlarkStaticLock_t translationLock = 0;
