/*
 * Copies x87 and SSE state between the thread's context and subject memory, and stores the
 * selected bytes of an XMM register. The routines take no arguments beyond the context: addresses
 * and register numbers wait in its temporary registers, which must be filled before the call. Save
 * and restore both read the thread's compatibility tag first, because it decides in which form the
 * x87 registers are held. Both then walk the stack from TOP, turning each register to or from an
 * 80-bit image, and touch the XMM part only while SSE is enabled.
 */
#include "irConstructor/Sx86/simd/X86SseSubstitutes.h"

#include "irConstructor/Sx86/SubstituteMemory.h"
#include "irConstructor/Sx86/ThreadRegisterAccess.h"
#include "irConstructor/Sx86/x87/X87SubstituteModels.h"
#include "softFloat/SoftFloatConversions.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace {

typedef X86CompatibilityTag Tag;

// The FXSAVE area: offsets of its fields.
constexpr std::uint64_t FCW = 0, FSW = 2, FTW = 4, FOP = 6, FIP = 8, FCS = 12, FDP = 16, FDS = 20, MXCSR = 24,
                        MXCSR_MASK_AT = 28, ST0 = 32, XMM0 = 160, SLOT = 16;
// Bit 6, denormals-are-zero, is the one clear bit in the low half, which tells the program that it
// may not set that bit in MXCSR.
constexpr std::uint32_t MXCSR_MASK = 0xFFBF;
constexpr std::uint32_t STACK_FAULT_BIT = 0x40;
// TOP takes bits 11 to 13, between C2 and C3, which is why C3 does not follow the other condition
// codes.
constexpr std::uint32_t C0_SHIFT = 8, C1_SHIFT = 9, C2_SHIFT = 10, TOP_SHIFT = 11, C3_SHIFT = 14;
// The exact-integer shadow of slot p, the double slot and the 80-bit slot.
constexpr std::uint32_t SHADOW_STRIDE = 2, DOUBLE_STRIDE = 2, EXTENDED_STRIDE = 4;
constexpr std::uint32_t EXPONENT_OFFSET = 2;
constexpr std::uint32_t MASK_TOP_BIT = 0x80;
constexpr std::uint32_t EMPTY_TAG = 3;

// Physical x87 register p from an 80-bit image, in the model the tag names.
void setX87Register(ThreadContext* context, std::uint64_t tag, std::uint32_t p, floatx80 image) {
  // The same tag bit is tested in x87Register, so a register written here is read back from the
  // same form.
  if ((tag & Tag::F80) != 0)
    x87substitute::Extended::write(context, p, x87substitute::Extended::ofImage(image));
  else
    x87substitute::Double::write(context, p, x87substitute::Double::ofImage(image));
}

std::uint32_t word(ThreadContext* context, RegisterID id) {
  return static_cast<std::uint32_t>(readThreadRegister(context, id, THREAD_REGISTER_WHOLE));
}

// Physical x87 register p as an 80-bit value, from the model the tag names.
floatx80 x87Register(ThreadContext* context, std::uint64_t tag, std::uint32_t p) {
  const std::uint32_t* registers = context->registers;
  if ((tag & Tag::F80) != 0) {
    // Each register spans four ids: for p = 3 the significand is at REG_FP0_80BIT + 12, and the
    // sign and exponent are the top 16 bits of the 64-bit value two ids further on.
    const std::uint32_t id = REG_FP0_80BIT + EXTENDED_STRIDE * p;
    return floatx80{readRegister64(registers, id),
                    static_cast<std::uint16_t>(readRegister64(registers, id + EXPONENT_OFFSET) >> 48)};
  }
  // The shadow must be tried before the double slot: a double has 53 significant bits and would
  // lose an integer such as 2^53 + 1, while the 64-bit significand of a floatx80 holds any int64
  // exactly.
  if ((tag >> (Tag::EXACT_INTEGER_SHIFT + p) & 1) != 0)
    return int64_to_floatx80(static_cast<std::int64_t>(readRegister64(registers, REG_FP_INT_0_L + SHADOW_STRIDE * p)));
  // The rounding of the control word; a double always fits, so nothing rounds.
  SoftFloatStatus status{0, 0, word(context, REG_FPCW) >> 10 & 3, 3};
  return float64_to_floatx80(readRegister64(registers, REG_FP0 + DOUBLE_STRIDE * p), &status);
}

}  // namespace

