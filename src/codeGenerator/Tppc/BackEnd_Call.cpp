// Calls from translated code into the translator's routines.
#include <cstdint>

#include "codeGenerator/Tppc/BackEnd.h"
#include "errorManager/jx/common/Report.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tlinux/TargetPlatform.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

constexpr std::uint32_t LITTLE_ENDIAN_GLUE = 1;
// The frame: back chain, linkage words and the eight-doubleword parameter save area come
// first; every frame is a multiple of 16 bytes and at least 128.
constexpr std::int32_t PARAMETER_SAVE_AREA_END = 112;
constexpr std::int32_t MINIMUM_FRAME = 128;
constexpr std::int32_t REGISTER_PARAMETERS = 8;
constexpr std::int32_t LINK_SAVE_WORD = 16;
constexpr TRegID FIRST_PRESERVABLE = 3, LAST_PRESERVABLE = 13;
// The system calls of the byte-order switch.
constexpr std::int32_t FAST_ENDIAN_SWITCH = 0x1ebe;
constexpr std::int32_t PRCTL = 171;
constexpr std::int32_t PR_SET_ENDIAN_REQUEST = 20;

bool littleEndianRun() { return glueSelector == LITTLE_ENDIAN_GLUE; }

// The TOC word of the translator's own descriptors: every routine translated code calls
// must share it, as translated code never loads r2.
std::uint64_t ownTocWord() {
  return reinterpret_cast<const std::uint64_t*>(reinterpret_cast<const void*>(&ownTocWord))[1];
}

}  // namespace

void BackEnd::plantEndianSwitch(std::uint64_t mode) {
  if (fastEndianSwitchAvailable) {
    // The fast call flips the order, whatever the mode: switches must alternate.
    emit(ppcLi(R0, FAST_ENDIAN_SWITCH));
  } else {
    emit(ppcLi(R0, PRCTL));
    emit(ppcLi(R3, PR_SET_ENDIAN_REQUEST));
    emit(ppcLi(R4, static_cast<std::int32_t>(mode)));
  }
  emit(ppcSc());
}

void BackEnd::plantCallToRegister(TRegID r) {
  emit(ppcMtlr(field5(r)));
  emit(ppcBlrl());
}

void BackEnd::plantJumpToBlockCode() {
  emit(ppcLd(R11, 8, R3));
  emit(ppcMtctr(R11));
  emit(ppcBctr());
}

void BackEnd::plantReloadSwappedDoubleword(TRegID r, std::int32_t offset) {
  emit(ppcLi(R0, offset + 4));
  emit(ppcLwbrx(R0, R1, R0));
  emit(ppcRldicr(field5(r), R0, 32, 31));
  emit(ppcLi(R0, offset));
  emit(ppcLwbrx(R0, R1, R0));
  emit(ppcOr(field5(r), field5(r), R0));
}

void BackEnd::call(TargetAddress target, bool isDescriptor, ParameterList& arguments, const PPCRegisterSet& preserved,
                   bool hasResult, TRegID resultRegister) {
  if (hasResult && preserved.has(resultRegister)) {
    reportInternalError("Error: return register in the preserved list and will be destroyed");
  }
  if (isDescriptor && reinterpret_cast<const std::uint64_t*>(target)[1] != ownTocWord()) {
    reportInternalError("A routine called from translated code does not share the translator's TOC.");
  }
  const bool little = littleEndianRun();
  std::int32_t preservedCount = 0;
  for (TRegID r = FIRST_PRESERVABLE; r <= LAST_PRESERVABLE; ++r) preservedCount += preserved.has(r) ? 1 : 0;
  const std::int32_t generalArguments = arguments.gprCount;
  const std::int32_t stackArguments = generalArguments + arguments.fprCount - REGISTER_PARAMETERS;
  const std::int32_t base = PARAMETER_SAVE_AREA_END + 8 * (stackArguments > 0 ? stackArguments : 0);
  const std::int32_t saveEnd = base + 8 * preservedCount;
  // Little-endian run: a slot per general argument, and always one for r3, which the call's
  // result passes through even when no argument reserved it.
  const std::int32_t swapSlots = little ? (generalArguments > 0 ? generalArguments : 1) : 0;
  std::int32_t size = (saveEnd + 8 * swapSlots + 15) & ~15;
  if (size < MINIMUM_FRAME) size = MINIMUM_FRAME;

  emit(ppcMflr(R0));
  emit(ppcStd(R0, LINK_SAVE_WORD, R1));
  emit(ppcStdu(R1, -size, R1));
  std::int32_t offset = base;
  for (TRegID r = FIRST_PRESERVABLE; r <= LAST_PRESERVABLE; ++r) {
    if (!preserved.has(r)) continue;
    emit(ppcStd(field5(r), offset, R1));
    offset += 8;
  }
  arguments.setParameters();
  if (little) {
    for (std::int32_t i = 0; i < generalArguments; ++i) emit(ppcStd(R3 + i, saveEnd + 8 * i, R1));
    plantEndianSwitch(0);
    openUnreversedRegion();
    for (std::int32_t i = 0; i < generalArguments; ++i) {
      plantReloadSwappedDoubleword(static_cast<TRegID>(R3 + i), saveEnd + 8 * i);
    }
  }
  plantCallToAddress(target, R11, isDescriptor);
  if (little) {
    emit(ppcStd(R3, saveEnd, R1));
    plantEndianSwitch(1);
    closeUnreversedRegion();
    plantReloadSwappedDoubleword(R3, saveEnd);
  }
  if (hasResult && resultRegister != R3) emit(ppcMr(field5(resultRegister), R3));
  offset = base;
  for (TRegID r = FIRST_PRESERVABLE; r <= LAST_PRESERVABLE; ++r) {
    if (!preserved.has(r)) continue;
    emit(ppcLd(field5(r), offset, R1));
    offset += 8;
  }
  emit(ppcLd(R1, 0, R1));
  emit(ppcLd(R0, LINK_SAVE_WORD, R1));
  emit(ppcMtlr(R0));
}
