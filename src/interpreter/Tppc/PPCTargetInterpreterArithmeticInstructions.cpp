#include "interpreter/Tppc/PPCTargetInterpreter.h"
#include "interpreter/Tppc/PPCTargetInterpreterConditionRegister.h"
#include "utilities/Tlinux/HostInstructionStubs.h"
#include "utilities/Tppc/PowerPCInstructionFields.h"

// The adds and subtracts with their carrying and extended forms, neg, the high multiplies,
// the word divides and addic., each run on the processor over the image's operands with the
// image's XER loaded, so that the carry, the overflow (OV32 and CA32 with them on a
// processor that has them) and the undefined parts of a result are the processor's. The
// processor runs the overflow form; when the word has no OE the image keeps its own SO, OV
// and OV32. A record form sets CR field 0 from the 64-bit result and the SO just written,
// as the processor does in 64-bit mode.

namespace {

// The XER bits an overflow form writes: SO, OV and OV32.
constexpr std::uint64_t XER_OVERFLOW_BITS = PPCTargetInterpreter::XER_SO | PPCTargetInterpreter::XER_OV | 0x80000u;

void writeResult(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word,
                 const HostArithmeticResult& done) {
  interpreter->gpr(rtOf(word)) = done.value;
  std::uint64_t& xer = interpreter->xerSlot();
  xer = oeOf(word) ? done.xer : (done.xer & ~XER_OVERFLOW_BITS) | (xer & XER_OVERFLOW_BITS);
  if (rcOf(word)) setCr0FromResult(interpreter, done.value);
}

typedef HostArithmeticResult (*TwoOperands)(std::uint64_t, std::uint64_t, std::uint64_t);
typedef HostArithmeticResult (*OneOperand)(std::uint64_t, std::uint64_t);

void binary(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, TwoOperands operation) {
  writeResult(interpreter, word,
              operation(interpreter->gpr(raOf(word)), interpreter->gpr(rbOf(word)), interpreter->xerSlot()));
}

void unary(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, OneOperand operation) {
  writeResult(interpreter, word, operation(interpreter->gpr(raOf(word)), interpreter->xerSlot()));
}

}  // namespace

void PPCTargetInterpreter::decodeAdd(PPCTargetInterpreterInstruction word) { binary(this, word, &hostAddo); }
void PPCTargetInterpreter::decodeSubf(PPCTargetInterpreterInstruction word) { binary(this, word, &hostSubfo); }
void PPCTargetInterpreter::decodeAddc(PPCTargetInterpreterInstruction word) { binary(this, word, &hostAddco); }
void PPCTargetInterpreter::decodeSubfc(PPCTargetInterpreterInstruction word) { binary(this, word, &hostSubfco); }
void PPCTargetInterpreter::decodeAdde(PPCTargetInterpreterInstruction word) { binary(this, word, &hostAddeo); }
void PPCTargetInterpreter::decodeSubfe(PPCTargetInterpreterInstruction word) { binary(this, word, &hostSubfeo); }
void PPCTargetInterpreter::decodeDivw(PPCTargetInterpreterInstruction word) { binary(this, word, &hostDivwo); }
void PPCTargetInterpreter::decodeDivwu(PPCTargetInterpreterInstruction word) { binary(this, word, &hostDivwuo); }
void PPCTargetInterpreter::decodeMulhw(PPCTargetInterpreterInstruction word) { binary(this, word, &hostMulhw); }
void PPCTargetInterpreter::decodeMulhd(PPCTargetInterpreterInstruction word) { binary(this, word, &hostMulhd); }
void PPCTargetInterpreter::decodeMulhdu(PPCTargetInterpreterInstruction word) { binary(this, word, &hostMulhdu); }
void PPCTargetInterpreter::decodeNeg(PPCTargetInterpreterInstruction word) { unary(this, word, &hostNego); }
void PPCTargetInterpreter::decodeAddme(PPCTargetInterpreterInstruction word) { unary(this, word, &hostAddmeo); }
void PPCTargetInterpreter::decodeSubfme(PPCTargetInterpreterInstruction word) { unary(this, word, &hostSubfmeo); }
void PPCTargetInterpreter::decodeAddze(PPCTargetInterpreterInstruction word) { unary(this, word, &hostAddzeo); }
void PPCTargetInterpreter::decodeSubfze(PPCTargetInterpreterInstruction word) { unary(this, word, &hostSubfzeo); }

// addic.: addic with CR field 0 always set.
void PPCTargetInterpreter::decodeAddicDot(PPCTargetInterpreterInstruction word) {
  const HostArithmeticResult done = hostAddc(gpr(raOf(word)), static_cast<std::uint64_t>(siOf(word)), xerSlot());
  gpr(rtOf(word)) = done.value;
  xerSlot() = done.xer;
  setCr0FromResult(this, done.value);
}
