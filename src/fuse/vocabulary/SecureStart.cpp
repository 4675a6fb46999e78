/*
 * Defines the process-wide secure start flag, which begins as 0.
 */
#include "fuse/vocabulary/SecureStart.h"

std::uint8_t secureStart = 0;
