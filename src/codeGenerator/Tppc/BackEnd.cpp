#include "codeGenerator/Tppc/BackEnd.h"

#include "subjectMachineStateManager/Sx86/RegisterID.h"

BackEnd* theBackEnd = nullptr;

namespace {

constexpr int PINNED_GENERAL = 24;           // r24-r31
constexpr int PINNED_X87 = 32 + 24;          // f24-f31
constexpr int PINNED_XMM_HALVES = 32 + 16;   // f16-f23
constexpr int PINNED_VECTORS = 64 + 24;      // v24-v31
constexpr int PINNED_COUNT = 8;

bool inPinnedRun(int hostRegister, int first) { return hostRegister >= first && hostRegister < first + PINNED_COUNT; }

}  // namespace

int getSubjectRegisterForTargetRegister(int hostRegister) {
  if (inPinnedRun(hostRegister, PINNED_GENERAL)) return REG_EAX + (hostRegister - PINNED_GENERAL);
  if (inPinnedRun(hostRegister, PINNED_X87)) return REG_FP0 + 2 * (hostRegister - PINNED_X87);
  if (inPinnedRun(hostRegister, PINNED_XMM_HALVES)) return REG_XMM0_FP_L + 4 * (hostRegister - PINNED_XMM_HALVES);
  if (inPinnedRun(hostRegister, PINNED_VECTORS)) return REG_XMM0 + 4 * (hostRegister - PINNED_VECTORS);
  return -1;
}
