// The MMX classes that always lower to general-register nodes: the bitwise operations, the
// 64-bit add and subtract, PMULUDQ, the word extract and insert, and every shift. A value
// is one 64-bit register, lane 0 in its low bits; the lane shifts split it into zero-extended
// lanes (four words or two doublewords), shift each with a 32-bit shift and join them again.
// A count in a register is the whole 64-bit operand: the host shifts look at its low bits
// only, so a mask built from its leading zeros (all ones when the count reaches the lane
// width, whatever its upper bits) clears the result, or selects the sign fill.
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irBuilders/common/GenericExpressionInterfaceIRMkI.h"
#include "irBuilders/rewrites/VectorLowering.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/PossibleBits.h"

namespace {

typedef GenericExpressionInterface GEI;
typedef GenericExpressionInterfaceIRMkI MkI;

// The node retyped in place; commutative and with its class's possible-bits rule where
// the flags say so.
template <class To>
void lowerTo(AbstractOperation* node, std::initializer_list<Expression*> operands,
             std::initializer_list<std::uint32_t> immediates, bool commutative, bool maskRule) {
  To* lowered = retype<To>(node, operands, immediates);
  if (commutative) lowered->flags |= NodeFlag::COMMUTATIVE;
  if (maskRule) lowered->possibleBits = possibleBitsOf(lowered);
}

// The four words of x (results: words 0, 3, 2, 1) and its two doublewords (low, high),
// each zero-extended; the joins take them back in the same order.
Expression* words(IR* ir, Expression* x) {
  return buildLanes<ExtractGpr16QuadExpr>(ir, x, 2, 1, REGISTER_KIND_GENERAL);
}
Expression* doublewords(IR* ir, Expression* x) {
  return buildLanes<ExtractGpr32PairExpr>(ir, x, 2, 2, REGISTER_KIND_GENERAL);
}

constexpr unsigned WORDS = 4, DOUBLEWORDS = 2;

// The join of f(lane k) over the lanes of the split.
template <class Lane>
Expression* joinedWords(IR* ir, Expression* split, Lane f) {
  return build<InsertGpr32QuadExpr>(
      ir, {f(split->getResult(0)), f(split->getResult(1)), f(split->getResult(2)), f(split->getResult(3))});
}
template <class Lane>
Expression* joinedDoublewords(IR* ir, Expression* split, Lane f) {
  return build<InsertGpr64PairExpr>(ir, {f(split->getResult(0)), f(split->getResult(1))});
}

// All ones when the 64-bit count is 2^(64 - k) or more (16, 32 or 64 and up), else 0: the
// leading zeros of the count are then below k.
constexpr std::int32_t WORD_LIMIT = 60, DOUBLEWORD_LIMIT = 59, QUADWORD_LIMIT = 58;
Expression* outOfRange(IR* ir, Expression* count, std::int32_t k) {
  Expression* difference = build<Sub64Expr>(ir, {build<CountLeadingZeros64Expr>(ir, {count}), MkI::constant32(ir, k)});
  return build<ShiftRightSigned64ImmExpr>(ir, {difference}, {63});
}

// Word lanes shifted by a register count, zero when it is 16 or more.
template <class Shift>
void shiftWordsBy(AbstractOperation* node) {
  IR* ir = node->ir();
  Expression* a = node->operands[0];
  Expression* count = node->operands[1];
  Expression* shifted = joinedWords(ir, words(ir, a), [&](Expression* x) { return build<Shift>(ir, {x, count}); });
  lowerTo<AndComplement32Expr>(node, {shifted, outOfRange(ir, count, WORD_LIMIT)}, {}, false, false);
}

template <class Shift>
void shiftDoublewordsBy(AbstractOperation* node) {
  IR* ir = node->ir();
  Expression* a = node->operands[0];
  Expression* count = node->operands[1];
  Expression* shifted = joinedDoublewords(ir, doublewords(ir, a), [&](Expression* x) {
    return build<Shift>(ir, {x, count});
  });
  lowerTo<AndComplement32Expr>(node, {shifted, outOfRange(ir, count, DOUBLEWORD_LIMIT)}, {}, false, false);
}

template <class Shift>
void shiftQuadwordBy(AbstractOperation* node) {
  IR* ir = node->ir();
  Expression* count = node->operands[1];
  lowerTo<AndComplement32Expr>(
      node, {build<Shift>(ir, {node->operands[0], count}), outOfRange(ir, count, QUADWORD_LIMIT)}, {}, false, false);
}

// The shifted value where the count is in range, the sign fill where it is not.
void selectShiftOrSign(AbstractOperation* node, Expression* shifted, Expression* signs, Expression* mask) {
  IR* ir = node->ir();
  lowerTo<Or32Expr>(node, {build<AndComplement32Expr>(ir, {shifted, mask}), MkI::and32(ir, signs, mask)}, {}, true,
                    true);
}

// Each lane of a shift by an immediate, shifted on its own: the builders never make a count
// of the lane width or more (a constant zero, or the count clamped for the arithmetic
// shifts), so none is tested here.
template <class Lane>
void joinShiftedWords(AbstractOperation* node, Lane f) {
  Expression* split = words(node->ir(), node->operands[0]);
  Expression* lanes[WORDS];
  for (unsigned k = 0; k < WORDS; ++k) lanes[k] = f(split->getResult(k));
  lowerTo<InsertGpr32QuadExpr>(node, {lanes[0], lanes[1], lanes[2], lanes[3]}, {}, false, false);
}
template <class Lane>
void joinShiftedDoublewords(AbstractOperation* node, Lane f) {
  Expression* split = doublewords(node->ir(), node->operands[0]);
  Expression* low = f(split->getResult(0));
  lowerTo<InsertGpr64PairExpr>(node, {low, f(split->getResult(1))}, {}, false, false);
}

template <class Shift>
void shiftWordsByImmediate(AbstractOperation* node) {
  IR* ir = node->ir();
  const std::uint32_t n = node->immediates[0];
  joinShiftedWords(node, [&](Expression* x) { return build<Shift>(ir, {x}, {n}); });
}
template <class Shift>
void shiftDoublewordsByImmediate(AbstractOperation* node) {
  IR* ir = node->ir();
  const std::uint32_t n = node->immediates[0];
  joinShiftedDoublewords(node, [&](Expression* x) { return build<Shift>(ir, {x}, {n}); });
}

// A word moved to bits 16-31, so that the 32-bit arithmetic shift brings its sign in.
constexpr std::uint32_t WORD_TO_TOP = 16;
Expression* wordAtTop(IR* ir, Expression* x) { return build<ShiftLeft32ImmExpr>(ir, {x}, {WORD_TO_TOP}); }

}  // namespace

