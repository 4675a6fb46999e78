#pragma once

#include <cstdint>

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/NodeGenerateFrame.h"
#include "codeGenerator/Tppc/PPCRegisterSet.h"
#include "irManager/common/AbstractOperation.h"
#include "utilities/Tppc/PowerPCEncoders.h"

// The forms the integer, condition, label-branch and 64-bit generators share, over the
// frame every generator reads its node through (NodeGenerateFrame.h): registers from the
// node's slots, immediates, and words appended to the process's back end.
namespace gen {

inline void emit(std::uint32_t word) { theBackEnd->emit(word); }

// The 5-bit register fields of the result and of operands 0, 1 and 2.
inline std::uint32_t rD(const AbstractOperation* node) { return slotField(node, 0); }
inline std::uint32_t rA(const AbstractOperation* node) { return slotField(node, 1); }
inline std::uint32_t rB(const AbstractOperation* node) { return slotField(node, 2); }

// Immediate i as it is (signedImmediate sign-extends it).
inline std::uint32_t immediate(const AbstractOperation* node, unsigned i) { return node->immediates[i]; }
// A 32-bit value sign-extended to 64 bits, as loadImmediate64 takes it.
inline std::uint64_t signExtended(std::uint32_t value) {
  return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(value)));
}
// Whether the node is an unsigned one (value kind non-zero).
inline bool isUnsigned(const AbstractOperation* node) { return node->dataKind != 0; }

// The ranges of an immediate: signed 16-bit, unsigned 16-bit; the halves of the split form
// (ha adjusted so that addis of ha then addi of lo gives the value).
inline bool fitsSigned16(std::int64_t value) { return value >= -32768 && value <= 32767; }
inline bool fitsUnsigned16(std::uint32_t value) { return value < 65536; }
inline std::uint32_t low16(std::uint32_t value) { return value & 0xFFFF; }
inline std::uint32_t high16(std::uint32_t value) { return value >> 16; }
inline std::uint32_t highAdjusted16(std::uint32_t value) { return ((value >> 16) + ((value >> 15) & 1)) & 0xFFFF; }
inline std::int32_t signedLow16(std::uint32_t value) { return static_cast<std::int16_t>(value & 0xFFFF); }

// The register forms whose one word serves the 32-bit and the 64-bit nodes alike: the
// carries and the high bits land in the upper half, which the 32-bit nodes leave undefined.
inline void plantAdd(AbstractOperation* node) { emit(ppcAdd(rD(node), rA(node), rB(node))); }
inline void plantSubtract(AbstractOperation* node) { emit(ppcSubf(rD(node), rB(node), rA(node))); }
inline void plantNegate(AbstractOperation* node) { emit(ppcNeg(rD(node), rA(node))); }

// d = a + value in the shortest form: addi alone, addi of the low half then addis of the
// adjusted high half, or addis alone when the low half is 0 (with keepLowWord only when d is
// a; otherwise an addi of 0 comes first).
inline void plantAddImmediate(std::uint32_t d, std::uint32_t a, std::uint32_t value, bool keepLowWord) {
  if (fitsSigned16(static_cast<std::int32_t>(value))) {
    emit(ppcAddi(d, a, static_cast<std::int32_t>(value)));
    return;
  }
  const std::int32_t ha = static_cast<std::int32_t>(highAdjusted16(value));
  if (low16(value) != 0 || (keepLowWord && d != a)) {
    emit(ppcAddi(d, a, signedLow16(value)));
    emit(ppcAddis(d, d, ha));
    return;
  }
  emit(ppcAddis(d, a, ha));
}

// The first words of an insert under a mask (rD = A with bits of B): rD takes A, a B in rD
// having been copied to r0 first; returns the register the insert reads B from.
inline std::uint32_t prepareInsert(const AbstractOperation* node) {
  std::uint32_t source = rB(node);
  if (rD(node) == rB(node)) {
    emit(ppcMr(R0, rB(node)));
    source = R0;
  }
  if (rD(node) != rA(node)) emit(ppcMr(rD(node), rA(node)));
  return source;
}

// rD = A op imm with the immediate form when imm (signed) fits 16 bits, else imm loaded into
// r0 and the register form.
inline void plantWithSignedImmediate(const AbstractOperation* node,
                                     std::uint32_t (*immediateForm)(std::uint32_t, std::uint32_t, std::int32_t),
                                     std::uint32_t (*registerForm)(std::uint32_t, std::uint32_t, std::uint32_t)) {
  const std::int32_t value = signedImmediate(node, 0);
  if (fitsSigned16(value)) {
    emit(immediateForm(rD(node), rA(node), value));
    return;
  }
  theBackEnd->loadImmediate64(R0, signExtended(immediate(node, 0)));
  emit(registerForm(rD(node), rA(node), R0));
}

// The condition-register bits of cr0 and the branch options a generator branches on.
constexpr std::uint32_t BI_LT = 0, BI_GT = 1, BI_EQ = 2, BI_SO = 3;
constexpr std::uint32_t BO_IF_SET = 12, BO_IF_CLEAR = 4;

// A conditional branch to label, its displacement filled in when the block is linked.
inline void plantConditionalBranch(std::uint32_t bo, std::uint32_t bi, std::uint16_t label) {
  theBackEnd->addConditionalBranchRelocation(theBackEnd->getCurrentPosition(), label);
  emit(ppcBc(bo, bi, 0));
}
// A branch over the words that follow, up to bindForwardBranch of the label it returns.
inline std::uint16_t plantForwardBranch(std::uint32_t bo, std::uint32_t bi) {
  const std::uint16_t label = theBackEnd->newLabel();
  plantConditionalBranch(bo, bi, label);
  return label;
}
inline void bindForwardBranch(std::uint16_t label) { theBackEnd->bindLabel(label); }

// The test of a divisor for zero that the divide nodes make first while the
// zero-divisor-check flag is set: a zero divisor raises the x86 divide error (SIGFPE,
// FPE_INTDIV) through a full-state save; doubleword tests all 64 bits.
void plantZeroDivisorCheck(const AbstractOperation* node, std::uint32_t divisor, bool doubleword);

}  // namespace gen
