#pragma once

#include <cstdint>

class AbstractOperation;

// The subject's little-endian single or double at the address in general register
// `address` into floating-point register field `value`, through the words below the stack
// pointer: byte-reversed word loads (each a fault point of node), their stores, a branch
// to the next word, then the floating-point load.
void plantReversedFloatLoad(const AbstractOperation* node, std::uint32_t address, std::uint32_t value, bool isDouble);