// Retyped with their operands kept.
void rewrite(MmxPandExpr* node) { lowerTo<And32Expr>(node, {node->operands[0], node->operands[1]}, {}, true, true); }
void rewrite(MmxPorExpr* node) { lowerTo<Or32Expr>(node, {node->operands[0], node->operands[1]}, {}, true, true); }
void rewrite(MmxPxorExpr* node) { lowerTo<Xor32Expr>(node, {node->operands[0], node->operands[1]}, {}, true, true); }
void rewrite(MmxPaddqExpr* node) { lowerTo<Add64Expr>(node, {node->operands[0], node->operands[1]}, {}, true, false); }
void rewrite(MmxPsubqExpr* node) { lowerTo<Sub64Expr>(node, {node->operands[0], node->operands[1]}, {}, false, false); }
void rewrite(MmxPsllqImmExpr* node) {
  lowerTo<ShiftLeft64ImmExpr>(node, {node->operands[0]}, {node->immediates[0]}, false, true);
}
void rewrite(MmxPsrlqImmExpr* node) {
  lowerTo<ShiftRight64ImmExpr>(node, {node->operands[0]}, {node->immediates[0]}, false, true);
}

// Word n & 3 of a replaced: a rotate-and-insert at bit s, its mask beginning at big-endian
// bit 48 - s.
void rewrite(MmxPinsrwExpr* node) {
  const std::uint32_t s = 16 * (node->immediates[0] & 3);
  lowerTo<InsertBits64Expr>(node, {node->operands[0], node->operands[1]}, {s, 48 - s}, false, false);
}

// (NOT a) AND b.
void rewrite(MmxPandnExpr* node) {
  Expression* inverted = MkI::not32(node->ir(), node->operands[0]);
  lowerTo<And32Expr>(node, {inverted, node->operands[1]}, {}, true, true);
}

