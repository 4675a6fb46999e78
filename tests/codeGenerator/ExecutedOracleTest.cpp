// The block drivers and the block exits, executed against the IR reference evaluator.
#include <gtest/gtest.h>

#include <algorithm>

#include "ExecutedOracle.h"
#include "codeGenerator/common/BlockGeneration.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "irBuilders/common/GenericExpressionInterface.h"
#include "irManager/common/GenerationOptions.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace codegentest {
namespace {

constexpr std::uint32_t EAX = 0, ECX = 1, EDX = 2, UNPINNED = 12, OTHER_UNPINNED = 13;
constexpr std::uint32_t NEXT = 0x08049000, TAKEN = 0x0804A000;

class BlockDriverTest : public ExecutedOracleTest, public ::testing::WithParamInterface<Driver> {};

OracleState entryState() {
  OracleState state;
  for (std::uint32_t id = 0; id < 16; ++id) state.registers[id] = 0x01010101u * (id + 1);
  return state;
}

// Register moves between pinned and register-file registers, and a jump to a known block.
TEST_P(BlockDriverTest, RegisterMovesAndAKnownExitAgreeWithTheEvaluator) {
  writeRegister(EAX, readRegister(ECX));
  writeRegister(UNPINNED, readRegister(EDX));
  writeRegister(OTHER_UNPINNED, readRegister(EAX));
  writeRegister(EDX, readRegister(UNPINNED));
  exitTo(NEXT);
  const OracleState entry = entryState();
  const OracleRun result = run(GetParam(), entry);
  EXPECT_TRUE(agree(result));
  EXPECT_EQ(result.registers[EAX], entry.registers[ECX]);
  EXPECT_EQ(result.registers[UNPINNED], entry.registers[EDX]);
  EXPECT_EQ(result.registers[OTHER_UNPINNED], entry.registers[ECX]) << "a read sees the block's own write";
  EXPECT_EQ(result.registers[EDX], entry.registers[EDX]);
}

// The value tested against zero chooses between two known blocks.
TEST_P(BlockDriverTest, ANonZeroTestLeavesForTheBlockItsValueChooses) {
  for (std::uint32_t value : {0u, 1u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(value);
    OracleState state = entryState();
    state.registers[UNPINNED] = value;
    writeRegister(EAX, readRegister(UNPINNED));
    branchExit(readRegister(UNPINNED), TAKEN, NEXT);
    EXPECT_TRUE(agree(run(GetParam(), state)));
  }
}

INSTANTIATE_TEST_SUITE_P(Drivers, BlockDriverTest, ::testing::Values(Driver::ALTERNATIVE, Driver::MAIN));

class DriverOrderTest : public RecordedOrderTest {
 protected:

  // A register read and a register write made by hand, in the slots given.
  RegisterReadExpr* read(void* slot, std::uint32_t id) {
    auto* node = constructNode<RegisterReadExpr>(slot, nullptr, nullptr);
    node->registerId = id;
    node->flags |= NodeFlag::REGISTER_READ;
    node->resultCount = 1;
    return node;
  }
  RegisterWriteCompareOperation* write(void* slot, std::uint32_t id, Expression* value, bool live) {
    Expression* operands[] = {value};
    auto* node = constructNode<RegisterWriteCompareOperation>(slot, operands, nullptr);
    node->registerId = id;
    node->flags |= NodeFlag::REGISTER_WRITE;
    if (live) {
      ir()->operations.append(node);
      AbstractOperation::incrementUseCount(node);
    }
    return node;
  }
};

TEST_F(DriverOrderTest, ABlockWhoseOnlyLiveNodeIsItsBranchIsThatBranchAlone) {
  write(ir()->allocateNode(), 13, readRegister(12), false);
  exitTo(0x1000);
  run(Driver::ALTERNATIVE, OracleState{});
  EXPECT_EQ(types(), std::vector<std::uint32_t>{GotoBranch::TYPE});
}

// A node without uses is not generated, but its operands are walked with it: an operand with
// other users comes before nodes made between the two.
TEST_F(DriverOrderTest, TheAlternativeDriverWalksTheOperandsOfANodeItDoesNotGenerate) {
  void* deadSlot = ir()->allocateNode();
  void* betweenSlot = ir()->allocateNode();
  void* operandSlot = ir()->allocateNode();
  RegisterReadExpr* operand = read(operandSlot, 12);
  RegisterReadExpr* between = read(betweenSlot, 13);
  write(deadSlot, 14, operand, false);
  RegisterWriteCompareOperation* first = write(ir()->allocateNode(), 15, operand, true);
  RegisterWriteCompareOperation* second = write(ir()->allocateNode(), 16, between, true);
  exitTo(0x1000);
  AbstractOperation* exit = ir()->exitNode;
  run(Driver::ALTERNATIVE, OracleState{});
  EXPECT_EQ(recorder.nodes, (std::vector<AbstractOperation*>{operand, between, first, second, exit}));
}

TEST_F(DriverOrderTest, InCreationOrderTheMainDriverGeneratesInCreationOrder) {
  const std::uint8_t before = generationOptions.gbInOrderGenerate;
  generationOptions.gbInOrderGenerate = 1;
  std::vector<AbstractOperation*> made;
  for (std::uint32_t id = 12; id < 18; ++id) {
    RegisterReadExpr* value = read(ir()->allocateNode(), id);
    made.push_back(value);
    made.push_back(write(ir()->allocateNode(), id + 8, value, true));
  }
  exitTo(0x1000);
  made.push_back(ir()->exitNode);
  run(Driver::MAIN, OracleState{});
  generationOptions.gbInOrderGenerate = before;
  EXPECT_EQ(recorder.nodes, made);
}

int pendingCalls = 0;
extern "C" void countPendingCall(ThreadContext*) { ++pendingCalls; }

// The main driver appends the pending call's two nodes after the scheduled code, and the
// final node, which never waits in the ready list, comes last.
TEST_F(DriverOrderTest, APendingCallAppendsItsNodesBeforeTheExit) {
  writeRegister(20, readRegister(12));
  exitTo(0x1000);
  pendingCalls = 0;
  EXPECT_TRUE(agree(run(Driver::MAIN, OracleState{}, nullptr, reinterpret_cast<TargetAddress>(&countPendingCall))));
  EXPECT_EQ(pendingCalls, 1);
  const std::vector<std::uint32_t> order = types();
  ASSERT_GE(order.size(), 3u);
  EXPECT_EQ(std::vector<std::uint32_t>(order.end() - 3, order.end()),
            (std::vector<std::uint32_t>{333, 327, GotoBranch::TYPE}));
  EXPECT_EQ(std::count(order.begin(), order.end(), GotoBranch::TYPE), 1);
}

TEST_F(DriverOrderTest, ThePickerStartsAtTheBlocksOffsetInItsLine) {
  for (int i = 0; i < 3; ++i) backEnd.emit(ppcNop());
  exitTo(0x1000);  // nothing is picked, so the picker keeps its start
  const std::uint8_t fullBefore = generationOptions.fullBlownBbGeneration;
  generationOptions.fullBlownBbGeneration = 1;
  generateBlock(&generation, current.get(), 0);
  generationOptions.fullBlownBbGeneration = fullBefore;
  EXPECT_EQ(TraversalOrdering::of(&generation)->pickerState.group.codeOffset, 12u);
}

}  // namespace
}  // namespace codegentest

