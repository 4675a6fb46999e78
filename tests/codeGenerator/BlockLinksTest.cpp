// Direct links between translated blocks: an exit to a known block, linked to code, branches
// there only while the block's code pointer holds that code, and leaves through the pointer
// otherwise; linking refuses what is not an unlinked exit to the block within reach.
#include <cstdint>
#include <cstring>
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

class BlockLinksTest : public BackEndTest {
 protected:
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

TEST_F(BlockLinksTest, ALinkedExitGoesWhereTheCodePointerLeadsWhateverItWasLinkedTo) {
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
      // Near code is reached by the test's own branch, far code by the branch after it.
      const auto* test = reinterpret_cast<const std::uint32_t*>(at) + BlockLinks::EXIT_WORDS - 3;
      const auto from = [&](const std::uint32_t* word) {
        return static_cast<std::int32_t>(codes[c.linkedTo] - reinterpret_cast<TargetAddress>(word));
      };
      if (c.linkedTo == 3)
        EXPECT_EQ(test[1], ppcB(from(test + 1)));
      else
        EXPECT_EQ(test[0], ppcBc(BRANCH_IF_TRUE, CR0_EQ, from(test)));
    }
    target.setTargetCodePtr(reinterpret_cast<TargetCode>(codes[c.pointer]));
    EXPECT_EQ(runExit(), left[c.pointer]);
  }
}

TEST_F(BlockLinksTest, OnlyAnUnlinkedExitToTheBlockWithinReachIsLinked) {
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
  // The farthest reach either way.
  for (const std::int64_t reach : {(std::int64_t{1} << 25) - 4, -(std::int64_t{1} << 25)}) {
    plantExitAndCode();
    const TargetAddress at = site();
    EXPECT_TRUE(BlockLinks::link(at, &target, at + 4 * (BlockLinks::EXIT_WORDS - 2) + reach)) << reach;
  }
}

// Linking happens while the code pointer already holds the linked code. Whatever part of
// the link an exit sees while it is written, it still goes there: each mix of the unlinked
// and the linked words is run.
TEST_F(BlockLinksTest, AnExitSeenHalfLinkedStillGoesWhereThePointerLeads) {
  plantExitAndCode();
  const TargetAddress at = site();
  auto* words = reinterpret_cast<std::uint32_t*>(at);
  const std::vector<std::uint32_t> unlinked(words, words + BlockLinks::EXIT_WORDS);
  target.setTargetCodePtr(reinterpret_cast<TargetCode>(first));
  ASSERT_TRUE(BlockLinks::link(at, &target, first));
  const std::vector<std::uint32_t> linked(words, words + BlockLinks::EXIT_WORDS);
  std::vector<std::uint32_t> differing;
  for (std::uint32_t i = 0; i < BlockLinks::EXIT_WORDS; ++i)
    if (unlinked[i] != linked[i]) differing.push_back(i);
  ASSERT_FALSE(differing.empty());
  for (std::uint32_t mix = 0; mix < (1u << differing.size()); ++mix) {
    for (std::uint32_t bit = 0; bit < differing.size(); ++bit)
      words[differing[bit]] = ((mix >> bit) & 1) != 0 ? linked[differing[bit]] : unlinked[differing[bit]];
    SCOPED_TRACE(mix);
    EXPECT_EQ(runExit(), 0x1111u);
  }
}

}  // namespace
