// Call-out sequences, the pending call and the jumps into blocks.
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/BlockLinks.h"
#include "codeGenerator/Tppc/GenerationLinks.h"
#include "translationDataManager/common/BasicBlockCommon.h"
#include "translationDataManager/glueLayout/GlueOffsets.h"
#include "utilities/Tppc/PowerPCEncoders.h"

// The pinned registers are stored first so that the routine finds current subject values in the
// thread context. Nothing is reloaded afterwards, so a change the routine makes there does not
// reach the host registers.
void BackEnd::plantCallWithTwoImmediates(TargetAddress target, std::uint64_t a, std::uint64_t b) {
  plantSaveSubjectRegisters();
  parameters.addRegisterParameter(R4);
  parameters.addImmediateParameter(a);
  parameters.addImmediateParameter(b);
  call(target, true, parameters, callOutPreservedRegisters(), false, R3);
}

void BackEnd::plantCallWithRegisterAndImmediate(TargetAddress target, TRegID reg, std::uint64_t a) {
  // Zero-extends the register in place, so its upper half is lost to later code too:
  // 0xFFFFFFFF80000000 becomes 0x80000000.
  emit(ppcClrldi(field5(reg), field5(reg), 32));
  plantSaveSubjectRegisters();
  parameters.addRegisterParameter(R4);
  parameters.addRegisterParameter(reg);
  parameters.addImmediateParameter(a);
  call(target, true, parameters, callOutPreservedRegisters(), false, R3);
}

// With store false the context words keep whatever was last written to them.
void BackEnd::plantCallWithImmediate(TargetAddress target, std::uint64_t a, bool store) {
  if (store) plantSaveSubjectRegisters();
  parameters.addRegisterParameter(R4);
  parameters.addImmediateParameter(a);
  call(target, true, parameters, callOutPreservedRegisters(), false, R3);
}

void BackEnd::plantCallWithImmediateAndReload(TargetAddress target, std::uint64_t a) {
  plantSaveSubjectRegisters();
  parameters.addRegisterParameter(R4);
  parameters.addImmediateParameter(a);
  call(target, true, parameters, volatileRegisters(), false, R3);
  // Must follow the call: it brings the routine's changes to subject registers into the host
  // registers.
  plantRestoreSubjectRegisters();
}

void BackEnd::flushPendingCall(const PPCRegisterSet& keep) {
  if (pendingCall) plantPendingCall(keep);
}

void BackEnd::flushPendingCallKeeping(TRegID reg) {
  flushPendingCall(reg == -1 ? callOutPreservedRegisters() : callOutPreservedRegisters().with(reg));
}

void BackEnd::plantPendingCall(const PPCRegisterSet& keep) {
  // Only the flag is cleared; the target stays, so a later direct call of this method can plant it
  // again.
  pendingCall = false;
  plantSaveSubjectRegisters();
  parameters.addRegisterParameter(R4);
  call(pendingCallTarget, true, parameters, keep, false, R3);
  plantRestoreSubjectRegisters();
}

void BackEnd::plantBranchIfEqual(std::uint16_t label) {
  // Recorded before the emit, while the current position is still the branch's own address.
  addConditionalBranchRelocation(getCurrentPosition(), label);
  emit(ppcBc(BRANCH_IF_TRUE, CR0_EQ, 0));
}

namespace {

// Whether a direct exit to block may close a loop of translated code.
bool mayCloseLoop(const BasicBlock* block, std::uint32_t from) {
  // Equality counts, because a block may jump to itself: from 0x1000, targets 0x1000 and 0xFF0
  // give true, 0x1004 false.
  return reinterpret_cast<const BasicBlockCommon*>(block)->subjectAddress.get() <= from;
}

}  // namespace

void BackEnd::plantReturnIfInterruptPending() {
  emit(ppcLbz(R0, CONTEXT_INTERRUPT_PENDING, R4));
  emit(ppcCmpwi(0, R0, 0));
  // Returns through LR when the byte is nonzero and falls through when it is 0, so LR must still
  // hold the glue's return address. r0 and cr0 are overwritten.
  emit(ppcBclr(BRANCH_IF_FALSE, CR0_EQ));
}

void BackEnd::plantJumpToBlock(const BasicBlock* block) {
  // Comes before r3 is loaded, since the call passes its own first argument in r3.
  flushPendingCall(callOutPreservedRegisters());
  if (block == nullptr) {
    plantJumpToBlockCode();
    return;
  }
  loadImmediate64(R3, block);
  BlockLinks::plantExit(this, block, mayCloseLoop(block, blockSubjectAddress));
}

void BackEnd::plantLinkedJumpToBlock(const BasicBlock* block, bool exitGuard) {
  // A linked exit guard leads straight to its entry guard's block, in the entry guard's
  // partition; an unlinked one runs its own code. Precise exceptions keep every exit
  // through the guard's code.
  if (!exitGuard || GenerationLinks::preciseExceptions()) {
    plantJumpToBlock(block);
    return;
  }
  flushPendingCall(callOutPreservedRegisters());
  loadImmediate64(R3, block);
  // Runs before the link is followed: a return here hands over the guard block itself, with the
  // current partition unchanged.
  if (mayCloseLoop(block, blockSubjectAddress)) plantReturnIfInterruptPending();
  const std::uint16_t unlinked = newLabel();
  // The link is tested when the translated code runs, so linking a guard later needs no new code
  // here. A zero link skips to the jump with r3 still naming the guard block; otherwise r11
  // supplies both the partition and the new r3.
  emit(ppcLd(R11, EXIT_GUARD_LINK, R3));
  emit(ppcCmpldi(0, R11, 0));
  plantBranchIfEqual(unlinked);
  emit(ppcLd(R0, ENTRY_GUARD_PARTITION, R11));
  emit(ppcStd(R0, CONTEXT_CURRENT_PARTITION, R4));
  emit(ppcLd(R3, ENTRY_GUARD_TARGET_BLOCK, R11));
  bindLabel(unlinked);
  plantJumpToBlockCode();
}
