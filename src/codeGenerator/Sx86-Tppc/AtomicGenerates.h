#pragma once

#include <cstdint>

#include "translationDataManager/common/LockedOperations.h"

class AbstractOperation;

// The one instruction that computes N from O and V.
void plantArithOperation(std::uint32_t n, std::uint32_t o, std::uint32_t v, std::uint32_t operation);
// The locked sequences of a node of the atomic family at size 0 (byte), 1 (halfword) or 2 (word).
void plantAtomicUpdate(const AbstractOperation* node, std::uint32_t operation, std::uint32_t sizeType);
void plantAtomicCompareExchange(const AbstractOperation* node, std::uint32_t sizeType);
void plantAtomicBitTest(const AbstractOperation* node, std::uint32_t operation);
// D from X in memory order: a plain move in a little-endian run, the four bytes of the low
// word reversed in a big-endian one. D and X differ.
void byteOrderMove(std::uint32_t d, std::uint32_t x);
