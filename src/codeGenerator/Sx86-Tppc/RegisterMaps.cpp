/*
 * Translates register numbers between subject and host from one table, PINNED_REGISTERS, whose
 * runs pair consecutive host registers with subject registers a fixed step apart. Both lookups and
 * the pinned set pass each run through runPresent, so they agree on which runs count. The SIMD
 * operand read is separate and works on register-file words.
 */
#include "codeGenerator/Sx86-Tppc/RegisterMaps.h"

#include <cstring>

#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/glueLayout/PinnedRegisters.h"

namespace {

bool runPresent(const PinnedRegisterRun& run) { return !run.onlyWithSse || SSE_ENABLED; }

}  // namespace

const std::uint32_t simdOperandSlot[SIMD_OPERAND_SLOTS] = {REG_MMXOP0, REG_MMXOP1};

std::int32_t getTargetRegisterForSubjectRegister(std::uint32_t subjectRegister) {
  for (const PinnedRegisterRun& run : PINNED_REGISTERS) {
    // The lower bound is tested before the unsigned subtraction below, which would otherwise wrap
    // to a huge offset.
    if (!runPresent(run) || subjectRegister < static_cast<std::uint32_t>(run.firstSubject)) continue;
    const std::uint32_t offset = subjectRegister - static_cast<std::uint32_t>(run.firstSubject);
    const std::uint32_t step = static_cast<std::uint32_t>(run.subjectStep);
    // Only a run's first words name its registers; the inner words of wide ones have no host.
    if (offset < step * PINNED_RUN_LENGTH && offset % step == 0) {
      // With a step of 4, offset 8 gives firstHost + 2, while offset 9 matches nothing in this
      // run.
      return run.firstHost + static_cast<std::int32_t>(offset / step);
    }
  }
  return UNMAPPED_REGISTER;
}

std::int32_t getSubjectRegisterForTargetRegister(std::int32_t hostRegister) {
  const PinnedRegisterRun* run = pinnedRunOf(hostRegister);
  // A host register of an SSE-only run answers -1 while SSE is off, although the table lists it.
  if (run == nullptr || !runPresent(*run)) return UNMAPPED_REGISTER;
  return pinnedSubjectRegister(hostRegister);
}

PPCRegisterSet getPinnedTargetRegisters() {
  PPCRegisterSet set{{0, 0}};
  for (const PinnedRegisterRun& run : PINNED_REGISTERS) {
    if (!runPresent(run)) continue;
    for (int i = 0; i < PINNED_RUN_LENGTH; ++i) set = set.with(static_cast<TRegID>(run.firstHost + i));
  }
  return set;
}

std::int32_t getNoTargetRegister() { return NO_TARGET_REGISTER_ID; }

bool isNoTargetRegister(std::int32_t hostRegister) { return hostRegister == NO_TARGET_REGISTER_ID; }

void readSimdOperand(std::uint64_t* destination, const std::uint32_t* registerFile, unsigned slot) {
  std::uint64_t value;
  std::memcpy(&value, &registerFile[simdOperandSlot[slot]], sizeof value);
  *destination = swapMode == SWAP_MODE_SWAPPED ? __builtin_bswap64(value) : value;
}
