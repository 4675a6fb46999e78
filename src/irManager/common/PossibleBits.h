#pragma once

#include <cstdint>

class AbstractOperation;

// The possible-bits mask of a node by the rule of its class, from its immediates and the
// masks of its operands: a bit clear in it is zero in the node's value. Builders write it
// once, when the node is made (or remade as another class); classes without a rule answer
// all ones.
std::uint64_t possibleBitsOf(const AbstractOperation* node);
