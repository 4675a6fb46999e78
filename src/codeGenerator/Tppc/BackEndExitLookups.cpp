// The exits whose target is computed at run time: the out-of-line probe of the run glue and
// the inline probe of an exit's branch-target table.
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/GenerationLinks.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/glueLayout/GlueOffsets.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

constexpr TRegID R5 = 5, R6 = 6, R7 = 7, R14 = 14;
constexpr std::uint32_t WAYS = 4;

bool littleEndianRun() { return glueSelector == 1; }

}  // namespace

void BackEnd::plantJumpToExitLookup(TRegID address, TargetAddress table) {
  flushPendingCall(callOutPreservedRegisters().with(address));
  emit(ppcMr(R11, R4));
  emit(ppcClrldi(R4, field5(address), 32));
  loadImmediate64(R5, table);
  loadImmediate64(R6, littleEndianRun() ? GenerationLinks::lookupIndirectExitLittleEndian
                                        : GenerationLinks::lookupIndirectExit);
  emit(ppcMtctr(R6));
  emit(ppcMr(R14, R11));
  emit(ppcBctr());
}

void BackEnd::plantIndirectExitLookup(TRegID address, TargetAddress table) {
  // The probe loads the cached blocks into r3 and the set into r6.
  TRegID a = address;
  if (address == R3 || address == R6) {
    emit(ppcMr(R5, field5(address)));
    a = R5;
  }
  // Empty entries hold the sentinel block, whose subject address is 0xFFFFFFFF: that
  // address never takes a cached block.
  const std::uint16_t miss = newLabel();
  emit(ppcCmpwi(0, field5(a), -1));
  plantBranchIfEqual(miss);
  emit(ppcRlwinm(R6, field5(a), 3, 25, 26));
  loadImmediate64(R0, table + TABLE_ENTRIES);
  emit(ppcAdd(R6, R6, R0));
  for (std::uint32_t way = 0; way < WAYS; ++way) {
    const std::uint16_t next = newLabel();
    emit(ppcLd(R3, static_cast<std::int32_t>(TABLE_WAY_BYTES * way), R6));
    emit(ppcLwz(R0, BLOCK_SUBJECT_ADDRESS, R3));
    emit(ppcCmplw(0, field5(a), R0));
    addConditionalBranchRelocation(getCurrentPosition(), next);
    emit(ppcBc(BRANCH_IF_FALSE, CR0_EQ, 0));
    plantReturnIfInterruptPending();
    plantJumpToBlockCode();
    bindLabel(next);
  }
  bindLabel(miss);
  if (GenerationLinks::dynamicLittleEndian() && littleEndianRun()) {
    // The glue's miss path: the context in r3, the target in r4, the table in r5.
    emit(ppcMr(R3, R4));
    emit(ppcClrldi(R4, field5(a), 32));
    loadImmediate64(R5, table);
    loadImmediate64(R7, GenerationLinks::lookupIndirectExitInPartitionLittleEndian);
    emit(ppcMtctr(R7));
    emit(ppcBctr());
    return;
  }
  plantCallWithRegisterAndImmediate(GenerationLinks::resolveIndirectExit, a, table);
}
