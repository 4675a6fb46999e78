// The flag oracle of the lazy-flag tests: each lazy kind run through the interpreter's own
// flag routines (or, for the kinds without one, x86's definition), with the mask of the
// flags x86 defines for the case.
#pragma once

#include <cstdint>
#include <iterator>

#include "interpreter/Sx86-autogen/FlagAndAdjustHandlers.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "irConstructor/Sx86/flags/X86LazyState.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace flagoracle {

typedef X86VoskInterpreterDelegate Interp;

constexpr std::uint32_t ALL = 0x3F;
constexpr std::uint32_t bitOf(X86FlagId flag) { return 1u << flag; }
constexpr std::uint32_t RESULT_FLAGS = bitOf(FLAG_SF) | bitOf(FLAG_ZF) | bitOf(FLAG_PF);

struct OracleRow {
  std::uint32_t kind, size;
};

// The kinds and sizes that have a lazy code.
const OracleRow codedRows[] = {
    {lazykind::SUB, 32},  {lazykind::SUB, 8},   {lazykind::SUB, 16},  {lazykind::ADD, 32}, {lazykind::ADD, 16},
    {lazykind::AND, 32},  {lazykind::AND, 8},   {lazykind::AND, 16},  {lazykind::OR, 32},  {lazykind::OR, 16},
    {lazykind::OR, 8},    {lazykind::XOR, 32},  {lazykind::XOR, 8},   {lazykind::ADC, 32}, {lazykind::SBB, 32},
    {lazykind::INC, 8},   {lazykind::SHL, 32},  {lazykind::SHL1, 32}, {lazykind::SHL1, 8}, {lazykind::SHR, 32},
    {lazykind::SHR, 8},   {lazykind::SAR, 32},  {lazykind::SHLD, 32}, {lazykind::SHRD, 32}, {lazykind::MUL, 32},
    {lazykind::IMUL, 32}, {lazykind::NEG, 32},
};

inline std::uint32_t maskTo(std::uint32_t value, std::uint32_t size) {
  return size >= 32 ? value : value & ((1u << size) - 1);
}
inline std::uint32_t signExtend(std::uint32_t value, std::uint32_t size) {
  return size >= 32 ? value : std::uint32_t(std::int32_t(value << (32 - size)) >> (32 - size));
}
inline bool isShift(std::uint32_t kind) {
  return kind == lazykind::SHL || kind == lazykind::SHR || kind == lazykind::SAR || kind == lazykind::SHLD ||
         kind == lazykind::SHRD;
}
inline bool isRotate(std::uint32_t kind) { return kind >= lazykind::ROL && kind <= lazykind::RCR; }
// The kinds whose B is a count.
inline bool isCounted(std::uint32_t kind) { return isShift(kind) || isRotate(kind); }
// The operands as the builders record them: zero-extended, A of SAR and the factors of
// IMUL sign-extended; counts whole, INC, DEC and SHL1 by the constant 1.
inline void recordedOperands(const OracleRow& row, std::uint32_t x, std::uint32_t y, std::uint32_t* a,
                             std::uint32_t* b) {
  *a = maskTo(x, row.size);
  *b = isCounted(row.kind) ? y : maskTo(y, row.size);
  if (row.kind == lazykind::INC || row.kind == lazykind::DEC || row.kind == lazykind::SHL1) *b = 1;
  if (row.kind == lazykind::SAR) *a = signExtend(*a, row.size);
  if (row.kind == lazykind::IMUL) {
    *a = signExtend(*a, row.size);
    *b = signExtend(*b, row.size);
  }
}

inline void setWord(DelegateState* state, RegisterID id, std::uint32_t value) {
  writeRegisterWord(state->registers->registers, id, value);
}
inline std::uint32_t word(DelegateState* state, RegisterID id) { return readRegisterWord(state->registers->registers, id); }

