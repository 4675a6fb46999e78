// The exit sequences of group-block members, with member records and a generation record
// built by the test: which nodes leave the member, in which order, with which targets.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "ExecutedOracle.h"
#include "codeGenerator/Tppc/CodeGeneratorNodes.h"
#include "codeGenerator/Tppc/GenerationLinks.h"
#include "codeGenerator/common/BlockGeneration.h"
#include "irManager/common/GenerationOptions.h"
#include "utilities/common/ScopedLink.h"

namespace codegentest {
namespace {

// These are expression types, the same numbers that types() lists for the recorded nodes. Each of
// the four names a compare that carries a label. In the tables below the non-zero form leads to
// the first successor and the zero form to the second.
constexpr std::uint32_t NON_ZERO_LABEL = 58, ZERO_LABEL = 34, EQ_IMM_LABEL = 37,
                        NE_IMM_LABEL = 51;

// Each test describes the member's successors, builds one exit with branchExit, exitTo or
// computedExit, and calls generate(). The checks then read what generation left behind: the node
// order in the recorder, the epilogues in the record and the flags on the successors. The member
// under test is always members[0], so resizing the list to 1 drops earlier successors but keeps
// it.
class ExitSequenceTest : public RecordedOrderTest {
 protected:
  ExitSequenceTest() {
    recorder.skipReads = true;
    member.block = exitBlock(0x1000);
    member.flags = GroupMemberRecord::IN_GROUP | GroupMemberRecord::GENERATED;
    member.entryLabel = backEnd.newLabel();
    record.current = &member;
    record.members.push_back(&member);
  }
  ~ExitSequenceTest() override {
    // An epilogue of nonzero length has a byte array at its position, which is released here. One
    // of length 0 has no array to delete.
    for (Epilogue* epilogue : record.epilogues)
      if (epilogue->length != 0) delete[] reinterpret_cast<std::uint8_t*>(epilogue->position);
  }

