// Direct links between translated blocks: an exit to a known block, linked to code, branches
// there only while the block's code pointer holds that code, and leaves through the pointer
// otherwise; linking refuses what is not an unlinked exit to the block within reach.
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "CodeGeneratorHarness.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/BlockLinks.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "utilities/Tppc/PowerPCEncoders.h"

using namespace codegentest;

namespace {

constexpr TRegID R3 = 3;

// With the parameter set, the exit may close a loop (its target lies at or below the block
// generated) and checks for a pending interrupt.
class BlockLinksTest : public BackEndTest, public ::testing::WithParamInterface<bool> {
 protected:
  BlockLinksTest() { backEnd.blockSubjectAddress = GetParam() ? 0x3000 : 0x2FFF; }

  // The exit to target at the buffer's start, its end marker, then pieces of code that each
  // leave for a block of their own: first (subject address 0x1111), second (0x2222) and,
  // beyond a conditional branch's reach of the exit, far (0x3333).
  void plantExitAndCode() {
    restartBuffer();
    backEnd.plantJumpToBlock(&target);
    backEnd.endBlock(nullptr);
    backEnd.emit(END_OF_CODE_MARKER);
    for (auto& [code, block] :
         {std::pair<TargetAddress*, BasicBlock*>{&first, &firstLeft}, {&second, &secondLeft}, {&far, &farLeft}}) {
      if (code == &far)
        while (backEnd.getCurrentPosition() < buffer.startAddress() + 0x9000) backEnd.emit(ppcNop());
      *code = backEnd.getCurrentPosition();
      backEnd.loadImmediate64(R3, block);
      backEnd.emit(ppcBlr());
    }
  }
  // The unlinked exits forEachUnlinkedExit finds in the exit's code.
  std::vector<std::pair<TargetAddress, BasicBlock*>> unlinkedExits() {
    std::vector<std::pair<TargetAddress, BasicBlock*>> found;
    BlockLinks::forEachUnlinkedExit(
        buffer.startAddress(),
        [](void* data, TargetAddress site, BasicBlock* block) {
          static_cast<std::vector<std::pair<TargetAddress, BasicBlock*>>*>(data)->emplace_back(site, block);
        },
        &found);
    return found;
  }
  // The exit's site, as forEachUnlinkedExit gives it before any link.
  TargetAddress site() {
    const auto found = unlinkedExits();
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? 0 : found[0].first;
  }
  // Runs the code from the exit: the subject address of the block it left for.
  std::uint32_t runExit() { return run()->subjectAddress.get(); }

  BasicBlock target{0x3000};
  BasicBlock firstLeft{0x1111};
  BasicBlock secondLeft{0x2222};
  BasicBlock farLeft{0x3333};
  TargetAddress first = 0;
  TargetAddress second = 0;
  TargetAddress far = 0;
};

TEST_P(BlockLinksTest, ALinkedExitGoesWhereTheCodePointerLeadsWhateverItWasLinkedTo) {
  struct Case {
    const char* name;
    int linkedTo;  // 0 unlinked, 1 first, 2 second, 3 far
    int pointer;   // the code the target's pointer holds when the exit runs
  };
  const Case cases[] = {{"unlinked", 0, 1},
                        {"linked to the pointer's code", 1, 1},
                        {"linked, then the pointer moved on", 1, 2},
                        {"linked to the other code", 2, 1},
                        {"linked to far code", 3, 3},
                        {"linked to far code, then the pointer moved on", 3, 1}};
  const std::uint32_t left[] = {0, 0x1111, 0x2222, 0x3333};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plantExitAndCode();
    const TargetAddress at = site();
    const TargetAddress codes[] = {0, first, second, far};
    if (c.linkedTo != 0) {
      target.setTargetCodePtr(reinterpret_cast<TargetCode>(codes[c.linkedTo]));
      ASSERT_TRUE(BlockLinks::link(at, &target, codes[c.linkedTo]));
      EXPECT_TRUE(unlinkedExits().empty()) << "a linked exit is not offered again";
      // Near code is reached by the test's own branch (beq), far code by a b.
      bool found = false;
      for (std::uint32_t i = 0; i < BlockLinks::MAXIMUM_EXIT_WORDS; ++i) {
        const auto* word = reinterpret_cast<const std::uint32_t*>(at) + i;
        const auto from = static_cast<std::int32_t>(codes[c.linkedTo] - reinterpret_cast<TargetAddress>(word));
        found |= *word == (c.linkedTo == 3 ? ppcB(from) : ppcBc(BRANCH_IF_TRUE, CR0_EQ, from));
      }
      EXPECT_TRUE(found) << "the direct branch";
    }
    target.setTargetCodePtr(reinterpret_cast<TargetCode>(codes[c.pointer]));
    EXPECT_EQ(runExit(), left[c.pointer]);
  }
}

