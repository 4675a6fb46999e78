#include "interpreter/Tppc/PPCTargetInterpreter.h"
#include "interpreter/Tppc/PPCTargetInterpreterConditionRegister.h"
#include "utilities/Tlinux/HostInstructionStubs.h"
#include "utilities/Tppc/PowerPCInstructionFields.h"

// The instructions that stand with the core: the barriers, and the doubleword multiply and
// divides, which the processor carries out in their record form with overflow enabled.

void PPCTargetInterpreter::decodeIsync(PPCTargetInterpreterInstruction) { hostIsync(); }

void PPCTargetInterpreter::decodeSync(PPCTargetInterpreterInstruction) { hostSync(); }

namespace {

typedef HostArithmeticResult (*HostOperation)(std::uint64_t, std::uint64_t, std::uint64_t);

// RT from RA and RB by the processor, XER taken from the image; with OE the image takes the
// processor's XER, with Rc CR field 0 compares the result with 0 and copies XER's SO.
void multiplyOrDivide(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, HostOperation operation) {
  const HostArithmeticResult done =
      operation(interpreter->gpr(raOf(word)), interpreter->gpr(rbOf(word)), interpreter->xerSlot());
  interpreter->gpr(rtOf(word)) = done.value;
  if (oeOf(word)) interpreter->xerSlot() = done.xer;
  if (rcOf(word)) setCr0FromResult(interpreter, done.value);
}

}  // namespace

void PPCTargetInterpreter::decodeMulld(PPCTargetInterpreterInstruction word) { multiplyOrDivide(this, word, &hostMulldoDot); }
void PPCTargetInterpreter::decodeMulldo(PPCTargetInterpreterInstruction word) { multiplyOrDivide(this, word, &hostMulldoDot); }
void PPCTargetInterpreter::decodeDivdu(PPCTargetInterpreterInstruction word) { multiplyOrDivide(this, word, &hostDivduoDot); }
void PPCTargetInterpreter::decodeDivduo(PPCTargetInterpreterInstruction word) { multiplyOrDivide(this, word, &hostDivduoDot); }
void PPCTargetInterpreter::decodeDivd(PPCTargetInterpreterInstruction word) { multiplyOrDivide(this, word, &hostDivdoDot); }
void PPCTargetInterpreter::decodeDivdo(PPCTargetInterpreterInstruction word) { multiplyOrDivide(this, word, &hostDivdoDot); }
