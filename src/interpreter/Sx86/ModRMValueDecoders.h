#pragma once

#include <cstdint>

#include "interpreter/Sx86/DelegateState.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "x86Decoder/ModRMCaseAnalysis.h"

// The interpreter's ModRM decoders: the effective-address offset of a memory operand,
// computed from the subject register file (read in the run byte order), or the register
// number of a register operand.
namespace modrm {

class ValueArithmetic {
 public:
  typedef std::uint32_t Value;

  explicit ValueArithmetic(const DelegateState* holder) : holder(holder) {}

  Value register32(std::uint32_t n) const { return readRegisterFileWord(holder->registers, n); }
  Value register16(std::uint32_t n) const { return register32(n) & 0xFFFF; }
  static Value add(Value a, Value b) { return a + b; }
  static Value addImmediate(Value a, std::uint32_t k) { return a + k; }
  static Value andImmediate(Value a, std::uint32_t k) { return a & k; }
  static Value constant(std::uint32_t k) { return k; }
  static Value shiftLeft(Value a, std::uint32_t k) { return a << k; }

 private:
  const DelegateState* holder;
};

}  // namespace modrm

// Decodes the ModRM operand at the record's cursor with 16-bit or 32-bit addressing:
// `out` receives the register number (form 1) or the offset without segment base (form 2),
// *reg (unless null) ModRM.reg.
template <bool WIDE, typename Record>
ModRMForm decodeModRMOfWidth(Record* record, std::uint32_t& out, const DelegateState* holder, std::uint8_t* reg) {
  modrm::ValueArithmetic arithmetic(holder);
  std::uint32_t field = 0;
  std::uint32_t* fieldOut = reg != nullptr ? &field : nullptr;
  ModRMForm form = WIDE ? modrm::decode32(record, arithmetic, &out, &out, fieldOut)
                        : modrm::decode16(record, arithmetic, &out, &out, fieldOut);
  if (reg != nullptr) *reg = static_cast<std::uint8_t>(field);
  return form;
}

template <typename Record>
ModRMForm decodeModRM16(Record* record, std::uint32_t& out, const DelegateState* holder, std::uint8_t* reg) {
  return decodeModRMOfWidth<false>(record, out, holder, reg);
}

template <typename Record>
ModRMForm decodeModRM32(Record* record, std::uint32_t& out, const DelegateState* holder, std::uint8_t* reg) {
  return decodeModRMOfWidth<true>(record, out, holder, reg);
}

// The decoder of the record's address size; any other size decodes nothing and gives 0.
template <typename Record>
std::uint32_t decodeEffectiveAddress(Record* record, std::uint32_t* out, const DelegateState* holder,
                                     std::uint8_t* reg) {
  if (record->addressSize == X86_ADDRESS_SIZE_32) return decodeModRM32(record, *out, holder, reg);
  if (record->addressSize == X86_ADDRESS_SIZE_16) return decodeModRM16(record, *out, holder, reg);
  return MODRM_NOT_DECODED;
}

// The 16-bit base combination of rm (rm 6: BP), its two registers summed unwrapped.
template <typename Record>
std::uint32_t modRM16Base(std::uint32_t rm, Record* record, const DelegateState* holder) {
  modrm::ValueArithmetic arithmetic(holder);
  return modrm::base16(rm, record, arithmetic);
}