// With an interrupt pending, an exit that checks leaves for the run glue with its target,
// linked or not; one that does not check goes on into the code.
TEST_P(BlockLinksTest, AnExitThatChecksLeavesForTheRunGlueWhenAnInterruptIsPending) {
  for (bool linked : {false, true}) {
    SCOPED_TRACE(linked);
    plantExitAndCode();
    target.setTargetCodePtr(reinterpret_cast<TargetCode>(first));
    if (linked) ASSERT_TRUE(BlockLinks::link(site(), &target, first));
    context->interruptPending = 1;
    EXPECT_EQ(run(), GetParam() ? &target : &firstLeft);
    context->interruptPending = 0;
    EXPECT_EQ(run(), &firstLeft);
  }
}

TEST_P(BlockLinksTest, OnlyAnUnlinkedExitToTheBlockWithinReachIsLinked) {
  BasicBlock other(0x4000);
  struct Case {
    const char* name;
    const BasicBlock* block;
    std::int64_t beyond;  // added to the first code's address
    bool linkedBefore;
  };
  const Case cases[] = {{"another block", &other, 0, false},
                        {"out of a branch's reach", &target, std::int64_t{1} << 25, false},
                        {"already linked", &target, 0, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plantExitAndCode();
    const TargetAddress at = site();
    if (c.linkedBefore) ASSERT_TRUE(BlockLinks::link(at, &target, second));
    const std::vector<std::uint32_t> before = emitted();
    EXPECT_FALSE(BlockLinks::link(at, c.block, first + c.beyond));
    EXPECT_EQ(emitted(), before) << "nothing written";
  }
  // The farthest reach: code out of it by one word either way is refused.
  plantExitAndCode();
  const TargetAddress at = site();
  const std::vector<std::uint32_t> before = emitted();
  std::uint32_t b = 0;
  while (b < BlockLinks::MAXIMUM_EXIT_WORDS && reinterpret_cast<const std::uint32_t*>(at)[b] != ppcB(4)) ++b;
  const TargetAddress branch = at + 4 * b;
  EXPECT_FALSE(BlockLinks::link(at, &target, branch + (std::int64_t{1} << 25)));
  EXPECT_FALSE(BlockLinks::link(at, &target, branch - (std::int64_t{1} << 25) - 4));
  EXPECT_EQ(emitted(), before);
  EXPECT_TRUE(BlockLinks::link(at, &target, branch + (std::int64_t{1} << 25) - 4));
  plantExitAndCode();
  EXPECT_TRUE(BlockLinks::link(site(), &target, branch - (std::int64_t{1} << 25)));
}

// Linking happens while the code pointer already holds the linked code. Whatever part of
// the link an exit sees while it is written, it still goes there: each mix of the unlinked
// and the linked words is run.
TEST_P(BlockLinksTest, AnExitSeenHalfLinkedStillGoesWhereThePointerLeads) {
  plantExitAndCode();
  const TargetAddress at = site();
  auto* words = reinterpret_cast<std::uint32_t*>(at);
  const std::vector<std::uint32_t> unlinked(words, words + BlockLinks::MAXIMUM_EXIT_WORDS);
  target.setTargetCodePtr(reinterpret_cast<TargetCode>(first));
  ASSERT_TRUE(BlockLinks::link(at, &target, first));
  const std::vector<std::uint32_t> linked(words, words + BlockLinks::MAXIMUM_EXIT_WORDS);
  std::vector<std::uint32_t> differing;
  for (std::uint32_t i = 0; i < BlockLinks::MAXIMUM_EXIT_WORDS; ++i)
    if (unlinked[i] != linked[i]) differing.push_back(i);
  ASSERT_FALSE(differing.empty());
  for (std::uint32_t mix = 0; mix < (1u << differing.size()); ++mix) {
    for (std::uint32_t bit = 0; bit < differing.size(); ++bit)
      words[differing[bit]] = ((mix >> bit) & 1) != 0 ? linked[differing[bit]] : unlinked[differing[bit]];
    SCOPED_TRACE(mix);
    EXPECT_EQ(runExit(), 0x1111u);
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, BlockLinksTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("checkingForInterrupts") : std::string("forwards");
                         });

}  // namespace
