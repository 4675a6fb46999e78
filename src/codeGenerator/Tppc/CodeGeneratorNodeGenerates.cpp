// The code of the nodes the block drivers append: exits, labels, marks, the pending call
// and the Epilogue cut.
#include <cstring>

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/CodeGeneratorNodes.h"
#include "codeGenerator/Tppc/GenerationLinks.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "translationDataManager/common/BasicBlockCommon.h"

namespace {

constexpr std::uint32_t WORD_COMPARE = 2;

}  // namespace

// Marking the member happens when the branch is planted, so the flag reflects code really
// generated.
void MemberTargetBranchDest::generate() {
  theBackEnd->plantCompareImmediateAndBranch(registerSlots[1], immediates[0], member->entryLabel,
                                             sizeType == WORD_COMPARE);
  member->flags |= GroupMemberRecord::BRANCHED_TO;
}

template <>
void MemberReachedDest::generate() {
  word->flags |= GroupMemberRecord::BRANCHED_TO;
}

// Arms the routine and plants it at once, so the call lands at this node's place in the code.
void CodeGenDest327::generate() {
  theBackEnd->setPendingCall(routine);
  theBackEnd->plantPendingCall(volatileRegisters());
}

template <>
void SuccessorExitDest::generate() {
  BasicBlock* target = word;
  const auto* common = reinterpret_cast<const BasicBlockCommon*>(target);
  // The choice is made once, from the target's code pointer as it stands during generation. The
  // linked form needs both an untranslated target and borders that may be crossed without the
  // lock.
  if (!GenerationLinks::isUntranslatedCode(common->rawTargetCode()) || GenerationLinks::lockedBorderCrossing())
    theBackEnd->plantJumpToBlock(target);
  else
    theBackEnd->plantLinkedJumpToBlock(target, GenerationLinks::isExitBorderGuard(target));
}

void CodeGenDest329B::generate() { theBackEnd->plantBranchToLabel(static_cast<std::uint16_t>(immediates[0])); }

void CodeGenDest330B::generate() {
  theBackEnd->bindLabel(static_cast<std::uint16_t>(immediates[0]), theBackEnd->getCurrentPosition());
}

template <>
void AllocatorSavePointDest::generate() {}
template <>
void AllocatorRestorePointDest::generate() {}
template <>
void CodeGenDest333::generate() {}

void HelperCallDest::generate() {
  BackEnd* backEnd = theBackEnd;
  const TRegID target = registerSlots[1];
  if ((exitFlags & EXIT_SAFE_POINT) != 0)
    backEnd->plantCallWithRegisterAndImmediate(GenerationLinks::translateAtSafePoint, target, table);
  else
    backEnd->plantIndirectExitLookup(target, table);
  // No block is known at generation time, hence the null: the jump goes to whichever block the
  // lookup or the safe-point call found at run time.
  backEnd->plantJumpToBlock(nullptr);
}

// Must run before the EpilogueMoveDest of the same Epilogue, which takes this position as the
// start of the code to cut.
template <>
void EpilogueStartDest::generate() {
  word->position = theBackEnd->getCurrentPosition();
}

template <>
void EpilogueMoveDest::generate() {
  Epilogue* epilogue = word;
  BackEnd* backEnd = theBackEnd;
  const TargetAddress start = epilogue->position;
  const TargetAddress end = backEnd->getCurrentPosition();
  // With nothing emitted since the start there is no buffer, and the Epilogue's length and
  // position are left alone.
  if (end != start) {
    TargetCodeBuffer* section = backEnd->currentSection;
    const std::uint64_t length = end - start;
    auto* buffer = new std::uint8_t[length];
    epilogue->length = length;
    // From here on position is the buffer's address, no longer one in the section; the local start
    // keeps the old value.
    epilogue->position = reinterpret_cast<TargetAddress>(buffer);
    // The copy needs the whole range to lie inside a section that has not failed; otherwise the
    // section is marked as failed.
    if (section->ok && start >= section->startAddress() && end <= section->end)
      std::memcpy(buffer, reinterpret_cast<const void*>(start), length);
    else
      section->ok = false;
    // Labels bound inside the cut code move with it: with start 0x1000 and the buffer at 0x9000,
    // the shift is 0x8000 and a label at 0x1010 becomes 0x9010. This must precede new code, which
    // will reuse the old addresses.
    backEnd->relocateLabelsInRange(start, end, static_cast<std::int64_t>(epilogue->position - start));
  }
  // Rewinding lets the following code overwrite the cut bytes, so it has to come after the copy.
  backEnd->setCurrentPosition(start);
}
