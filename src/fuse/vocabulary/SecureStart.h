#pragma once

#include <cstdint>

// The start is secure (AT_SECURE, or "-secure"): no environment switch is read.
extern std::uint8_t secureStart;
