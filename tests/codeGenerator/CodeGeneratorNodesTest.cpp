// The code-generator nodes one by one: their words, the records they mark and the code they
// cut out.
#include <gtest/gtest.h>

#include "ExecutedOracle.h"
#include "codeGenerator/Tppc/CodeGeneratorNodes.h"
#include "codeGenerator/Tppc/GenerationLinks.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "translationController/common/RunGlue.h"
#include "translationDataManager/blockManagement/PartitionEntryCode.h"
#include "translationDataManager/glueLayout/GlueOffsets.h"
#include "utilities/Tppc/PowerPCEncoders.h"
#include "utilities/common/ScopedLink.h"

namespace codegentest {
namespace codeGeneratorNodesTest {
namespace {

constexpr TRegID R3 = 3, R9 = 9, R11 = 11;

using CodeGeneratorNodesTest = ExecutedOracleTest;

TEST_F(CodeGeneratorNodesTest, AnIndirectExitEndsInTheJumpThroughTheBlocksCodePointerInBothForms) {
  // Both values of flags must give the same last three words; what comes before them may differ,
  // so only the tail is compared.
  for (std::uint8_t flags : {std::uint8_t{0}, EXIT_SAFE_POINT}) {
    SCOPED_TRACE(unsigned{flags});
    restartBuffer();
    auto* exit = makeCodeGeneratorNode<HelperCallDest>(ir(), readRegister(12), flags,
                                                       reinterpret_cast<TargetAddress>(table()));
    // generate() is called straight after construction, with no allocation pass between, so the
    // test names the node's register itself.
    exit->registerSlots[1] = R9;
    exit->generate();
    const std::vector<std::uint32_t> words = emitted();
    // Guards the iterator arithmetic below: with fewer than three words, end() - 3 would lie
    // before the start of the vector.
    ASSERT_GE(words.size(), 3u);
    const std::vector<std::uint32_t> tail(words.end() - 3, words.end());
    EXPECT_EQ(tail, (std::vector<std::uint32_t>{ppcLd(R11, 8, R3), ppcMtctr(R11), ppcBctr()}));
  }
}

// The link-word test comes only for an untranslated exit guard.
TEST_F(CodeGeneratorNodesTest, AnExitToATranslatedBlockNeverTestsTheLinkWord) {
  // Every block counts as an exit border guard here, so the answer about untranslated code is the
  // only thing that differs between the two cases.
  ScopedLink<decltype(GenerationLinks::isExitBorderGuard)> guard(GenerationLinks::isExitBorderGuard,
                                                                  [](const BasicBlock*) { return true; });
  struct Case {
    bool translated;
    bool tested;
  };
  for (const Case& c : {Case{true, false}, Case{false, true}}) {
    SCOPED_TRACE(c.translated);
    // The unary plus turns each lambda into a plain function pointer. Without it the two arms
    // would have unrelated closure types and the conditional expression no common type.
    ScopedLink<decltype(GenerationLinks::isUntranslatedCode)> untranslated(
        GenerationLinks::isUntranslatedCode,
        c.translated ? +[](std::uint64_t) { return false; } : +[](std::uint64_t) { return true; });
    restartBuffer();
    makeCodeGeneratorNode<SuccessorExitDest>(ir(), exitBlock(0x1000))->generate();
    const std::vector<std::uint32_t> words = emitted();
    // The load of the link word is looked for anywhere in the exit's code, so the check does not
    // depend on where the test stands among the other words.
    const bool tested = std::find(words.begin(), words.end(), ppcLd(R11, EXIT_GUARD_LINK, R3)) != words.end();
    EXPECT_EQ(tested, c.tested);
  }
}

// Wired: a block whose code is a partition entry is an exit guard, tested through its link
// word; a block with code of its own is entered directly.
TEST_F(CodeGeneratorNodesTest, AnExitGuardIsToldByItsPartitionEntryCode) {
  selectBigEndianPartitionEntries();
  BasicBlock guard(0x2000);
  // Unlike the test above, this one replaces no link: the guard's code pointer is what must make
  // the wired predicates answer differently for it than for the other block.
  guard.setTargetCodePtr(reinterpret_cast<TargetCode>(plainPartitionEntry));
  for (BasicBlock* target : {&guard, exitBlock(0x3000)}) {
    restartBuffer();
    makeCodeGeneratorNode<SuccessorExitDest>(ir(), target)->generate();
    const std::vector<std::uint32_t> words = emitted();
    const bool tested = std::find(words.begin(), words.end(), ppcLd(R11, EXIT_GUARD_LINK, R3)) != words.end();
    EXPECT_EQ(tested, target == &guard);
  }
}

TEST_F(CodeGeneratorNodesTest, MemberNodesMarkTheirMemberAsBranchedTo) {
  GroupMemberRecord target;
  target.entryLabel = backEnd.newLabel();
  auto* branch = makeCodeGeneratorNode<MemberTargetBranchDest>(ir(), readRegister(12), 0x1234u, 2u, &target);
  branch->registerSlots[1] = R9;
  branch->generate();
  // This check masks one flag, so the branch may set others beside it. The check on the reached
  // record compares the whole value: that node must set BRANCHED_TO and nothing else.
  EXPECT_NE(target.flags & GroupMemberRecord::BRANCHED_TO, 0u);
  GroupMemberRecord reached;
  makeCodeGeneratorNode<MemberReachedDest>(ir(), &reached)->generate();
  EXPECT_EQ(reached.flags, GroupMemberRecord::BRANCHED_TO);
}

// The pending call keeps the general registers it must; the floating-point and vector
// registers a call may change are given up.
TEST_F(CodeGeneratorNodesTest, ThePendingCallClobbersTheVolatileFloatingPointAndVectorRegisters) {
  RegisterConstraints record{};
  makeCodeGeneratorNode<CodeGenDest327>(ir(), TargetAddress{0})->fillRegisterConstraints(&record);
  for (TRegID r = 0; r < FIRST_CR; ++r) {
    // The volatile registers of the PowerPC ELF calling convention: f0 to f13 and v0 to v19. No
    // general register may be reported lost, so the expectation is false for all of them.
    const bool lost = (r >= FIRST_FPR && r <= FIRST_FPR + 13) || (r >= FIRST_VR && r <= FIRST_VR + 19);
    EXPECT_EQ(record.clobbered.has(static_cast<unsigned>(r)), lost) << "register " << r;
  }
}

class EpilogueTest : public CodeGeneratorNodesTest {
 protected:
  // Marks, emits `words` nops with a label bound after the first and one at the end, cuts.
  void cut(std::uint32_t words, Epilogue* epilogue, std::uint16_t* inside, std::uint16_t* atEnd) {
    makeCodeGeneratorNode<EpilogueStartDest>(ir(), epilogue)->generate();
    *inside = backEnd.newLabel();
    *atEnd = backEnd.newLabel();
    // With words equal to 0 the loop body never runs and inside stays unbound, so a caller that
    // cuts nothing must not ask for its address.
    for (std::uint32_t i = 0; i < words; ++i) {
      backEnd.emit(ppcNop());
      if (i == 0) backEnd.bindLabel(*inside);
    }
    // Bound before the move node generates, so this label's address is exactly the end of the cut
    // range, the boundary case for deciding which labels move.
    backEnd.bindLabel(*atEnd);
    makeCodeGeneratorNode<EpilogueMoveDest>(ir(), epilogue)->generate();
  }
};

TEST_F(EpilogueTest, TheCutCodeMovesToItsBufferWithItsLabels) {
  backEnd.emit(ppcNop());
  const TargetAddress start = backEnd.getCurrentPosition();
  Epilogue epilogue;
  std::uint16_t inside, atEnd;
  cut(3, &epilogue, &inside, &atEnd);
  EXPECT_EQ(backEnd.getCurrentPosition(), start);
  // Three nops of 4 bytes make 12. The label after the first nop must land at offset 4 of the copy
  // and the closing label at offset 12, while the back end's position returns to where the cut
  // began.
  ASSERT_EQ(epilogue.length, 12u);
  const auto* moved = reinterpret_cast<const std::uint32_t*>(epilogue.position);
  EXPECT_EQ(moved[2], ppcNop());
  EXPECT_EQ(backEnd.labelAddress(inside), epilogue.position + 4);
  EXPECT_EQ(backEnd.labelAddress(atEnd), epilogue.position + 12) << "the end is inside the range";
  delete[] reinterpret_cast<std::uint8_t*>(epilogue.position);
}

TEST_F(EpilogueTest, NothingBetweenTheMarksAllocatesNothing) {
  const TargetAddress start = backEnd.getCurrentPosition();
  Epilogue epilogue;
  std::uint16_t inside, atEnd;
  cut(0, &epilogue, &inside, &atEnd);
  // With nothing cut, position still points into the code buffer and not to a heap array, so this
  // test must not delete it as the other two do.
  EXPECT_EQ(epilogue.position, start);
  EXPECT_EQ(epilogue.length, 0u);
  EXPECT_EQ(backEnd.getCurrentPosition(), start);
}

TEST_F(EpilogueTest, ABufferAlreadyNotOkCopiesNothingAndKeepsThePosition) {
  restartBuffer(8);
  Epilogue epilogue;
  std::uint16_t inside, atEnd;
  backEnd.emit(ppcNop());
  backEnd.emit(ppcNop());
  backEnd.emit(ppcNop());  // no room: the buffer is not ok
  const TargetAddress start = backEnd.getCurrentPosition();
  cut(2, &epilogue, &inside, &atEnd);
  EXPECT_FALSE(buffer.ok);
  // The two nops of the cut still advance the position by 4 bytes each although the buffer has no
  // room, and the move does not wind it back.
  EXPECT_EQ(backEnd.getCurrentPosition(), start + 8);
  delete[] reinterpret_cast<std::uint8_t*>(epilogue.position);
}

}  // namespace
}  // namespace codeGeneratorNodesTest
}  // namespace codegentest
