#include "interpreter/Tppc/PPCTargetInterpreter.h"
#include "interpreter/Tppc/PPCTargetInterpreterBits.h"
#include "interpreter/Tppc/PPCTargetInterpreterConditionRegister.h"
#include "utilities/Tlinux/HostInstructionStubs.h"
#include "utilities/Tppc/PowerPCInstructionFields.h"

// The rotates with mask and the shifts. The word rotates write the whole register as the
// processor does in 64-bit mode: the rotated word stands in both halves of the rotated value,
// and the mask is the word mask moved into the low half, so that a wrapping mask takes the
// upper half from the rotated copy. A record form sets CR field 0 from the 64-bit result, as
// the processor does in 64-bit mode. The algebraic shifts run on the processor, which gives
// their carry (CA, and CA32 with it).

namespace {

void writeRa(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, std::uint64_t result) {
  interpreter->gpr(raOf(word)) = result;
  if (rcOf(word)) setCr0FromResult(interpreter, result);
}

// The low word of `value` rotated left by n, in both halves.
constexpr std::uint64_t rotatedWordPair(std::uint64_t value, unsigned n) {
  const std::uint64_t word = rotl32(value, n);
  return word << 32 | word;
}

// The word rotates' mask: bits mb to me of the low word, wrapping through the upper word.
constexpr std::uint64_t wordMask(unsigned mb, unsigned me) { return mask64((mb & 31) + 32, (me & 31) + 32); }

// RA := rotated AND mask, or with `insert` the masked rotated bits into RA.
void rotateUnderMask(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, std::uint64_t rotated,
                     std::uint64_t mask, bool insert) {
  const std::uint64_t kept = insert ? interpreter->gpr(raOf(word)) & ~mask : 0;
  writeRa(interpreter, word, (rotated & mask) | kept);
}

typedef HostArithmeticResult (*HostShift)(std::uint64_t, std::uint64_t, std::uint64_t);

// RA := RS shifted right algebraically by `count` on the processor, XER from the image; the
// image takes the processor's carry.
void shiftAlgebraic(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, std::uint64_t count,
                    HostShift shift) {
  const HostArithmeticResult done = shift(interpreter->gpr(rsOf(word)), count, interpreter->xerSlot());
  interpreter->xerSlot() = done.xer;
  writeRa(interpreter, word, done.value);
}

}  // namespace

void PPCTargetInterpreter::decodeRlwinm(PPCTargetInterpreterInstruction word) {
  rotateUnderMask(this, word, rotatedWordPair(gpr(rsOf(word)), shOf(word)), wordMask(mbOf(word), meOf(word)), false);
}

void PPCTargetInterpreter::decodeRlwnm(PPCTargetInterpreterInstruction word) {
  rotateUnderMask(this, word, rotatedWordPair(gpr(rsOf(word)), gpr(rbOf(word)) & 31), wordMask(mbOf(word), meOf(word)),
                  false);
}

void PPCTargetInterpreter::decodeRlwimi(PPCTargetInterpreterInstruction word) {
  rotateUnderMask(this, word, rotatedWordPair(gpr(rsOf(word)), shOf(word)), wordMask(mbOf(word), meOf(word)), true);
}

void PPCTargetInterpreter::decodeRldicl(PPCTargetInterpreterInstruction word) {
  rotateUnderMask(this, word, rotl64(gpr(rsOf(word)), sh6Of(word)), mask64(mb6Of(word), 63), false);
}

void PPCTargetInterpreter::decodeRldicr(PPCTargetInterpreterInstruction word) {
  rotateUnderMask(this, word, rotl64(gpr(rsOf(word)), sh6Of(word)), mask64(0, mb6Of(word)), false);
}

void PPCTargetInterpreter::decodeRldic(PPCTargetInterpreterInstruction word) {
  rotateUnderMask(this, word, rotl64(gpr(rsOf(word)), sh6Of(word)), mask64(mb6Of(word), 63 - sh6Of(word)), false);
}

void PPCTargetInterpreter::decodeRldimi(PPCTargetInterpreterInstruction word) {
  rotateUnderMask(this, word, rotl64(gpr(rsOf(word)), sh6Of(word)), mask64(mb6Of(word), 63 - sh6Of(word)), true);
}

void PPCTargetInterpreter::decodeRldcl(PPCTargetInterpreterInstruction word) {
  rotateUnderMask(this, word, rotl64(gpr(rsOf(word)), gpr(rbOf(word)) & 63), mask64(mb6Of(word), 63), false);
}

void PPCTargetInterpreter::decodeRldcr(PPCTargetInterpreterInstruction word) {
  rotateUnderMask(this, word, rotl64(gpr(rsOf(word)), gpr(rbOf(word)) & 63), mask64(0, mb6Of(word)), false);
}

// The logical shifts: a word count of 32 to 63, a doubleword count of 64 to 127, gives 0;
// the word shifts' result is zero-extended.
void PPCTargetInterpreter::decodeSlw(PPCTargetInterpreterInstruction word) {
  const unsigned count = gpr(rbOf(word)) & 63;
  writeRa(this, word, count > 31 ? 0 : static_cast<std::uint32_t>(static_cast<std::uint32_t>(gpr(rsOf(word))) << count));
}

void PPCTargetInterpreter::decodeSrw(PPCTargetInterpreterInstruction word) {
  const unsigned count = gpr(rbOf(word)) & 63;
  writeRa(this, word, count > 31 ? 0 : static_cast<std::uint32_t>(gpr(rsOf(word))) >> count);
}

void PPCTargetInterpreter::decodeSld(PPCTargetInterpreterInstruction word) {
  const unsigned count = gpr(rbOf(word)) & 127;
  writeRa(this, word, count > 63 ? 0 : gpr(rsOf(word)) << count);
}

void PPCTargetInterpreter::decodeSrd(PPCTargetInterpreterInstruction word) {
  const unsigned count = gpr(rbOf(word)) & 127;
  writeRa(this, word, count > 63 ? 0 : gpr(rsOf(word)) >> count);
}

// srawi runs as sraw and sradi as srad, their count in a register.
void PPCTargetInterpreter::decodeSraw(PPCTargetInterpreterInstruction word) {
  shiftAlgebraic(this, word, gpr(rbOf(word)), &hostSraw);
}

void PPCTargetInterpreter::decodeSrawi(PPCTargetInterpreterInstruction word) {
  shiftAlgebraic(this, word, shOf(word), &hostSraw);
}

void PPCTargetInterpreter::decodeSrad(PPCTargetInterpreterInstruction word) {
  shiftAlgebraic(this, word, gpr(rbOf(word)), &hostSrad);
}

void PPCTargetInterpreter::decodeSradi(PPCTargetInterpreterInstruction word) {
  shiftAlgebraic(this, word, sh6Of(word), &hostSrad);
}
