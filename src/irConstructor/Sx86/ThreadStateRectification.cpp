#include "irConstructor/Sx86/ThreadStateRectification.h"

#include "irConstructor/Sx86/flags/X86LazyFlags.h"
#include "subjectMachineStateManager/Sx86/RegisterAccess.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/common/RunModeWords.h"

namespace {

constexpr unsigned XMM_SPLIT_SHIFT = 53;
constexpr std::uint32_t XMM_REGISTERS = 8;

// The low 64 bits of XMM register n in the XMM area: in natural order the second pair of
// words, byte-swapped the first (the area then holds the register in x86 memory order).
void writeXmmLow(std::uint32_t* area, std::uint32_t n, std::uint64_t bits) {
  const std::uint32_t slot = REG_XMM0 + 4 * n;
  writeRegister64(area, swapMode == SWAP_MODE_SWAPPED ? slot : slot + 2, bits);
}

}  // namespace

void rectifyThreadState(ThreadContext* context, std::uint64_t* tag) {
  X86LazyFlags::rectify(context->registers, tag);
  if (!SSE_ENABLED) return;
  for (std::uint32_t n = 0; n < XMM_REGISTERS; ++n) {
    const std::uint64_t split = std::uint64_t{1} << (XMM_SPLIT_SHIFT + n);
    if ((*tag & split) == 0) continue;
    writeXmmLow(context->xmmArea, n, readRegister64(context->registers, REG_XMM0_FP_L + 4 * n));
    *tag &= ~split;
  }
}
