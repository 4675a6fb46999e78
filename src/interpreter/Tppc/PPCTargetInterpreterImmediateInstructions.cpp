#include "interpreter/Tppc/PPCTargetInterpreter.h"
#include "utilities/Tlinux/HostInstructionStubs.h"
#include "utilities/Tppc/PowerPCInstructionFields.h"

// The arithmetic and logic with an immediate operand. None sets a CR field; addic and subfic
// set the carry the way the processor does (CA, and CA32 on a processor that has it), so
// they run on it as addc and subfc with the immediate as their second register.

namespace {

std::uint64_t raOrZero(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word) {
  return raOf(word) == 0 ? 0 : interpreter->gpr(raOf(word));
}

}  // namespace

void PPCTargetInterpreter::decodeAddi(PPCTargetInterpreterInstruction word) {
  gpr(rtOf(word)) = raOrZero(this, word) + static_cast<std::uint64_t>(siOf(word));
}

void PPCTargetInterpreter::decodeAddis(PPCTargetInterpreterInstruction word) {
  gpr(rtOf(word)) = raOrZero(this, word) + (static_cast<std::uint64_t>(siOf(word)) << 16);
}

void PPCTargetInterpreter::decodeAddic(PPCTargetInterpreterInstruction word) {
  const HostArithmeticResult done = hostAddc(gpr(raOf(word)), static_cast<std::uint64_t>(siOf(word)), xerSlot());
  gpr(rtOf(word)) = done.value;
  xerSlot() = done.xer;
}

void PPCTargetInterpreter::decodeSubfic(PPCTargetInterpreterInstruction word) {
  const HostArithmeticResult done = hostSubfc(gpr(raOf(word)), static_cast<std::uint64_t>(siOf(word)), xerSlot());
  gpr(rtOf(word)) = done.value;
  xerSlot() = done.xer;
}

void PPCTargetInterpreter::decodeMulli(PPCTargetInterpreterInstruction word) {
  gpr(rtOf(word)) = gpr(raOf(word)) * static_cast<std::uint64_t>(siOf(word));
}

// The logical immediates: RA from RS (the RT field).
void PPCTargetInterpreter::decodeOri(PPCTargetInterpreterInstruction word) {
  gpr(raOf(word)) = gpr(rtOf(word)) | uiOf(word);
}

void PPCTargetInterpreter::decodeOris(PPCTargetInterpreterInstruction word) {
  gpr(raOf(word)) = gpr(rtOf(word)) | uiOf(word) << 16;
}

void PPCTargetInterpreter::decodeXori(PPCTargetInterpreterInstruction word) {
  gpr(raOf(word)) = gpr(rtOf(word)) ^ uiOf(word);
}

void PPCTargetInterpreter::decodeXoris(PPCTargetInterpreterInstruction word) {
  gpr(raOf(word)) = gpr(rtOf(word)) ^ uiOf(word) << 16;
}