// Runs the row's operation on the flag words of the state and returns the mask of the
// flags x86 defines for it.
inline std::uint32_t interpret(DelegateState* state, const OracleRow& row, std::uint32_t carry, std::uint32_t a,
                               std::uint32_t b, std::uint32_t c) {
  const std::uint32_t w = row.size;
  const std::uint32_t n = b & 31;
  const std::uint32_t shiftDefined =
      n == 0 ? ALL : RESULT_FLAGS | bitOf(FLAG_CF) | (n == 1 ? bitOf(FLAG_OF) : 0);
  switch (row.kind) {
    case lazykind::SUB:
      Interp::setSubFlags(state, w, b, a, a - b);
      return ALL;
    case lazykind::ADD:
      Interp::setAddFlags(state, w, b, a, a + b);
      return ALL;
    case lazykind::AND:
      Interp::setLogicFlags(state, w, a & b);
      return ALL & ~bitOf(FLAG_AF);
    case lazykind::OR:
      Interp::setLogicFlags(state, w, a | b);
      return ALL & ~bitOf(FLAG_AF);
    case lazykind::XOR:
      Interp::setLogicFlags(state, w, a ^ b);
      return ALL & ~bitOf(FLAG_AF);
    case lazykind::ADC:
      Interp::setAdcFlags(state, w, carry, b, a, a + b + carry);
      return ALL;
    case lazykind::SBB:
      Interp::setSbbFlags(state, w, carry, b, a, a - b - carry);
      return ALL;
    case lazykind::INC:
      Interp::setIncFlags(state, w, a, a + 1);
      return ALL;
    case lazykind::DEC:
      Interp::setDecFlags(state, w, a, a - 1);
      return ALL;
    case lazykind::SHL:
    case lazykind::SHL1:
      Interp::setShiftLeftFlags(state, w, n, a, maskTo(a << n, w));
      return n > w ? shiftDefined & ~bitOf(FLAG_CF) : shiftDefined;
    case lazykind::SHR:
      Interp::setShiftRightFlags(state, w, n, a, a >> n);
      return n >= w ? shiftDefined & ~bitOf(FLAG_CF) : shiftDefined;
    case lazykind::SAR:
      Interp::setShiftRightFlags(state, w, n, a, maskTo(std::uint32_t(std::int32_t(a) >> n), w));
      return n >= w ? shiftDefined & ~bitOf(FLAG_CF) : shiftDefined;
    case lazykind::SHLD: {
      if (n > w) return 0;
      const std::uint32_t r = n == 0 ? a : maskTo((a << n) | (n == w ? c : maskTo(c, w) >> (w - n)), w);
      Interp::setShiftLeftFlags(state, w, n, a, r);
      return shiftDefined;
    }
    case lazykind::SHRD: {
      if (n > w) return 0;
      const std::uint32_t r = n == 0 ? a : maskTo((a >> n) | (n == w ? c : c << (w - n)), w);
      Interp::setShiftRightFlags(state, w, n, a, r);
      if (n == w) setWord(state, REG_CF, (a >> (w - 1)) & 1);
      return shiftDefined;
    }
    case lazykind::NEG:
      Interp::setSubFlags(state, w, a, 0, 0 - a);
      return ALL;
    case lazykind::ROL:
    case lazykind::ROR:
    case lazykind::RCL:
    case lazykind::RCR: {
      // x86's rotates: CF the last bit rotated out (through CF for RCL and RCR, by the count
      // modulo size + 1); OF only for a count of 1; the other flags kept.
      if (n == 0) return ALL;
      const bool throughCarry = row.kind == lazykind::RCL || row.kind == lazykind::RCR;
      const bool left = row.kind == lazykind::ROL || row.kind == lazykind::RCL;
      const std::uint32_t width = throughCarry ? w + 1 : w;
      const std::uint32_t r = n % width;
      std::uint64_t wide = maskTo(a, w);
      if (throughCarry) wide |= std::uint64_t{carry} << w;
      const std::uint64_t all = (std::uint64_t{1} << width) - 1;
      const std::uint64_t rotated = r == 0 ? wide : (left ? (wide << r) | (wide >> (width - r)) : (wide >> r) | (wide << (width - r))) & all;
      const std::uint32_t result = std::uint32_t(rotated) & maskTo(0xFFFFFFFF, w);
      const std::uint32_t top = (result >> (w - 1)) & 1;
      std::uint32_t newCarry = throughCarry ? std::uint32_t(rotated >> w) & 1 : left ? result & 1 : top;
      if (!throughCarry || r != 0) setWord(state, REG_CF, newCarry);
      if (n == 1) {
        const std::uint32_t next = (result >> (w - 2)) & 1;
        setWord(state, REG_OF, left ? top ^ newCarry : top ^ next);
      }
      return n == 1 ? ALL : ALL & ~bitOf(FLAG_OF);
    }
    case lazykind::MUL:
    case lazykind::IMUL: {
      // CF = OF = the product does not fit the size; the rest undefined.
      const std::int64_t product = row.kind == lazykind::MUL ? std::int64_t(std::uint64_t{a} * b)
                                                             : std::int64_t(std::int32_t(a)) * std::int32_t(b);
      const bool wide = row.kind == lazykind::MUL ? (std::uint64_t(product) >> w) != 0
                                                  : std::int64_t(std::int32_t(signExtend(std::uint32_t(product), w))) !=
                                                        product;
      setWord(state, REG_OF, wide);
      setWord(state, REG_CF, wide);
      return bitOf(FLAG_OF) | bitOf(FLAG_CF);
    }
    case lazykind::BSC:
      setWord(state, REG_ZF, b == 0);
      return bitOf(FLAG_ZF);
    case lazykind::BTS:
      // The register form: CF the bit the offset names modulo the size; ZF kept.
      setWord(state, REG_CF, (a >> (b & (w - 1))) & 1);
      return bitOf(FLAG_CF) | bitOf(FLAG_ZF);
    case lazykind::DAA:
    case lazykind::DAS:
      // AL in A; OF undefined.
      setWord(state, REG_EAX, a & 0xFF);
      if (row.kind == lazykind::DAA)
        integerhandlers::decimalAdjust<false>(state);
      else
        integerhandlers::decimalAdjust<true>(state);
      return ALL & ~bitOf(FLAG_OF);
    case lazykind::AAD:
      // AL in A, the base in B, AH in C; only the result flags defined.
      integerhandlers::setByteResultFlags(state, (a + c * b) & 0xFF);
      return RESULT_FLAGS;
    case lazykind::AAM:
      integerhandlers::setByteResultFlags(state, a % b);
      return RESULT_FLAGS;
    case lazykind::ARPL:
      // The destination selector in A, the source in B: ZF set when the RPL is raised.
      setWord(state, REG_ZF, (a & 3) < (b & 3));
      return ALL;
    case lazykind::CLR:
      for (std::uint32_t flag = 0; flag < ARITHMETIC_FLAG_COUNT; ++flag) setWord(state, RegisterID(REG_OF + flag), 0);
      return ALL;
    case lazykind::CLC:
    case lazykind::STC:
      setWord(state, REG_CF, row.kind == lazykind::STC);
      return ALL;
    case lazykind::CMC:
      setWord(state, REG_CF, word(state, REG_CF) ^ 1);
      return ALL;
    case lazykind::SAHF:
      for (std::uint32_t flag = FLAG_SF; flag <= FLAG_CF; ++flag)
        setWord(state, RegisterID(REG_OF + flag), (a >> EFLAGS_POSITION[flag]) & 1);
      return ALL;
    default:  // fcomi
      setWord(state, REG_ZF, (a >> 2) & 1);
      setWord(state, REG_PF, (a >> 1) & 1);
      setWord(state, REG_CF, a & 1);
      setWord(state, REG_OF, 0);
      setWord(state, REG_SF, 0);
      setWord(state, REG_AF, 0);
      return ALL;
  }
}

}  // namespace flagoracle