  // A successor record, in the group (and still to be generated) or not.
  GroupMemberRecord* successor(std::uint32_t address, bool inGroup) {
    // The vector owns the records through unique_ptr, so the raw pointers kept in record.members
    // and in the exits stay valid when it grows.
    successors.push_back(std::make_unique<GroupMemberRecord>());
    GroupMemberRecord* s = successors.back().get();
    s->block = exitBlock(address);
    s->entryLabel = backEnd.newLabel();
    if (inGroup) {
      s->flags = GroupMemberRecord::IN_GROUP;
      // The order of insertion matters: a member that directly follows the one under test and is
      // not yet generated counts as next.
      record.members.push_back(s);
    }
    return s;
  }
  void generate() {
    restartBuffer();
    generateLabelledBlock(&generation, current.get(), &record);
  }
  GroupMemberRecord member;
  GroupGenerationRecord record;
  std::vector<std::unique_ptr<GroupMemberRecord>> successors;
};

TEST_F(ExitSequenceTest, TheFourConditionalExitCases) {
  struct Case {
    const char* name;
    bool firstInGroup, secondInGroup;
    bool secondIsNext;  // otherwise no member is next
    std::vector<std::uint32_t> nodes;
    int labelOf;  // the branch's label: 0 a new one, 1 the first successor's entry, 2 the second's
    std::size_t epilogues;
  };
  // The rows show a pattern. 326 stands once for each successor in the group and 333, 328 once for
  // each one outside it, while 329 is added where control must go to a group member that is not
  // next. In the first row the outside exit sits between 336 and 337 and has an epilogue; in the
  // last row both exits stay in the sequence.
  const std::vector<Case> cases = {
      {"out-of-line taken", false, true, true, {NON_ZERO_LABEL, 331, 336, 333, 328, 337, 332, 326}, 0, 1},
      {"direct to the fall-through", true, true, false, {ZERO_LABEL, 331, 326, 329, 332, 326}, 2, 0},
      {"direct to the taken", true, true, true, {NON_ZERO_LABEL, 331, 326, 332, 326}, 1, 0},
      {"both inline", false, false, false, {ZERO_LABEL, 331, 333, 328, 332, 330, 333, 328}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder.nodes.clear();
    record.members.resize(1);
    record.epilogues.clear();
    GroupMemberRecord* first = successor(0x2000, c.firstInGroup);
    GroupMemberRecord* second = successor(0x3000, c.secondInGroup);
    // GENERATED is what keeps a group member from being next. In the second row both successors
    // get it, so neither can be fallen into; in the third row the second stays without it and is
    // next.
    if (!c.secondIsNext && c.secondInGroup) second->flags |= GroupMemberRecord::GENERATED;
    if (c.firstInGroup) first->flags |= GroupMemberRecord::GENERATED;
    member.firstSuccessor = first;
    member.secondSuccessor = second;
    member.fallThrough = second;
    branchExit(readRegister(12), 0x2000, 0x3000);
    generate();
    ir()->reset();
    ir()->releaseNodeChunks();
    EXPECT_EQ(types(), c.nodes);
    EXPECT_EQ(record.epilogues.size(), c.epilogues);
    // This must stop the test, because nodes[0] is read right after it.
    ASSERT_FALSE(recorder.nodes.empty());
    const std::uint32_t label = recorder.nodes[0]->immediates[0];
    if (c.labelOf == 1) EXPECT_EQ(label, first->entryLabel);
    if (c.labelOf == 2) EXPECT_EQ(label, second->entryLabel);
    // In the first row labelOf is 0, but the new label can still be checked, since it must be the
    // one the epilogue starts with. In the last row no record holds the new label, so it is not
    // compared.
    if (c.epilogues == 1) EXPECT_EQ(label, record.epilogues[0]->label);
  }
}

TEST_F(ExitSequenceTest, ASingleExitBranchesOnlyToAMemberThatIsNotNext) {
  for (bool next : {true, false}) {
    SCOPED_TRACE(next);
    recorder.nodes.clear();
    record.members.resize(1);
    GroupMemberRecord* target = successor(0x2000, true);
    if (!next) {
      successor(0x4000, true);
      // The filler member was appended after the target. The swap gives the order member, 0x4000,
      // 0x2000, so the target is in the group but no longer next.
      std::swap(record.members[1], record.members[2]);
    }
    member.firstSuccessor = target;
    exitTo(0x2000);
    generate();
    ir()->reset();
    ir()->releaseNodeChunks();
    const std::vector<std::uint32_t> expected = next ? std::vector<std::uint32_t>{326} : std::vector<std::uint32_t>{326, 329};
    EXPECT_EQ(types(), expected);
    // The flag is set even when the target is next and no 329 is generated, so it marks a member
    // that is reached at all, not just one that is jumped to.
    EXPECT_NE(target->flags & GroupMemberRecord::BRANCHED_TO, 0u);
  }
}

TEST_F(ExitSequenceTest, AComputedExitTestsTheFirst4096OutsideSuccessorsInline) {
  // The test never deletes this list. Generation is expected to clear the member's pointer to it,
  // so a round that needs known successors allocates a new list.
  auto* known = new std::vector<GroupMemberRecord*>();
  for (std::uint32_t i = 0; i < 4097; ++i) known->push_back(successor(0x100000 + 4 * i, false));
  member.knownSuccessors = known;
  computedExit(readRegister(12));
  generate();
  const std::vector<std::uint32_t> order = types();
  EXPECT_EQ(std::count(order.begin(), order.end(), EQ_IMM_LABEL), 4096);
  EXPECT_EQ(record.epilogues.size(), 4096u);
  ASSERT_GE(order.size(), 2u);
  // The 4097th successor, at 0x104000, gets no compare of its own. It is left to the closing pair
  // 333, 334, which also ends the sequences with few successors.
  EXPECT_EQ(std::vector<std::uint32_t>(order.end() - 2, order.end()), (std::vector<std::uint32_t>{333, 334}));
  EXPECT_EQ(member.knownSuccessors, nullptr);
}

// The compares of a computed target are word compares in a process of the process-emulation
// object and doubleword compares otherwise.
TEST_F(ExitSequenceTest, ComputedTargetsAreComparedAsTheProcessWants) {
  for (bool words : {true, false}) {
    SCOPED_TRACE(words);
    ScopedLink<decltype(GenerationLinks::wordTargetCompares)> kind(
        GenerationLinks::wordTargetCompares, words ? +[] { return true; } : +[] { return false; });
    recorder.nodes.clear();
    // One successor in the group and one outside give the two kinds of compare, 325 and
    // EQ_IMM_LABEL, so both are checked for their size.
    member.knownSuccessors = new std::vector<GroupMemberRecord*>{successor(0x6000, true), successor(0x7000, false)};
    computedExit(readRegister(12));
    generate();
    ir()->reset();
    ir()->releaseNodeChunks();
    const std::uint32_t expected = words ? 2 : 3;
    for (const AbstractOperation* node : recorder.nodes)
      if (node->expressionType == 325 || node->expressionType == EQ_IMM_LABEL) EXPECT_EQ(node->sizeType, expected);
    // Without this count the loop above would also pass if no compare had been recorded.
    EXPECT_EQ(std::count_if(recorder.nodes.begin(), recorder.nodes.end(),
                            [](const AbstractOperation* node) {
                              return node->expressionType == 325 || node->expressionType == EQ_IMM_LABEL;
                            }),
              2);
  }
}

TEST_F(ExitSequenceTest, AMemberAlreadyBranchedToIsReachedThroughTheNotEqualForm) {
  for (bool branchedTo : {false, true}) {
    SCOPED_TRACE(branchedTo);
    recorder.nodes.clear();
    GroupMemberRecord* target = successor(0x5000, true);
    // Setting the flag beforehand stands for an earlier exit that already reached this member.
    if (branchedTo) target->flags |= GroupMemberRecord::BRANCHED_TO;
    member.knownSuccessors = new std::vector<GroupMemberRecord*>{target};
    computedExit(readRegister(12));
    generate();
    ir()->reset();
    ir()->releaseNodeChunks();
    // The first visit needs just 325 before the closing pair. A later one compares for not equal
    // and, on the equal side, runs the same 326, 329 that a single exit uses for a member that is
    // not next.
    const std::vector<std::uint32_t> expected = branchedTo
                                                    ? std::vector<std::uint32_t>{NE_IMM_LABEL, 331, 326, 329, 332, 330, 333, 334}
                                                    : std::vector<std::uint32_t>{325, 333, 334};
    EXPECT_EQ(types(), expected);
    EXPECT_NE(target->flags & GroupMemberRecord::BRANCHED_TO, 0u);
  }
}

}  // namespace
}  // namespace codegentest
