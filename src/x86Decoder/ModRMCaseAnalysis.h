#pragma once

#include <cstdint>

#include "x86Decoder/X86NInstruction.h"

// ModRM forms: what a decoder found.
enum ModRMForm : std::uint32_t { MODRM_NOT_DECODED = 0, MODRM_REGISTER = 1, MODRM_MEMORY = 2 };

// The ModRM/SIB case analysis of 16-bit and 32-bit addressing, written once over an
// arithmetic. An arithmetic has a type Value and
//   Value register32(n)            the 32-bit register of ModRM number n
//   Value register16(n)            its low 16 bits (as 0..0xFFFF)
//   Value add(a, b)                32-bit sum
//   Value addImmediate(a, k)       32-bit sum with a constant
//   Value andImmediate(a, k)
//   Value constant(k)
//   Value shiftLeft(a, k)          32-bit
// The interpreter's arithmetic computes values from the register file, the translator's
// builds IR expressions; both take the bytes from the same record in the same order.
//
// Both analyses read ModRM once per instruction (the record keeps it) and SIB likewise,
// but take a displacement at the cursor on every call: they are not idempotent. A memory
// operand with a base register records it and, for (E)SP and (E)BP, makes SS the default
// segment; a register operand and a memory operand without base change neither.
namespace modrm {

struct Fields {
  std::uint32_t mod;
  std::uint32_t reg;
  std::uint32_t rm;
};

template <typename Record>
Fields readModRM(Record* record) {
  std::uint32_t byte = record->modRMByte();
  return Fields{byte >> 6, (byte >> 3) & 7, byte & 7};
}

// Hands out ModRM.reg (unless reg is null) and, for a register operand (mod 3), rm as
// its register number. True for a register operand.
inline bool registerOperand(const Fields& f, std::uint32_t* registerNumber, std::uint32_t* reg) {
  if (reg != nullptr) *reg = f.reg;
  if (f.mod != 3) return false;
  *registerNumber = f.rm;
  return true;
}

template <typename Record>
void recordBase(Record* record, std::uint32_t base) {
  if (base == 4 || base == 5) record->defaultSegment = X86_SS;
  record->baseRegister = static_cast<std::uint8_t>(base);
}

// An 8-bit displacement sign-extended to 32 bits.
inline std::uint32_t signExtend8(std::uint32_t byte) {
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int8_t>(byte)));
}

// The 16-bit base of rm (BX+SI, BX+DI, BP+SI, BP+DI, SI, DI, BP, BX), its two registers
// summed without wrapping at 16 bits. rm 6 means BP here; the caller handles mod 0.
template <typename Record, typename Arithmetic>
typename Arithmetic::Value base16(std::uint32_t rm, Record* record, Arithmetic& arithmetic) {
  constexpr std::uint32_t BX = 3, BP = 5, SI = 6, DI = 7;
  switch (rm) {
    case 0:
      return arithmetic.add(arithmetic.register16(BX), arithmetic.register16(SI));
    case 1:
      return arithmetic.add(arithmetic.register16(BX), arithmetic.register16(DI));
    case 2:
      recordBase(record, BP);
      return arithmetic.add(arithmetic.register16(BP), arithmetic.register16(SI));
    case 3:
      recordBase(record, BP);
      return arithmetic.add(arithmetic.register16(BP), arithmetic.register16(DI));
    case 4:
      return arithmetic.register16(SI);
    case 5:
      return arithmetic.register16(DI);
    case 6:
      recordBase(record, BP);
      return arithmetic.register16(BP);
    default:
      return arithmetic.register16(BX);
  }
}

// 16-bit addressing. For a memory operand *address receives the offset (wrapped to 16
// bits); for a register operand *registerNumber receives rm. *reg receives ModRM.reg.
template <typename Record, typename Arithmetic>
ModRMForm decode16(Record* record, Arithmetic& arithmetic, typename Arithmetic::Value* address,
                   std::uint32_t* registerNumber, std::uint32_t* reg) {
  Fields f = readModRM(record);
  if (registerOperand(f, registerNumber, reg)) return MODRM_REGISTER;
  typename Arithmetic::Value sum;
  if (f.mod == 0 && f.rm == 6) {
    sum = arithmetic.constant(record->fetch16());
  } else if (f.mod == 0) {
    sum = base16(f.rm, record, arithmetic);
  } else {
    typename Arithmetic::Value base = base16(f.rm, record, arithmetic);
    std::uint32_t displacement = f.mod == 1 ? signExtend8(record->fetch8()) & 0xFFFF : record->fetch16();
    sum = arithmetic.addImmediate(base, displacement);
  }
  *address = arithmetic.andImmediate(sum, 0xFFFF);
  return MODRM_MEMORY;
}

// 32-bit addressing, with SIB.
template <typename Record, typename Arithmetic>
ModRMForm decode32(Record* record, Arithmetic& arithmetic, typename Arithmetic::Value* address,
                   std::uint32_t* registerNumber, std::uint32_t* reg) {
  Fields f = readModRM(record);
  if (registerOperand(f, registerNumber, reg)) return MODRM_REGISTER;
  typename Arithmetic::Value sum;
  if (f.rm == 4) {
    std::uint32_t sib = record->sibByte();
    std::uint32_t scale = sib >> 6, index = (sib >> 3) & 7, base = sib & 7;
    bool hasIndex = index != 4;
    if (f.mod == 0 && base == 5) {
      // No base: a 32-bit displacement plus the index term (0 without an index).
      typename Arithmetic::Value indexTerm =
          hasIndex ? arithmetic.shiftLeft(arithmetic.register32(index), scale) : arithmetic.constant(0);
      sum = arithmetic.add(indexTerm, arithmetic.constant(record->fetch32()));
    } else {
      recordBase(record, base);
      sum = arithmetic.register32(base);
      if (hasIndex) sum = arithmetic.add(sum, arithmetic.shiftLeft(arithmetic.register32(index), scale));
    }
  } else if (f.mod == 0 && f.rm == 5) {
    *address = arithmetic.constant(record->fetch32());
    return MODRM_MEMORY;
  } else {
    recordBase(record, f.rm);
    sum = arithmetic.register32(f.rm);
  }
  if (f.mod == 1) sum = arithmetic.addImmediate(sum, signExtend8(record->fetch8()));
  if (f.mod == 2) sum = arithmetic.addImmediate(sum, record->fetch32());
  *address = sum;
  return MODRM_MEMORY;
}

}  // namespace modrm
