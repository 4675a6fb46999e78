// Spill, fill and copy between host registers and the register file's slots, which lie
// from the thread context (r4) on, one word per slot number.
#include "codeGenerator/Tppc/BackEnd.h"
#include "errorManager/jx/common/Report.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

constexpr std::uint16_t WORD_BITS = 32;
constexpr std::uint16_t DOUBLEWORD_BITS = 64;

// The instructions one direction of a slot transfer uses, by register class.
struct SlotForms {
  std::uint32_t (*word)(std::uint32_t, std::int32_t, std::uint32_t);
  std::uint32_t (*doubleword)(std::uint32_t, std::int32_t, std::uint32_t);
  std::uint32_t (*floatingPoint)(std::uint32_t, std::int32_t, std::uint32_t);
  // Differs from the others in taking two registers: the vector loads and stores have no
  // displacement form.
  std::uint32_t (*vector)(std::uint32_t, std::uint32_t, std::uint32_t);
};

constexpr SlotForms FILL = {&ppcLwz, &ppcLd, &ppcLfd, &ppcLvx};
constexpr SlotForms SPILL = {&ppcStw, &ppcStd, &ppcStfd, &ppcStvx};

// Slot 3 lies at byte 12. A doubleword covers two slot numbers and a vector four; the signed
// 16-bit displacement field ends the reach at slot 8191.
std::int32_t slotDisplacement(std::uint32_t aRegister) { return static_cast<std::int32_t>(aRegister * 4); }

void transfer(BackEnd* backEnd, const SlotForms& forms, TRegID reg, std::uint32_t aRegister, std::uint16_t bits) {
  const std::int32_t displacement = slotDisplacement(aRegister);
  if (reg >= 0 && reg < FIRST_FPR) {
    // Any width above 32 moves a doubleword. Its instruction form needs the two low displacement
    // bits clear, as a multiple of 4 has them.
    backEnd->emit(bits <= WORD_BITS ? forms.word(field5(reg), displacement, R4)
                                    : forms.doubleword(field5(reg), displacement & ~3, R4));
  } else if (reg >= FIRST_FPR && reg < FIRST_VR) {
    backEnd->emit(forms.floatingPoint(field5(reg), displacement, R4));
  } else if (reg >= FIRST_VR && reg < FIRST_CR) {
    // The offset goes through r0, whose old value is lost. It has to be the second operand,
    // because r0 as the base would read as zero. The access ignores the low four address bits, so
    // the slot must be 16-byte aligned.
    backEnd->loadImmediate64(R0, static_cast<std::uint64_t>(displacement));
    backEnd->emitVector(forms.vector(field5(reg), R4, R0));
  } else {
    reportInternalError("unsupported register type.");
  }
}

}  // namespace

// Overwrites r0. Stricter about widths than the generic spill: 1 to 32 bits store a word and
// exactly 64 a doubleword, whose upper half is zero as the value has 32 bits; other widths are
// reported.
void BackEnd::K_spillConstant(std::uint32_t value, std::uint32_t aRegister, std::uint16_t sizeInBits) {
  loadImmediate64(R0, value);
  if (sizeInBits >= 1 && sizeInBits <= WORD_BITS) {
    emit(ppcStw(R0, slotDisplacement(aRegister), R4));
  } else if (sizeInBits == DOUBLEWORD_BITS) {
    emit(ppcStd(R0, slotDisplacement(aRegister), R4));
  } else {
    reportInternalError("Reached default case.");
  }
}

void BackEnd::K_spillGeneric(TRegID source, std::uint32_t aRegister, std::uint16_t sizeInBits) {
  transfer(this, SPILL, source, aRegister, sizeInBits);
}

void BackEnd::K_fillGeneric(TRegID destination, std::uint32_t aRegister, std::uint16_t sizeInBits) {
  transfer(this, FILL, destination, aRegister, sizeInBits);
}

// The destination alone picks the register class, so the source must belong to the same one;
// nothing here moves a value between classes.
void BackEnd::K_copyReg(TRegID destination, TRegID source) {
  if (destination >= 0 && destination < FIRST_FPR) {
    emit(ppcMr(field5(destination), field5(source)));
  } else if (destination >= FIRST_FPR && destination < FIRST_VR) {
    emit(ppcFmr(field5(destination), field5(source)));
  } else if (destination >= FIRST_VR && destination < FIRST_CR) {
    // ORing a vector register with itself serves as the move.
    emitVector(ppcVor(field5(destination), field5(source), field5(source)));
  } else {
    reportInternalError("Reached default case.");
  }
}
