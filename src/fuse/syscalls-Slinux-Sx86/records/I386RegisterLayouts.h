#pragma once

#include <cstdint>

// The register images ptrace exchanges with a tracer, in host byte order, and the i387 area
// they take in subject memory (I387_AREA in tools/syscalls/records.py).

// The i386 user_regs_struct: 17 words, selectors zero-extended.
struct UserRegsImage {
  std::uint32_t ebx;
  std::uint32_t ecx;
  std::uint32_t edx;
  std::uint32_t esi;
  std::uint32_t edi;
  std::uint32_t ebp;
  std::uint32_t eax;
  std::uint32_t ds;
  std::uint32_t es;
  std::uint32_t fs;
  std::uint32_t gs;
  std::uint32_t origEax;
  std::uint32_t eip;
  std::uint32_t cs;
  std::uint32_t eflags;
  std::uint32_t esp;
  std::uint32_t ss;
};
static_assert(sizeof(UserRegsImage) == 68, "the i386 user_regs_struct");

// One x87 register of the record: significand, sign and exponent, six bytes of zero.
struct FPRegisterValue {
  std::uint64_t significand;
  std::uint16_t signAndExponent;
  std::uint8_t zero[6];
};

// The x87 registers as a tracer reads them: the environment's seven words, four bytes of
// zero, then ST(0)..ST(7).
struct FPRegisterRecord {
  std::uint32_t controlWord;
  std::uint32_t statusWord;
  std::uint32_t tagWord;
  std::uint32_t instructionOffset;
  std::uint32_t codeSelector;
  std::uint32_t operandOffset;
  std::uint32_t operandSelector;
  std::uint32_t zero;
  FPRegisterValue stack[8];
};
static_assert(sizeof(FPRegisterRecord) == 160, "the x87 register record");

// The i387 area of the i386 ptrace requests in subject memory: the record's seven header
// words, then ST(i) as an 8-byte significand at 28 + 10i and its 2-byte sign and exponent.
constexpr std::uint32_t I387_AREA_SIZE = 108;
