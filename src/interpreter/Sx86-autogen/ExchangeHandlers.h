// The exchanging read-modify-write instructions: XCHG, XADD, CMPXCHG and CMPXCHG8B. One
// template carries every form out; the generated family file instantiates it per method.
//
// XCHG with memory is always atomic, the others under LOCK. An operand inside one unit the
// reservation loops cover (an aligned word for the exchange, an aligned doubleword for the
// compare-exchanges) is updated by an atomic operation; any other operand in the locked
// section, with plain accesses under the atomic-operation lock. LOCK with a register
// operand is left to the translator.
#pragma once

#include <cstdint>

#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/SubjectMemory.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "interpreter/Sx86/X86OperandFamilies.h"

enum class ExchangeOperation { XCHG_WITH_ACCUMULATOR, XCHG, XADD, CMPXCHG, CMPXCHG8B };

namespace exchangefamily {

constexpr std::uint32_t EAX = 0, ECX = 1, EDX = 2, EBX = 3;

// The operand lies inside the aligned word (exchange) or doubleword (compare-exchange) that
// holds its first byte.
inline bool insideAlignedWord(std::uint32_t address, std::uint32_t bits) {
  return (address & 3) + bits / 8 <= 4;
}
inline bool insideAlignedDoubleword(std::uint32_t address, std::uint32_t bits) {
  return (address & 7) + bits / 8 <= 8;
}

// The E and G operands of an E,G form, resolved once: the reg-field register, and the r/m
// register or the linear address of the memory operand.
template <std::uint32_t N>
class EGOperands {
 public:
  template <typename Operands>
  EGOperands(X86VoskInterpreterDelegate* delegate, Operands* operands, bool unusual)
      : state(delegate->state), access(operands->instruction->reader->lastAccess) {
    source = static_cast<std::uint32_t>(unusual ? operands->getValueUnusual() : operands->getValue());
    regField = operands->reg;
    inRegister = operands->form == MODRM_REGISTER;
    location = inRegister ? (operands->address & 0xFF)
                          : (unusual ? operands->getAddressWithRegUnusual() : operands->getAddressWithReg());
  }

  std::uint32_t readE() const {
    return inRegister ? readRegisterBySize(state, location, sizeCode(N))
                      : static_cast<std::uint32_t>(readSubjectMemoryBySize(access, location, sizeCode(N)));
  }
  void writeE(std::uint32_t value) const {
    if (inRegister) {
      writeRegisterBySize(state, location, sizeCode(N), value);
    } else {
      writeSubjectMemoryBySize(access, location, sizeCode(N), value & maskOf(N));
    }
  }
  std::uint32_t readG() const { return readRegisterBySize(state, regField, sizeCode(N)); }
  void writeG(std::uint32_t value) const { writeRegisterBySize(state, regField, sizeCode(N), value); }
  std::uint32_t readAccumulator() const { return readRegisterBySize(state, EAX, sizeCode(N)); }
  void writeAccumulator(std::uint32_t value) const { writeRegisterBySize(state, EAX, sizeCode(N), value); }

