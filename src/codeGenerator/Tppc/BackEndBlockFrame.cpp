// The frame of a generated block: its start, the execution counter of group-block
// candidates, the self-check prologue and the end.
#include "codeGenerator/Tppc/BackEnd.h"
#include "errorManager/jx/common/Report.h"
#include "irManager/common/GenerationOptions.h"
#include "translationDataManager/common/BasicBlockCommon.h"
#include "translationDataManager/glueLayout/GlueOffsets.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

// The self-check record's word that holds the partition generation it last matched at.
constexpr std::int32_t RECORD_CHECKED_GENERATION = 4;
constexpr TRegID R5 = 5, R6 = 6, R7 = 7;

}  // namespace

void BackEnd::beginBlock(const BlockFrameRequest& request) {
  blockStart = getCurrentPosition();
  blockSubjectAddress =
      request.block != 0 ? reinterpret_cast<const BasicBlockCommon*>(request.block)->subjectAddress.get() : 0;
  if (request.groupBlock) return;
  if (generationOptions.groupBlocks != 0) plantExecutionCounterDecrement(request.groupCandidate);
  if (generationOptions.selfChecking != 0) {
    const std::uint16_t record = newLabel();
    plantBlockPrologue(request, record);
    bindLabel(record, request.selfCheckRecord);
  }
}

void BackEnd::plantExecutionCounterDecrement(bool returnWhenZero) {
  emit(ppcLwz(R0, BLOCK_EXECUTION_COUNTER, R3));
  emit(ppcAddicDot(R0, R0, -1));
  emit(ppcStw(R0, BLOCK_EXECUTION_COUNTER, R3));
  if (returnWhenZero) emit(ppcBclr(BRANCH_IF_TRUE, CR0_EQ));
}

void BackEnd::plantBlockPrologue(const BlockFrameRequest& request, std::uint16_t recordLabel) {
  if (generationOptions.selfChecking == 0) return;
  const std::uint16_t body = newLabel();
  // No code write in the partition since the record last matched: the block runs.
  loadImmediate64(R6, request.partitionGeneration);
  emit(ppcLwz(R11, 0, R6));
  plantLoadLabelAddress(R5, recordLabel);
  emit(ppcLwz(R7, RECORD_CHECKED_GENERATION, R5));
  emit(ppcCmpw(0, R11, R7));
  plantBranchIfEqual(body);
  // Otherwise the self-check routine compares the code: 0 when it still matches, else the
  // block, which goes back to the run loop.
  plantSaveSubjectRegisters();
  parameters.addRegisterParameter(R4);
  parameters.addImmediateParameter(request.block);
  parameters.addRegisterParameter(R5);
  call(request.selfCheckRoutine, true, parameters, callOutPreservedRegisters(), true, R3);
  emit(ppcCmpldi(0, R3, 0));
  plantBranchIfEqual(body);
  emit(ppcBlr());
  bindLabel(body);
}

void BackEnd::K_plantRevisionNumberCheck() { reportInternalError("Function not implemented."); }

std::int32_t BackEnd::endBlock(GenerationStatus* record) {
  S_link(record);
  return static_cast<std::int32_t>(getCurrentPosition() - blockStart);
}
