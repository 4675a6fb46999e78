#pragma once

#include <cstdint>

// What the IR construction knows of the subject register file by RegisterID.

// With lowPart set: true for the low parts of the x87 registers (252, 256, ..., 280); with it
// clear: true for their exponent parts (254, 258, ..., 282).
bool isExtendedX87Register(std::uint32_t id, bool lowPart);
// The exponent part of an x87 register's low part.
std::uint32_t getX87ExponentRegister(std::uint32_t id);
// The width of a register in bits: 64 for the x87, MMX and 64-bit slots, 128 for the XMM
// registers, 0 past the register file, 32 for the rest.
int getRegisterSizeInBits(std::uint32_t id);
