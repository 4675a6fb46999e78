#pragma once

#include <cstdint>

class AbstractOperation;

// The operations of the locked updates, as plantArithOperation computes them from the old
// value O and the source V.
enum AtomicOperation : std::uint32_t {
  ATOMIC_NOT = 0,
  ATOMIC_NEG = 1,
  ATOMIC_ADD = 2,
  ATOMIC_SUB = 3,
  ATOMIC_AND = 4,
  ATOMIC_OR = 5,
  ATOMIC_XOR = 6,
  // Not arithmetic: the new value is V.
  ATOMIC_XCHG = 8,
  ATOMIC_BIT_SET = 9,
  ATOMIC_BIT_RESET = 10,
  ATOMIC_BIT_COMPLEMENT = 11,
};

// The one instruction that computes N from O and V.
void plantArithOperation(std::uint32_t n, std::uint32_t o, std::uint32_t v, std::uint32_t operation);
// The locked sequences of a node of the atomic family at size 0 (byte), 1 (halfword) or 2 (word).
void plantAtomicUpdate(const AbstractOperation* node, std::uint32_t operation, std::uint32_t sizeType);
void plantAtomicCompareExchange(const AbstractOperation* node, std::uint32_t sizeType);
void plantAtomicBitTest(const AbstractOperation* node, std::uint32_t operation);
// D from X in memory order: a plain move in a little-endian run, the four bytes of the low
// word reversed in a big-endian one. D and X differ.
void byteOrderMove(std::uint32_t d, std::uint32_t x);