namespace codegentest {
namespace {

// A block generated into a region too small for it: every node still generates, nothing is
// written past the region, the buffer is not ok and endBlock gives the size the block has
// in a region large enough.
TEST_P(BlockDriverTest, ABlockInARegionTooSmallRunsEveryGeneratorAndWritesNothingPastTheEnd) {
  auto build = [this] {
    for (std::uint32_t id = 12; id < 20; ++id) writeRegister(id + 8, readRegister(id));
    writeRegister(EAX, readRegister(UNPINNED));
    exitTo(NEXT);
  };
  NodeOrderObserver recorder;
  GenerationObserver* plain = generation.observer;
  generation.observer = &recorder;
  freshPieces = false;  // both runs write at one place: the second must stay inside the first's
  build();
  const OracleRun large = run(GetParam(), entryState());
  const std::size_t generated = recorder.nodes.size();
  EXPECT_TRUE(agree(large));

  constexpr std::uint32_t UNTOUCHED = 0x7C0004ACu;
  std::fill(code.words(), code.words() + CODE_BYTES / 4, UNTOUCHED);
  codeBytes = 16;
  recorder.nodes.clear();
  build();
  const OracleRun small = run(GetParam(), entryState());
  generation.observer = plain;
  EXPECT_FALSE(small.fitted);
  EXPECT_FALSE(buffer.ok);
  EXPECT_EQ(recorder.nodes.size(), generated) << "every node generated";
  EXPECT_EQ(small.size, large.size);
  for (std::size_t i = codeBytes / 4; i < CODE_BYTES / 4; ++i)
    ASSERT_EQ(code.words()[i], UNTOUCHED) << "word " << i << " lies past the region";
}

// Nodes a closed scope took out of the member are not generated, what waited for them is,
// and the member's body label is bound where its scheduled code starts.
TEST_F(DriverOrderTest, AnExcludedNodeIsLeftOutAndTheBodyLabelIsBoundBeforeTheScheduledCode) {
  writeRegister(20, readRegister(12));
  writeRegister(21, readRegister(13));
  AbstractOperation* kept = ir()->registerDefinitions[20];
  AbstractOperation* excluded = ir()->registerDefinitions[21];
  ir()->pairs.append({excluded, kept});
  ir()->excluded.append(excluded);
  exitTo(0x1000);
  GroupMemberRecord member;
  member.block = exitBlock(0x0FF0);
  member.flags = GroupMemberRecord::IN_GROUP | GroupMemberRecord::GENERATED;
  member.entryLabel = backEnd.newLabel();
  GroupMemberRecord outside;
  outside.block = exitBlock(0x1000);
  member.firstSuccessor = &outside;
  GroupGenerationRecord record;
  record.current = &member;
  record.members.push_back(&member);
  const TargetAddress start = backEnd.getCurrentPosition();
  generateLabelledBlock(&generation, current.get(), &record);
  EXPECT_NE(record.bodyLabel, 0);
  EXPECT_EQ(backEnd.labelAddress(record.bodyLabel), start);
  EXPECT_EQ(std::count(recorder.nodes.begin(), recorder.nodes.end(), excluded), 0);
  EXPECT_EQ(std::count(recorder.nodes.begin(), recorder.nodes.end(), kept), 1);
}

// Without rewriting the write keeps its operand: no node is rewritten on the way.
TEST_F(DriverOrderTest, WithoutRewritingTheAlternativeDriverChangesNoNode) {
  Expression* value = readRegister(12);
  writeRegister(20, value);
  AbstractOperation* write = ir()->registerDefinitions[20];
  exitTo(0x1000);
  run(Driver::ALTERNATIVE, OracleState{});
  EXPECT_EQ(types(), (std::vector<std::uint32_t>{RegisterReadExpr::TYPE, RegisterWriteCompareOperation::TYPE,
                                                 GotoBranch::TYPE}));
  EXPECT_EQ(write->operands[0], value);
}

}  // namespace
}  // namespace codegentest

namespace codegentest {
namespace {

// Without rewriting, the alternative driver still folds an address's added constant into the
// displacement of the load that uses it.
TEST_F(DriverOrderTest, WithoutRewritingOnlyTheDisplacementsOfLoadsAndStoresFold) {
  Expression* base = readRegister(12);
  Expression* load = GenericExpressionInterface::createLoad32Expr(
      ir(), GenericExpressionInterfaceIRMkI::addImm32(ir(), base, 8), 4, false);
  writeRegister(20, load);
  exitTo(0x1000);
  OracleState state;
  state.registers[12] = ORACLE_WINDOW;
  for (std::uint32_t i = 0; i < 16; ++i) state.window[i] = static_cast<std::uint8_t>(0xA0 + i);
  const OracleRun result = run(Driver::ALTERNATIVE, state);
  EXPECT_TRUE(agree(result));
  EXPECT_EQ(result.registers[20], 0xACADAEAFu);
  EXPECT_EQ(load->operands[0], base);
  EXPECT_EQ(load->immediates[0], 12u);
}

}  // namespace
}  // namespace codegentest
