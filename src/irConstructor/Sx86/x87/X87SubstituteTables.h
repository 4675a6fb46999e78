// The tables through which the x87 IR builders plant a substitute: the first serves the
// register and stack forms, m64fp and m32int operands, 80-bit and packed-BCD operands and
// the environment forms; the second m32fp and m16int operands. A row holds the routine of
// each model and whether the routine gets its operand's subject address in "temp2".
#pragma once

#include <cstdint>

class ThreadContext;

typedef void (*X87SubstituteRoutine)(ThreadContext* context);

struct X87SubstituteRecord {
  X87SubstituteRoutine hostDoubleRoutine;
  X87SubstituteRoutine extendedRoutine;
  std::uint8_t accessesMemory;
};

constexpr std::uint32_t X87_SUBSTITUTE_ROWS = 76;
extern const X87SubstituteRecord x87SubstituteFunctions[2][X87_SUBSTITUTE_ROWS];