void subst_Fxsave(ThreadContext* context) {
  const std::uint64_t area = word(context, REG_TEMP1);
  const std::uint32_t top = word(context, REG_TEMP2) & 7;
  std::uint64_t tag = 0;
  readThreadCompatibilityTagWord(&tag, context);
  // With TOP = 5, C3 = 1 and the rest clear, this gives 0x2800 | 0x4000 = 0x6800.
  const std::uint32_t status = word(context, REG_FPC0) << C0_SHIFT | word(context, REG_FPC1) << C1_SHIFT |
                               word(context, REG_FPC2) << C2_SHIFT | top << TOP_SHIFT |
                               word(context, REG_FPC3) << C3_SHIFT |
                               ((tag & Tag::X87_STACK_FAULT) != 0 ? STACK_FAULT_BIT : 0);
  substituteWriteMemory16(word(context, REG_FPCW) & 0xFFFF, area + FCW);
  substituteWriteMemory16(status, area + FSW);
  substituteWriteMemory16(word(context, REG_FPTAG) & 0xFF, area + FTW);
  // The last opcode and the instruction and data pointers are reported as zero, not as values from
  // the thread.
  substituteWriteMemory16(0, area + FOP);
  substituteWriteMemory32(0, area + FIP);
  substituteWriteMemory32(0, area + FCS);
  substituteWriteMemory32(0, area + FDP);
  substituteWriteMemory32(0, area + FDS);
  // With SSE off, the MXCSR fields and the XMM slots of the area keep whatever memory held.
  if (SSE_ENABLED) {
    substituteWriteMemory32(readRegisterWord(context->xmmArea, REG_MXCSR), area + MXCSR);
    substituteWriteMemory32(MXCSR_MASK, area + MXCSR_MASK_AT);
  }
  for (std::uint32_t i = 0; i < 8; ++i) {
    // Slots follow stack order while registers are physical: with top = 6, slot 3 holds register
    // (6 + 3) & 7 = 1.
    const floatx80 value = x87Register(context, tag, (top + i) & 7);
    const std::uint64_t at = area + ST0 + SLOT * i;
    substituteWriteFloatx80(context, &value, at);
    // The value fills 10 bytes of its 16-byte slot; these two writes zero the other 2 + 4.
    substituteWriteMemory16(0, at + 10);
    substituteWriteMemory32(0, at + 12);
  }
  if (!SSE_ENABLED) return;
  for (unsigned n = 0; n < 8; ++n) {
    std::uint64_t halves[2];
    readXmmRegister(context->xmmArea, n, &halves[1], &halves[0]);
    substituteWriteMemory128(context, halves, area + XMM0 + SLOT * n);
  }
}

void subst_Fxrstor(ThreadContext* context) {
  const std::uint64_t area = word(context, REG_TEMP1);
  // TOP must already hold the restored value, or the images would land in the wrong physical
  // registers.
  const std::uint32_t top = word(context, REG_FP_STACK_TOP) & 7;
  std::uint64_t tag = 0;
  readThreadCompatibilityTagWord(&tag, context);
  const std::uint32_t abridged = static_cast<std::uint32_t>(substituteReadMemory16(context, area + FTW)) & 0xFF;
  std::uint32_t tagWord = 0;
  // Widens one valid bit per physical register to two tag bits. An abridged 0x81 marks registers 0
  // and 7 valid, so registers 1 to 6 get 3 each and tagWord is 0x3FFC. The index is physical here,
  // not relative to TOP as in the next loop.
  for (std::uint32_t p = 0; p < 8; ++p)
    if ((abridged >> p & 1) == 0) tagWord |= EMPTY_TAG << (2 * p);
  writeThreadRegister(context, REG_FPTAG, tagWord);
  // All eight images are loaded, including those of registers the abridged tag marks empty.
  for (std::uint32_t i = 0; i < 8; ++i) {
    floatx80 image;
    substituteReadFloatx80(context, &image, area + ST0 + SLOT * i);
    setX87Register(context, tag, (top + i) & 7, image);
  }
  if (!SSE_ENABLED) return;
  for (unsigned n = 0; n < 8; ++n) {
    std::uint64_t halves[2];
    substituteReadMemory128(halves, context, area + XMM0 + SLOT * n);
    writeXmmRegister(context->xmmArea, n, halves[1], halves[0]);
  }
}

// Both registers are read in full before the first store, so the mask and data cannot change
// during the loop.
void subst_Maskmovdqu(ThreadContext* context) {
  std::uint64_t data[2], mask[2];
  readXmmRegister(context->xmmArea, word(context, REG_TEMP2) & 7, &data[0], &data[1]);
  readXmmRegister(context->xmmArea, word(context, REG_TEMP3) & 7, &mask[0], &mask[1]);
  const std::uint32_t address = word(context, REG_TEMP4);
  for (std::uint32_t i = 0; i < 16; ++i) {
    const std::uint32_t shift = 8 * (i % 8);
    if ((mask[i / 8] >> shift & MASK_TOP_BIT) == 0) continue;
    // The address wraps at 32 bits: from 0xFFFFFFF8, byte 8 goes to address 0.
    substituteWriteMemory8(context, data[i / 8] >> shift & 0xFF, static_cast<std::uint32_t>(address + i));
  }
}