  DelegateState* state;
  LastAccessRecord* access;
  std::uint32_t source = 0;  // the reg-field register as the instruction began
  std::uint32_t regField = 0;
  std::uint32_t location = 0;
  bool inRegister = false;
};

// XCHG E,G.
template <std::uint32_t N>
void exchange(X86InterpreterCommon* interpreter, const EGOperands<N>& o) {
  if (o.inRegister) {
    o.writeG(o.readE());
    o.writeE(o.source);
  } else if (insideAlignedWord(o.location, N)) {
    o.writeG(interpreter->atomicExchange(o.location, o.source, N));
  } else {
    // Memory first: a fault on its write leaves the register as it was.
    interpreter->enterLockedSection();
    std::uint32_t t = o.readG();
    std::uint32_t v = o.readE();
    o.writeE(t);
    o.writeG(v);
    interpreter->leaveLockedSection();
  }
}

// XADD E,G: the reg-field register receives the destination, the destination the sum.
template <std::uint32_t N>
void exchangeAndAdd(X86InterpreterCommon* interpreter, const EGOperands<N>& o, bool locked) {
  std::uint32_t s = o.source & maskOf(N);
  std::uint32_t d, r;
  if (locked) {
    SubjectAddress old = 0;
    r = interpreter->performAtomicOperation(X86_ATOMIC_ADD, N, o.location, &old, s) & maskOf(N);
    d = old & maskOf(N);
    o.writeG(d);
  } else if (o.inRegister) {
    // The same register twice ends with the sum.
    d = o.readE();
    r = (s + d) & maskOf(N);
    o.writeG(d);
    o.writeE(r);
  } else {
    // Memory first: a fault on its write leaves the register as it was.
    d = o.readE();
    r = (s + d) & maskOf(N);
    o.writeE(r);
    o.writeG(d);
  }
  X86VoskInterpreterDelegate::setAddFlags(o.state, N, s, d, r);
}

// CMPXCHG E,G: the flags of CMP accumulator, destination; equal, the destination receives
// the reg-field register, else the accumulator receives the destination.
template <std::uint32_t N>
void compareExchange(X86InterpreterCommon* interpreter, const EGOperands<N>& o, bool locked) {
  std::uint32_t a = o.readAccumulator();
  std::uint32_t s = o.source & maskOf(N);
  std::uint32_t d;
  if (!locked) {
    d = o.readE();
    o.writeE(a == d ? s : d);
  } else if (insideAlignedDoubleword(o.location, N)) {
    d = interpreter->atomicCompareExchange(N, a, s, o.location) & maskOf(N);
  } else {
    interpreter->enterLockedSection();
    d = o.readE();
    if (a == d) o.writeE(s);
    interpreter->leaveLockedSection();
  }
  if (a != d) o.writeAccumulator(d);
  X86VoskInterpreterDelegate::setSubFlags(o.state, N, d, a, (a - d) & maskOf(N));
}

// CMPXCHG8B: EDX:EAX against the quadword, ECX:EBX the replacement; only ZF changes among
// the flags.
void compareExchange8Bytes(X86VoskInterpreterDelegate* delegate, LastAccessRecord* access, std::uint32_t address);

}  // namespace exchangefamily

// The family's template: operation, size N, plain or _unusual; the form comes with the
// operand class.
template <ExchangeOperation OPERATION, std::uint32_t N, bool UNUSUAL, typename Operands>
void exchangeInstruction(X86VoskInterpreterDelegate* delegate, Operands* operands) {
  using namespace exchangefamily;
  X86InterpreterCommon* interpreter = delegate->interpreter;
  if constexpr (OPERATION == ExchangeOperation::XCHG_WITH_ACCUMULATOR) {
    std::uint32_t first = readRegisterBySize(delegate->state, operands->regNumber, sizeCode(N));
    std::uint32_t second = readRegisterBySize(delegate->state, operands->destNumber, sizeCode(N));
    writeRegisterBySize(delegate->state, operands->regNumber, sizeCode(N), second);
    writeRegisterBySize(delegate->state, operands->destNumber, sizeCode(N), first);
  } else if constexpr (OPERATION == ExchangeOperation::CMPXCHG8B) {
    if ((operands->instruction->modRMByte() >> 6) == 3) {  // x86 has no register form
      X86VoskInterpreterDelegate::raiseInvalidOpcode(delegate);
      return;
    }
    std::uint32_t address = UNUSUAL ? operands->getAddressUnusual() : operands->getAddress();
    compareExchange8Bytes(delegate, operands->instruction->reader->lastAccess, address);
  } else {
    EGOperands<N> o(delegate, operands, UNUSUAL);
    bool locked = UNUSUAL && operands->instruction->hasPrefix(x86prefix::LOCK);
    if (locked && o.inRegister) {
      delegate->stopBeforeInstruction();
      return;
    }
    if constexpr (OPERATION == ExchangeOperation::XCHG) exchange<N>(interpreter, o);
    if constexpr (OPERATION == ExchangeOperation::XADD) exchangeAndAdd<N>(interpreter, o, locked);
    if constexpr (OPERATION == ExchangeOperation::CMPXCHG) compareExchange<N>(interpreter, o, locked);
  }
  delegate->state->eip += operands->instruction->length();
}
