#pragma once

#include <cstdint>

// The operations of the locked read-modify-write nodes. Translated code names them to the
// run-time routine that performs a locked operand no reservation covers, as the request
// word operation | size << 8 (size 0 byte, 1 halfword, 2 word). 0-6 compute the new value
// from the old value O and the source V (operand order as the x86 instructions have it).
enum AtomicOperation : std::uint32_t {
  ATOMIC_NOT = 0,
  ATOMIC_NEG = 1,
  ATOMIC_ADD = 2,
  ATOMIC_SUB = 3,
  ATOMIC_AND = 4,
  ATOMIC_OR = 5,
  ATOMIC_XOR = 6,
  // Not arithmetic: the new value is V; the bit tests take V as the index of their bit.
  ATOMIC_XCHG = 8,
  ATOMIC_BIT_SET = 9,
  ATOMIC_BIT_RESET = 10,
  ATOMIC_BIT_COMPLEMENT = 11,
  // V is stored only when the old value equals the compare value.
  ATOMIC_COMPARE_EXCHANGE = 12,
};

constexpr std::uint32_t lockedRequest(std::uint32_t operation, std::uint32_t sizeType) {
  return operation | sizeType << 8;
}

// A locked byte or halfword is a lane of the word its reservation holds. Translated code's
// lwarx and stwcx. of a lane address that word through r0 alone (RA 0, RB r0) and keep the
// lane's shift, 8 times the operand's offset in the word, in r11, so that a fault they
// meet can name the operand, as x86 does, rather than its word.
constexpr unsigned LANE_WORD_REGISTER = 0;
constexpr unsigned LANE_SHIFT_REGISTER = 11;
