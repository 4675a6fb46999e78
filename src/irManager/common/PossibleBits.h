#pragma once

#include <cstdint>

class AbstractOperation;

// The possible-bits mask of a finished node by the rule of its class. Only the constant's
// rule is known here (its value, zero-extended); every other class answers all ones.
std::uint64_t possibleBitsOf(const AbstractOperation* node);
