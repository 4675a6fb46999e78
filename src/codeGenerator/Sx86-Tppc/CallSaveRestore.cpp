// The register save and restore around a node's call into a run-time routine. The save
// opens a 256-byte frame of its own below r1 and keeps there every register the allocator
// may hold live across the call and that the calling convention lets the routine change:
// r0, r3-r13, r20, CTR and XER, and LR in the linkage word of the frame below. r14-r19 and
// r21-r31 the routine preserves itself; r2 it shares with translated code. Floating-point
// and vector registers are not kept: the nodes that call declare them clobbered.
//
// In little-endian run the routine, ordinary big-endian code, runs with the thread switched
// to big-endian order: r3-r12 cross the switch through a transfer area (the switch's system
// call may change them) and the words from the first switch to the second form an
// unreversed region, which the block's final byte swap leaves in big-endian order.
#include "codeGenerator/Tppc/BackEnd.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

constexpr std::uint32_t LITTLE_ENDIAN_GLUE = 1;
constexpr TRegID R12 = 12, R20 = 20;

// The frame, displacements from r1 after the save.
constexpr std::int32_t FRAME_SIZE = 256;
constexpr std::int32_t R0_SLOT = 0x28;
constexpr std::int32_t R20_SLOT = 0x88;
constexpr std::int32_t CTR_SLOT = 0x90;
constexpr std::int32_t XER_SLOT = 0x98;
// Offset 8 of the frame current before the save.
constexpr std::int32_t LR_SLOT = FRAME_SIZE + 8;

// r3..r13 from 0x30; the little-endian run's transfer area of r3..r12 from 0xa0.
constexpr std::int32_t generalSlot(TRegID r) { return 0x30 + 8 * (r - R3); }
constexpr std::int32_t transferSlot(TRegID r) { return 0xa0 + 8 * (r - R3); }

bool littleEndianRun() { return glueSelector == LITTLE_ENDIAN_GLUE; }

}  // namespace

void BackEnd::plantSaveForCall() {
  emit(ppcStdu(R1, -FRAME_SIZE, R1));
  emit(ppcStd(R0, R0_SLOT, R1));
  for (TRegID r = R3; r <= R13; ++r) emit(ppcStd(field5(r), generalSlot(r), R1));
  emit(ppcStd(R20, R20_SLOT, R1));
  emit(ppcMfctr(R0));
  emit(ppcStd(R0, CTR_SLOT, R1));
  emit(ppcMfxer(R0));
  emit(ppcStd(R0, XER_SLOT, R1));
  emit(ppcMflr(R0));
  emit(ppcStd(R0, LR_SLOT, R1));
  if (!littleEndianRun()) return;
  for (TRegID r = R3; r <= R12; ++r) emit(ppcStd(field5(r), transferSlot(r), R1));
  plantEndianSwitch(0);
  openUnreversedRegion();
  for (TRegID r = R3; r <= R12; ++r) plantReloadSwappedDoubleword(r, transferSlot(r));
}

void BackEnd::plantRestoreAfterCall() {
  if (littleEndianRun()) {
    plantEndianSwitch(1);
    closeUnreversedRegion();
  }
  emit(ppcLd(R0, LR_SLOT, R1));
  emit(ppcMtlr(R0));
  emit(ppcLd(R0, XER_SLOT, R1));
  emit(ppcMtxer(R0));
  emit(ppcLd(R0, CTR_SLOT, R1));
  emit(ppcMtctr(R0));
  emit(ppcLd(R20, R20_SLOT, R1));
  for (TRegID r = R13; r >= R3; --r) emit(ppcLd(field5(r), generalSlot(r), R1));
  emit(ppcLd(R0, R0_SLOT, R1));
  emit(ppcLd(R1, 0, R1));
}
