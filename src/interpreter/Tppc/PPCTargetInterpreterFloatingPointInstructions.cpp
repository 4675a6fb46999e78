#include "interpreter/Tppc/PPCTargetInterpreter.h"
#include "interpreter/Tppc/PPCTargetInterpreterBits.h"
#include "interpreter/Tppc/PPCTargetInterpreterConditionRegister.h"
#include "utilities/Tlinux/HostInstructionStubs.h"
#include "utilities/Tppc/PowerPCInstructionFields.h"

// The scalar floating-point instructions. Between instructions the processor's FPSCR holds
// the image's (the cycle stores it back after each), so every computing instruction and
// compare runs on the processor over the image's register patterns and its results, flags
// and rounding are the processor's. A computing instruction runs in its recording form, and
// CR field 1 takes the processor's only when the word has Rc. The FPSCR moves build the new
// value and write all eight fields, so that the processor recomputes FEX and VX.

namespace {

typedef HostFloatResult (*HostFloat)(std::uint64_t, std::uint64_t, std::uint64_t);

// FRT := the processor's result over FRA, FRB and FRC (read before FRT is written).
void compute(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, HostFloat operation) {
  const HostFloatResult done = operation(interpreter->fprBits(fraOf(word)), interpreter->fprBits(frbOf(word)),
                                         interpreter->fprBits(frcOf(word)));
  interpreter->setFprBits(frtOf(word), done.value);
  if (rcOf(word)) setCrField(interpreter, 1, extractCr1(done.cr));
}

// The processor's FPSCR.
std::uint32_t currentFpscr() { return static_cast<std::uint32_t>(hostMffs()); }

// The processor's FPSCR := value, all eight fields; with Rc CR field 1 takes the recording
// write's.
void writeFpscr(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, std::uint32_t value) {
  if (rcOf(word)) {
    setCrField(interpreter, 1, extractCr1(hostMtfsfDot(value)));
  } else {
    hostMtfsf(value);
  }
}

// The exception bits of each FPSCR field, which mcrfs clears.
constexpr std::uint32_t EXCEPTION_BITS[8] = {0x90000000u, 0x0F000000u, 0x00F00000u, 0x00080000u, 0, 0x00000700u, 0, 0};

}  // namespace

#define PPC_FLOATING_POINT_COMPUTE(Name) \
  void PPCTargetInterpreter::decode##Name(PPCTargetInterpreterInstruction word) { compute(this, word, &host##Name##Dot); }
PPC_FLOATING_POINT_COMPUTE(Fmr)
PPC_FLOATING_POINT_COMPUTE(Fabs)
PPC_FLOATING_POINT_COMPUTE(Fnabs)
PPC_FLOATING_POINT_COMPUTE(Fneg)
PPC_FLOATING_POINT_COMPUTE(Frsp)
PPC_FLOATING_POINT_COMPUTE(Fctiw)
PPC_FLOATING_POINT_COMPUTE(Fctiwz)
PPC_FLOATING_POINT_COMPUTE(Fctid)
PPC_FLOATING_POINT_COMPUTE(Fctidz)
PPC_FLOATING_POINT_COMPUTE(Fcfid)
PPC_FLOATING_POINT_COMPUTE(Frin)
PPC_FLOATING_POINT_COMPUTE(Friz)
PPC_FLOATING_POINT_COMPUTE(Frip)
PPC_FLOATING_POINT_COMPUTE(Frim)
PPC_FLOATING_POINT_COMPUTE(Fsqrt)
PPC_FLOATING_POINT_COMPUTE(Fsqrts)
PPC_FLOATING_POINT_COMPUTE(Fre)
PPC_FLOATING_POINT_COMPUTE(Fres)
PPC_FLOATING_POINT_COMPUTE(Frsqrte)
PPC_FLOATING_POINT_COMPUTE(Frsqrtes)
PPC_FLOATING_POINT_COMPUTE(Fadd)
PPC_FLOATING_POINT_COMPUTE(Fadds)
PPC_FLOATING_POINT_COMPUTE(Fsub)
PPC_FLOATING_POINT_COMPUTE(Fsubs)
PPC_FLOATING_POINT_COMPUTE(Fdiv)
PPC_FLOATING_POINT_COMPUTE(Fdivs)
PPC_FLOATING_POINT_COMPUTE(Fmul)
PPC_FLOATING_POINT_COMPUTE(Fmuls)
PPC_FLOATING_POINT_COMPUTE(Fmadd)
PPC_FLOATING_POINT_COMPUTE(Fmadds)
PPC_FLOATING_POINT_COMPUTE(Fmsub)
PPC_FLOATING_POINT_COMPUTE(Fmsubs)
PPC_FLOATING_POINT_COMPUTE(Fnmadd)
PPC_FLOATING_POINT_COMPUTE(Fnmadds)
PPC_FLOATING_POINT_COMPUTE(Fnmsub)
PPC_FLOATING_POINT_COMPUTE(Fnmsubs)
PPC_FLOATING_POINT_COMPUTE(Fsel)
#undef PPC_FLOATING_POINT_COMPUTE

