// The block drivers and the block exits, executed against the IR reference evaluator.
#include <gtest/gtest.h>

#include <algorithm>

#include "ExecutedOracle.h"
#include "codeGenerator/Tppc/BlockGeneration.h"
#include "codeGenerator/common/TraversalOrdering.h"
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

// The nodes in the order the emission walk turns to them.
class RecordingObserver : public GenerationObserver {
 public:
  void processNode(AbstractOperation* node) override { nodes.push_back(node); }
  std::vector<AbstractOperation*> nodes;
};

class DriverOrderTest : public ExecutedOracleTest {
 protected:
  DriverOrderTest()
      : plain(generation.observer),
        rewritingBefore(generationOptions.irModifierBb),
        groupRewritingBefore(generationOptions.irModifierGb) {
    generation.observer = &recorder;
    // No rewrite walk: the observer sees the emission walk only.
    generationOptions.irModifierBb = 0;
    generationOptions.irModifierGb = 0;
  }
  ~DriverOrderTest() override {
    generation.observer = plain;
    generationOptions.irModifierBb = rewritingBefore;
    generationOptions.irModifierGb = groupRewritingBefore;
  }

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
  std::vector<std::uint32_t> types() const {
    std::vector<std::uint32_t> out;
    for (const AbstractOperation* node : recorder.nodes) out.push_back(node->expressionType);
    return out;
  }

  RecordingObserver recorder;
  GenerationObserver* plain;
  std::uint8_t rewritingBefore;
  std::uint8_t groupRewritingBefore;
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
