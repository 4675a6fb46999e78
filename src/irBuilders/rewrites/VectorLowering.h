#pragma once

#include <cstdint>
#include <initializer_list>

#include "irBuilders/rewrites/RewritePass.h"
#include "irManager/common/IR.h"
#include "irManager/common/NodeConstruction.h"

// Steps the lowerings onto the vector unit share. An XMM value sits in a vector register as
// one big-endian 128-bit number: x86 byte i is vector byte 15 - i, so a constant given as its
// high and low quadwords (x86 bits 127-64 and 63-0) is also its vector bytes 0-7 and 8-15.

// The shared 128-bit constant of the two quadwords.
Expression* vectorConstantOf(IR* ir, std::uint64_t high, std::uint64_t low);
// The all-zero 128-bit constant.
Expression* zeroVector(IR* ir);
// The elements of a vector, each in a floating-point register: the four singles (as singles)
// and the two doubles, result k x86 element k.
Expression* extractSingles(IR* ir, Expression* v);
Expression* extractDoubles(IR* ir, Expression* v);
// A floating-point constant in a floating-point register, a single or a double of the given
// bits: element 0 of a vector constant.
Expression* scalarConstant(IR* ir, std::uint64_t bits, bool isDouble);
// The node turned in place into a permute of a and b under the control bytes (vector byte
// order, 0x00-0x0f from a, 0x10-0x1f from b), given as the constant's quadwords.
void permuteInPlace(AbstractOperation* node, Expression* a, Expression* b, std::uint64_t high, std::uint64_t low);

// The sign bytes weighed and summed per word: every byte all ones where its sign is set,
// kept where the weights (vector byte order, as the quadwords of a constant) give it a
// weight, summed per word.
Expression* weighedSigns(IR* ir, Expression* s, std::uint64_t high, std::uint64_t low);
// The absolute differences of the byte pairs of a and b, summed per word.
Expression* byteDifferenceQuarterSums(IR* ir, Expression* a, Expression* b);

// The permute controls that take from the even products E and the odd products O of 16-bit
// elements the high (or low) half of each product, back in element order.
extern const std::uint64_t PRODUCT_HIGH_HALVES[2];
extern const std::uint64_t PRODUCT_LOW_HALVES[2];

// The shared node of class Node over the operands and immediates (the plain construction
// protocol: an equal node when there is one).
template <class Node>
Expression* build(IR* ir, std::initializer_list<Expression*> operands,
                  std::initializer_list<std::uint32_t> immediates = {}) {
  const NodeArguments arguments(operands, immediates);
  return buildShared<Node>(ir, arguments.operands, arguments.immediates, false);
}

// The shared multi-result node of class Node over the operands, its results beside it.
template <class Node>
Expression* buildWithResults(IR* ir, std::initializer_list<Expression*> operands) {
  const NodeArguments arguments(operands, {});
  return buildMultiResult<Node>(ir, arguments.operands, arguments.immediates);
}

// The operands of the permute that takes from a's and b's 16-bit products the halves the
// control names: the even products, the odd products and the control.
template <class Even, class Odd>
void productHalves(IR* ir, Expression* a, Expression* b, const std::uint64_t* control, Expression** permuteOperands) {
  permuteOperands[0] = build<Even>(ir, {a, b});
  permuteOperands[1] = build<Odd>(ir, {a, b});
  permuteOperands[2] = vectorConstantOf(ir, control[0], control[1]);
}