// Word n & 3 of a, zero-extended.
void rewrite(MmxPextrwExpr* node) {
  Expression* shifted = build<ShiftRight64ImmExpr>(node->ir(), {node->operands[0]}, {16 * (node->immediates[0] & 3)});
  lowerTo<And32ImmExpr>(node, {shifted}, {0xFFFF}, false, true);
}

// The unsigned 64-bit product of the low doublewords: the high product above the low one.
void rewrite(MmxPmuludqExpr* node) {
  IR* ir = node->ir();
  Expression* a = node->operands[0];
  Expression* b = node->operands[1];
  Expression* high = build<ShiftLeft64ImmExpr>(ir, {build<MulHighUnsigned32Expr>(ir, {a, b})}, {32});
  Expression* low = GEI::createZeroExtend32To64Expr(ir, build<Mul32Expr>(ir, {a, b}));
  lowerTo<Add64Expr>(node, {high, low}, {}, true, false);
}

void rewrite(MmxPsllwImmExpr* node) { shiftWordsByImmediate<ShiftLeft32ImmExpr>(node); }
void rewrite(MmxPsrlwImmExpr* node) { shiftWordsByImmediate<ShiftRight32ImmExpr>(node); }
void rewrite(MmxPsrawImmExpr* node) {
  IR* ir = node->ir();
  const std::uint32_t n = node->immediates[0] + WORD_TO_TOP;
  joinShiftedWords(node, [&](Expression* x) { return build<ShiftRightSigned32ImmExpr>(ir, {wordAtTop(ir, x)}, {n}); });
}
void rewrite(MmxPslldImmExpr* node) { shiftDoublewordsByImmediate<ShiftLeft32ImmExpr>(node); }
void rewrite(MmxPsrldImmExpr* node) { shiftDoublewordsByImmediate<ShiftRight32ImmExpr>(node); }
void rewrite(MmxPsradImmExpr* node) { shiftDoublewordsByImmediate<ShiftRightSigned32ImmExpr>(node); }

void rewrite(MmxPsllwExpr* node) { shiftWordsBy<ShiftLeft32Expr>(node); }
void rewrite(MmxPsrlwExpr* node) { shiftWordsBy<ShiftRight32Expr>(node); }
void rewrite(MmxPslldExpr* node) { shiftDoublewordsBy<ShiftLeft32Expr>(node); }
void rewrite(MmxPsrldExpr* node) { shiftDoublewordsBy<ShiftRight32Expr>(node); }
void rewrite(MmxPsllqExpr* node) { shiftQuadwordBy<ShiftLeft64Expr>(node); }
void rewrite(MmxPsrlqExpr* node) { shiftQuadwordBy<ShiftRight64Expr>(node); }

// The arithmetic shifts: each lane shifted by the count (a word from bits 16-31, by count +
// 16), or its sign fill when the count reaches the lane width.
void rewrite(MmxPsrawExpr* node) {
  IR* ir = node->ir();
  Expression* count = node->operands[1];
  Expression* split = words(ir, node->operands[0]);
  Expression* topCount = MkI::addImm32(ir, count, WORD_TO_TOP);
  Expression* shifted = joinedWords(ir, split, [&](Expression* x) {
    return build<ShiftRightSigned32Expr>(ir, {wordAtTop(ir, x), topCount});
  });
  Expression* signs = joinedWords(
      ir, split, [&](Expression* x) { return build<ShiftRightSigned32ImmExpr>(ir, {wordAtTop(ir, x)}, {31}); });
  selectShiftOrSign(node, shifted, signs, outOfRange(ir, count, WORD_LIMIT));
}
void rewrite(MmxPsradExpr* node) {
  IR* ir = node->ir();
  Expression* count = node->operands[1];
  Expression* split = doublewords(ir, node->operands[0]);
  Expression* shifted = joinedDoublewords(ir, split, [&](Expression* x) {
    return build<ShiftRightSigned32Expr>(ir, {x, count});
  });
  Expression* signs =
      joinedDoublewords(ir, split, [&](Expression* x) { return build<ShiftRightSigned32ImmExpr>(ir, {x}, {31}); });
  selectShiftOrSign(node, shifted, signs, outOfRange(ir, count, DOUBLEWORD_LIMIT));
}
