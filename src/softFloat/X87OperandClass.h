// The classes the x87 routines sort floatx80 operands into before they compute: a value
// with the largest exponent and a zero significand counts as normal, as the x87's range
// tests see it.
#pragma once

#include <cstdint>

#include "softFloat/SoftFloatTypes.h"

enum X87OperandClass : std::uint32_t {
  x87ClassZero = 0,
  x87ClassNaN = 1,
  x87ClassPlusInfinity = 2,
  x87ClassMinusInfinity = 3,
  x87ClassNormal = 4,
  x87ClassDenormal = 5
};

inline X87OperandClass classifyX87Operand(floatx80 a) {
  int exponent = extractFloatx80Exp(a);
  if (exponent == 0) return a.low == 0 ? x87ClassZero : x87ClassDenormal;
  if (exponent == 0x7FFF) {
    if (a.low == 0x8000000000000000ULL) return extractFloatx80Sign(a) ? x87ClassMinusInfinity : x87ClassPlusInfinity;
    if ((a.low << 1) != 0) return x87ClassNaN;
  }
  return x87ClassNormal;
}

inline bool isX87Infinity(X87OperandClass c) { return c == x87ClassPlusInfinity || c == x87ClassMinusInfinity; }
inline bool isX87FiniteNonZero(X87OperandClass c) { return c == x87ClassNormal || c == x87ClassDenormal; }
