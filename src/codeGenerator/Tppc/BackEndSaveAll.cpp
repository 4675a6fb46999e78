// The full-state save calls: every register in the layout of a signal context's machine
// context, a siginfo and a call of the receiver that raises the signal.
#include <initializer_list>

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/GenerationLinks.h"
#include "irManager/common/GenerationContext.h"
#include "utilities/Tlinux/TargetPlatform.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

// Where a frame keeps its parts, from the r1 its stdu sets.
struct SaveAllFrame {
  std::int32_t size;
  std::int32_t siginfo;       // si_signo, si_errno, si_code, then si_addr
  std::int32_t registerArea;  // the machine context's general-register array on
  std::int32_t vectorArea;    // 16-byte aligned, inside the vector reserve
};
constexpr SaveAllFrame AT_FAULT_POINT = {1456, 0x70, 0xF0, 0x380};
constexpr SaveAllFrame WITH_STATE = {1472, 0x7C, 0xFC, 0x390};
// The stored-state frame's EIP and compatibility tag.
constexpr std::int32_t STATE_EIP = 0x70, STATE_TAG = 0x74;

// Doubleword slots of the register area: the general registers, then NIP, CTR, LR, XER
// and CR among the special ones; the floating-point registers and FPSCR; the vector-area
// pointer.
constexpr std::int32_t NIP_SLOT = 32, CTR_SLOT = 35, LR_SLOT = 36, XER_SLOT = 37, CR_SLOT = 38;
constexpr std::int32_t FPR_SLOT = 48, FPSCR_SLOT = FPR_SLOT + 32, VECTOR_POINTER_SLOT = FPSCR_SLOT + 1;
constexpr std::uint32_t VRSAVE = 256;
constexpr std::int32_t VECTOR_BYTES = 16;
constexpr TRegID R31 = 31, R5 = 5, R6 = 6;
constexpr std::uint32_t F0 = 0, V0 = 0;

std::int32_t slot(const SaveAllFrame& frame, std::int32_t n) { return frame.registerArea + 8 * n; }

// Everything from the general registers to the siginfo head, r1 the frame.
void saveRegistersAndSiginfo(BackEnd* backEnd, const SaveAllFrame& frame, std::uint32_t signo,
                             std::uint32_t errorNumber, std::uint32_t code) {
  for (std::uint32_t n = 0; n < 32; ++n) backEnd->emit(ppcStd(n, slot(frame, static_cast<std::int32_t>(n)), R1));
  backEnd->emit(ppcMflr(R0));
  backEnd->emit(ppcStd(R0, slot(frame, LR_SLOT), R1));
  backEnd->emit(ppcMfctr(R0));
  backEnd->emit(ppcStd(R0, slot(frame, CTR_SLOT), R1));
  backEnd->emit(ppcMfxer(R0));
  backEnd->emit(ppcStd(R0, slot(frame, XER_SLOT), R1));
  backEnd->emit(ppcMfcr(R0));
  backEnd->emit(ppcStd(R0, slot(frame, CR_SLOT), R1));
  for (std::uint32_t n = 0; n < 32; ++n) {
    backEnd->emit(ppcStfd(n, slot(frame, FPR_SLOT + static_cast<std::int32_t>(n)), R1));
  }
  backEnd->emit(ppcMffs(F0));
  backEnd->emit(ppcStfd(F0, slot(frame, FPSCR_SLOT), R1));
  backEnd->emit(ppcAddi(R31, R1, frame.vectorArea));
  backEnd->emit(ppcStd(R31, slot(frame, VECTOR_POINTER_SLOT), R1));
  if (BE_TARSEL_VMX) {
    for (std::uint32_t n = 0; n < 32; ++n) {
      backEnd->emitVector(ppcStvx(n, 0, R31));
      backEnd->emit(ppcAddi(R31, R31, VECTOR_BYTES));
    }
    backEnd->emitVector(ppcMfvscr(V0));
    backEnd->emitVector(ppcStvx(V0, 0, R31));
    backEnd->emit(ppcAddi(R31, R31, VECTOR_BYTES));
    backEnd->emit(ppcMfspr(R0, VRSAVE));
    backEnd->emit(ppcStd(R0, 0, R31));
  }
  const std::uint32_t head[3] = {signo, errorNumber, code};
  for (std::int32_t i = 0; i < 3; ++i) {
    backEnd->emit(ppcLi(R0, static_cast<std::int32_t>(head[i])));
    backEnd->emit(ppcStw(R0, frame.siginfo + 4 * i, R1));
  }
}

// The receiver's call; it never returns into the block, and a trap stands guard after it.
void callReceiver(BackEnd* backEnd, TargetAddress receiver) {
  backEnd->call(receiver, true, backEnd->parameters, noRegisters(), false, R3);
  backEnd->emit(ppcTrap());
}

}  // namespace

void BackEnd::plantSaveAllAndCall(GenerationObserver* observer, std::uint32_t signo, std::uint32_t errorNumber,
                                  std::uint32_t code) {
  const SaveAllFrame& frame = AT_FAULT_POINT;
  emit(ppcStdu(R1, -frame.size, R1));
  saveRegistersAndSiginfo(this, frame, signo, errorNumber, code);
  // bl to the next word leaves its address in LR: the fault point, recorded for the receiver.
  emit(ppcBl(4));
  observer->recordFaultPoint(getCurrentPosition(), signo, errorNumber, code);
  emit(ppcMflr(R0));
  emit(ppcStd(R0, slot(frame, NIP_SLOT), R1));
  emit(ppcAddi(R3, R1, frame.siginfo));
  emit(ppcAddi(R4, R1, frame.registerArea));
  parameters.addRegisterParameter(R3);
  parameters.addRegisterParameter(R4);
  callReceiver(this, GenerationLinks::raiseSignalAtFaultPoint);
}

void BackEnd::plantSaveAllAndCallWithValue(std::uint64_t tag, std::uint32_t eip, std::uint32_t signo,
                                           std::uint32_t errorNumber, std::uint32_t code) {
  const SaveAllFrame& frame = WITH_STATE;
  emit(ppcStdu(R1, -frame.size, R1));
  loadImmediate64(R0, eip);
  emit(ppcStw(R0, STATE_EIP, R1));
  loadImmediate64(R0, tag);
  emit(ppcStd(R0, STATE_TAG, R1));
  saveRegistersAndSiginfo(this, frame, signo, errorNumber, code);
  emit(ppcAddi(R3, R1, STATE_EIP));
  emit(ppcAddi(R4, R1, STATE_TAG));
  emit(ppcAddi(R5, R1, frame.siginfo));
  emit(ppcAddi(R6, R1, frame.registerArea));
  for (TRegID r : {R3, R4, R5, R6}) parameters.addRegisterParameter(r);
  callReceiver(this, GenerationLinks::raiseSignalWithState);
}
