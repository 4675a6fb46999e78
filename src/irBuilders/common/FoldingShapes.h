#pragma once

#include <cstdint>

#include "irManager/common-autogen/IRNodeClasses.h"

class IR;

// What the folding operations read of their operand nodes: classes by ExpressionType (and by
// data kind and size where one type covers several), constants, immediates and masks.
namespace folding {

inline bool isConstant(const Expression* x) { return x->expressionType == Const32Expr::TYPE; }
// A constant's value, or a node's first immediate.
inline std::uint32_t immediate(const Expression* x) { return x->immediates[0]; }
inline Expression* operand(const Expression* x, unsigned index) { return x->operands[index]; }
inline std::uint64_t mask(const Expression* x) { return x->possibleBits; }
inline std::uint32_t low32(const Expression* x) { return static_cast<std::uint32_t>(x->possibleBits); }

template <class Class>
bool is(const Expression* x) {
  return x->expressionType == Class::TYPE;
}

// is<Class> that also tests the data kind and the size.
template <class Class>
bool isExactly(const Expression* x) {
  return x->expressionType == Class::TYPE && x->dataKind == Class::KIND && x->sizeType == Class::SIZE;
}

inline std::uint64_t signExtended(std::uint32_t k) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(k)));
}

inline std::int32_t asSigned(std::uint32_t k) { return static_cast<std::int32_t>(k); }
inline std::int32_t s(std::uint32_t k) { return asSigned(k); }

// Leading zero bits of a 32-bit value, 32 for 0; trailing zero bits likewise.
inline unsigned leadingZeros(std::uint32_t v) { return v == 0 ? 32 : static_cast<unsigned>(__builtin_clz(v)); }
inline unsigned trailingZeros(std::uint32_t v) { return v == 0 ? 32 : static_cast<unsigned>(__builtin_ctz(v)); }

// 32-bit and 64-bit shifts that give 0 for counts of the width or more.
inline std::uint32_t shl32(std::uint32_t v, std::uint32_t n) { return n >= 32 ? 0 : v << n; }
inline std::uint32_t shr32(std::uint32_t v, std::uint32_t n) { return n >= 32 ? 0 : v >> n; }
inline std::uint64_t shl64(std::uint64_t v, std::uint32_t n) { return n >= 64 ? 0 : v << n; }
inline std::uint64_t shr64(std::uint64_t v, std::uint32_t n) { return n >= 64 ? 0 : v >> n; }

// The constant of a 32-bit value, from the IR's constant map.
Expression* constant(IR* ir, std::uint32_t value);

// A new constant node that the constant map does not hold.
Expression* freshConstant32(IR* ir, std::uint32_t value);

}  // namespace folding
