#include <linux/prctl.h>

#include "interpreter/Tppc/PPCTargetInterpreter.h"
#include "interpreter/Tppc/PPCTargetInterpreterConditionRegister.h"
#include "utilities/Tlinux/HostInstructionStubs.h"
#include "utilities/common/UtilitiesLinks.h"

// The system call of the interpreted code. The two calls that switch the byte order are
// carried out on the image (made here they would switch the interpreter's own thread);
// every other call is made from this thread with the image's number and arguments.

namespace {

constexpr std::uint64_t PRCTL_CALL = 171;
constexpr std::uint64_t FAST_ENDIAN_SWITCH_CALL = 0x1ebe;

void setByteOrder(PPCTargetInterpreter* interpreter, bool little) {
  interpreter->littleEndian = little;
  std::uint64_t& msr = interpreter->signalContext->uc_mcontext.gp_regs[PPCTargetInterpreter::MSR_SLOT];
  msr = little ? msr | PPCTargetInterpreter::MSR_LE : msr & ~PPCTargetInterpreter::MSR_LE;
}

}  // namespace

void PPCTargetInterpreter::decodeSc(PPCTargetInterpreterInstruction) {
  const std::uint64_t number = gpr(0);
  if (number == PRCTL_CALL && gpr(3) == PR_SET_ENDIAN) {
    setByteOrder(this, gpr(4) == PR_ENDIAN_LITTLE);
    return;
  }
  if (number == FAST_ENDIAN_SWITCH_CALL) {
    setByteOrder(this, !littleEndian);
    return;
  }
  const std::uint64_t arguments[6] = {gpr(3), gpr(4), gpr(5), gpr(6), gpr(7), gpr(8)};
  const HostSystemCallResult done = UtilitiesLinks::targetSystemCall(number, arguments);
  gpr(3) = done.r3;
  setCr0FromProcessor(this, done.cr);
}