// The compares: field BF takes the processor's field (LT, GT, EQ or unordered).
void PPCTargetInterpreter::decodeFcmpu(PPCTargetInterpreterInstruction word) {
  setCrField(this, bfOf(word), hostFcmpu(fprBits(fraOf(word)), fprBits(frbOf(word))) >> 28);
}

void PPCTargetInterpreter::decodeFcmpo(PPCTargetInterpreterInstruction word) {
  setCrField(this, bfOf(word), hostFcmpo(fprBits(fraOf(word)), fprBits(frbOf(word))) >> 28);
}

// mffs: the processor's mffs; with Rc CR field 1 takes FX, FEX, VX and OX.
void PPCTargetInterpreter::decodeMffs(PPCTargetInterpreterInstruction word) {
  const std::uint64_t value = hostMffs();
  setFprBits(frtOf(word), value);
  if (rcOf(word)) setCrField(this, 1, static_cast<std::uint32_t>(value) >> 28);
}

// mtfsf: the fields FLM selects (its top bit field 0) from the low word of FRB.
void PPCTargetInterpreter::decodeMtfsf(PPCTargetInterpreterInstruction word) {
  std::uint32_t mask = 0;
  for (unsigned field = 0; field < 8; ++field) {
    if ((flmOf(word) & (0x80u >> field)) != 0) mask |= 0xF0000000u >> (4 * field);
  }
  const std::uint32_t source = static_cast<std::uint32_t>(fprBits(frbOf(word)));
  writeFpscr(this, word, (currentFpscr() & ~mask) | (source & mask));
}

void PPCTargetInterpreter::decodeMtfsfi(PPCTargetInterpreterInstruction word) {
  const unsigned shift = 28 - 4 * bfOf(word);
  writeFpscr(this, word, (currentFpscr() & ~(0xFu << shift)) | uOf(word) << shift);
}

void PPCTargetInterpreter::decodeMtfsb0(PPCTargetInterpreterInstruction word) {
  writeFpscr(this, word, currentFpscr() & ~(0x80000000u >> frtOf(word)));
}

void PPCTargetInterpreter::decodeMtfsb1(PPCTargetInterpreterInstruction word) {
  writeFpscr(this, word, currentFpscr() | 0x80000000u >> frtOf(word));
}

// mcrfs: field BF := FPSCR field BFA, whose exception bits are then cleared.
void PPCTargetInterpreter::decodeMcrfs(PPCTargetInterpreterInstruction word) {
  const std::uint32_t fpscr = currentFpscr();
  setCrField(this, bfOf(word), fpscr >> (28 - 4 * bfaOf(word)));
  const std::uint32_t cleared = EXCEPTION_BITS[bfaOf(word)];
  if (cleared != 0) hostMtfsf(fpscr & ~cleared);
}
