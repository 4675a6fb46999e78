#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "IRTestNodes.h"

// Value preservation of the folding interface, checked with the reference evaluator: random
// expression trees are built through the interface, each operation's operands drawn from
// the results before it (test leaves of several masks, constants, and earlier results);
// then, for many random leaf values, every operation's result must evaluate to the value the
// operation states, computed from its operands' evaluated values, and every node must keep
// to its possible-bits mask (the evaluator checks that on each node).

// What an operand of a folding operation is drawn from.
enum class FoldOperand {
  VALUE,      // any 32-bit value
  CONDITION,  // a 0/1 condition
  COUNT,      // a shift count of 0 to 63
};

// How an operation's result is compared with its stated value.
enum class FoldResult {
  LOW32,      // the low 32 bits
  WIDE64,     // all 64 bits
  CONDITION,  // 0 or 1 in the low 32 bits; the result may then be a condition operand
};

struct FoldOperation {
  std::string name;
  std::vector<FoldOperand> operands;
  enum { NO_IMMEDIATE, CONSTANT, SHIFT_COUNT } immediate;
  bool takesSignedness;
  FoldResult result;
  // Builds through the interface with signedness s, operands o and immediate k.
  std::function<Expression*(IR* ir, std::uint32_t s, Expression* const* o, std::int32_t k)> build;
  // The stated value from the operands' values v; false where it is not defined (a zero
  // divisor, the overflowing signed quotient).
  std::function<bool(std::uint32_t s, const std::uint64_t* v, std::uint32_t k, std::uint64_t* out)> value;
};

// The interface's operations, by name.
const std::vector<FoldOperation>& foldOperations();

// Runs the property on the named operations with each fixed seed; failures name the seed,
// the operation and the operand values.
void checkFoldingPreservesValues(const std::vector<std::string>& operations, const std::vector<unsigned>& seeds);
