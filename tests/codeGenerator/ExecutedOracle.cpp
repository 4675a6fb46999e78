/*
 * Runs a block of IR twice from the same entry state, once in the reference evaluator and once as
 * generated code on the host, and reports where the two disagree. A test builds nodes with the
 * read, write and exit helpers, calls run(), and passes the result to agree(). Both executions use
 * one window of memory mapped at a fixed address, so run() refills it between them. The links that
 * look up successor blocks are redirected to the fixture, which gives each exit address a block
 * whose code returns to the test. A subclass records the order in which nodes are generated.
 */
#include "ExecutedOracle.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <sstream>

#include "codeGenerator/common/BlockGeneration.h"
#include "irBuilders/exits/BlockExitBuilders.h"
#include "irBuilders/exits/BlockExitLinks.h"
#include "irManager/common/ConditionalBranch.h"
#include "irManager/common/GenerationOptions.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationController/common/CodeGenerationWiring.h"
#include "translationDataManager/blockManagement/BranchTargetTable.h"

namespace codegentest {

namespace {

// The fixture the redirected links work for. They are lambdas without captures, so they reach the
// fixture through this pointer, which means only one fixture can be live at a time.
ExecutedOracleTest* active = nullptr;

// The code every exit block leads to: back to the run glue with r3 the block.
TargetCode returnCode() { return returnBlock()->getTargetCodePtr(); }

}  // namespace

// The high word goes in the lower-numbered register: 1.0, with bits 0x3FF0000000000000, puts
// 0x3FF00000 in id and 0 in id + 1.
void OracleState::setDouble(std::uint32_t id, double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, 8);
  registers[id] = static_cast<std::uint32_t>(bits >> 32);
  registers[id + 1] = static_cast<std::uint32_t>(bits);
}

// The three links are saved in the initializer list, before the body replaces them, so that the
// destructor can put them back.
ExecutedOracleTest::ExecutedOracleTest()
    : current(std::make_unique<BasicBlock>(0x08048000u)),
      savedFind(BlockExitLinks::findOrCreateBlock),
      savedAllocate(BlockExitLinks::allocateBranchTargetTable),
      savedStoreTag(BlockExitLinks::storeBranchTargetTag) {
  active = this;
  freshPieces = true;
  wireCodeGeneration();
  // The tag and address match the block made above and the tag that the exit helpers pass.
  generation.observer->currentTag = 0x80;
  generation.observer->currentAddress = 0x08048000;
  BlockExitLinks::findOrCreateBlock = [](ThreadContext*, std::uint32_t address, const std::uint64_t*) {
    return active->exitBlock(address);
  };
  BlockExitLinks::allocateBranchTargetTable = [](ThreadContext*, BasicBlockCommon*) { return new BranchTargetTable(); };
  BlockExitLinks::storeBranchTargetTag = [](BranchTargetTable*, const std::uint64_t*) {};
  // IR under test holds window addresses as constants, so the mapping must land exactly here.
  // MAP_FIXED_NOREPLACE refuses to displace an existing mapping, and a kernel that doesn't know
  // the flag may return another address, hence the comparison with the address and not just with
  // MAP_FAILED.
  void* memory = mmap(reinterpret_cast<void*>(std::uintptr_t{ORACLE_WINDOW}), ORACLE_WINDOW_BYTES,
                      PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (memory != reinterpret_cast<void*>(std::uintptr_t{ORACLE_WINDOW})) std::abort();
  window = static_cast<std::uint8_t*>(memory);
}

ExecutedOracleTest::~ExecutedOracleTest() {
  munmap(window, ORACLE_WINDOW_BYTES);
  delete current->branchTargetTable;
  BlockExitLinks::findOrCreateBlock = savedFind;
  BlockExitLinks::allocateBranchTargetTable = savedAllocate;
  BlockExitLinks::storeBranchTargetTag = savedStoreTag;
  active = nullptr;
}

Expression* ExecutedOracleTest::readRegister(std::uint32_t id, std::uint32_t dataKind, std::uint32_t sizeType) {
  return GenericExpressionInterfaceIRMkI::readRegister(ir(), static_cast<RegisterID>(id), dataKind, sizeType);
}

void ExecutedOracleTest::writeRegister(std::uint32_t id, Expression* value) {
  GenericExpressionInterfaceIRMkI::writeRegister(ir(), static_cast<RegisterID>(id), value);
}

// Asking twice for an address gives the same block. The blocks are held by pointer, so growing the
// list leaves earlier results valid.
BasicBlock* ExecutedOracleTest::exitBlock(std::uint32_t address) {
  for (const auto& block : exits)
    if (block->subjectAddress.get() == address) return block.get();
  exits.push_back(std::make_unique<BasicBlock>(address));
  exits.back()->setTargetCodePtr(returnCode());
  return exits.back().get();
}

void ExecutedOracleTest::exitTo(std::uint32_t address) {
  const std::uint64_t tag = 0x80;
  createGotoBranch(context, current.get(), address, &tag, ir());
}

void ExecutedOracleTest::branchExit(Expression* condition, std::uint32_t trueAddress, std::uint32_t falseAddress) {
  const std::uint64_t tag = 0x80;
  createConditionalBranch(context, current.get(), condition, trueAddress, &tag, falseAddress, &tag, ir());
}

void ExecutedOracleTest::computedExit(Expression* address) {
  const std::uint64_t tag = 0x80;
  createComputedBranchAlways(context, current.get(), address, &tag, ir());
}

BranchTargetTable* ExecutedOracleTest::table() {
  if (current->branchTargetTable == nullptr) current->branchTargetTable = new BranchTargetTable();
  return current->branchTargetTable;
}

// With a record, the block is generated as a group member, and driver and pendingCall are not
// used. Without one, driver selects the full or the alternative generator.
OracleRun ExecutedOracleTest::run(Driver driver, const OracleState& state, GroupGenerationRecord* record,
                                  TargetAddress pendingCall) {
  OracleRun result;
  std::memcpy(window, state.window.data(), ORACLE_WINDOW_BYTES);
  IREvaluator evaluator;
  result.expected = evaluator.evaluateBlock(ir(), state.registers);
  result.expectedWindow.assign(window, window + ORACLE_WINDOW_BYTES);
  // The evaluator's stores went into the live window, so the entry bytes are put back; otherwise
  // the generated code would start from the evaluator's results.
  std::memcpy(window, state.window.data(), ORACLE_WINDOW_BYTES);

  std::copy(state.registers.begin(), state.registers.end(), context->registers);
  restartBuffer(codeBytes);
  if (beforeBlock) beforeBlock();
  GenerationStatus status{0, 0};
  if (record != nullptr) {
    // The record may already hold Epilogues from earlier members; only those added from this index
    // on are placed.
    const std::size_t epiloguesBefore = record->epilogues.size();
    generateLabelledBlock(&generation, current.get(), record);
    placeGroupStandIns(record, epiloguesBefore);
  } else {
    const std::uint8_t fullBefore = generationOptions.fullBlownBbGeneration;
    generationOptions.fullBlownBbGeneration = driver == Driver::MAIN;
    generateBlock(&generation, current.get(), pendingCall);
    generationOptions.fullBlownBbGeneration = fullBefore;
  }
  result.size = endBlockGeneration(&generation, &status);
  result.fitted = buffer.ok && status.status == 0;
  if (afterGeneration) afterGeneration(emitted());
  // Code that did not fit or link is never entered. The registers and window copied below then
  // hold no results of the block, and agree() reports the failure through fitted.
  if (result.fitted) {
    BasicBlock* left = BackEndTest::run();
    result.exitAddress = left->subjectAddress.get();
  }
  result.registers.assign(context->registers, context->registers + 306);
  result.window.assign(window, window + ORACLE_WINDOW_BYTES);
  // Empties the IR so that a test can build and run another case in the same fixture.
  ir()->reset();
  ir()->releaseNodeChunks();
  return result;
}

void ExecutedOracleTest::placeGroupStandIns(GroupGenerationRecord* record, std::size_t firstEpilogue) {
  // The next member follows the member's code; every other member is placed after it.
  std::vector<GroupMemberRecord*> others;
  if (GroupMemberRecord* next = record->nextMember()) others.push_back(next);
  for (GroupMemberRecord* member : record->members)
    if (member != record->current && member->inGroup() && member != record->nextMember()) others.push_back(member);
  for (GroupMemberRecord* member : others) {
    if (backEnd.labelAddress(member->entryLabel) != 0) continue;
    backEnd.bindLabel(member->entryLabel);
    backEnd.plantJumpToBlock(member->block);
  }
  // The Epilogues go after the group, their labels and relocations with them.
  for (std::size_t i = firstEpilogue; i < record->epilogues.size(); ++i) {
    Epilogue* epilogue = record->epilogues[i];
    const TargetAddress place = backEnd.getCurrentPosition();
    if (epilogue->length != 0) {
      // Labels inside the Epilogue move by the distance its code moves: from 0x5000 to 0x9000 they
      // gain 0x4000. This needs the old position, so it comes before the copy and before position
      // is overwritten.
      backEnd.relocateLabelsInRange(epilogue->position, epilogue->position + epilogue->length,
                                    static_cast<std::int64_t>(place - epilogue->position));
      const auto* words = reinterpret_cast<const std::uint32_t*>(epilogue->position);
      for (std::uint64_t w = 0; w < epilogue->length / 4; ++w) backEnd.emit(words[w]);
      // The Epilogue's code was in a heap array of its own, freed once its words are emitted. The
      // zero length keeps a later pass from copying or freeing it again.
      delete[] reinterpret_cast<std::uint8_t*>(epilogue->position);
      epilogue->length = 0;
    }
    epilogue->position = place;
    backEnd.bindLabel(epilogue->label, place);
  }
}

::testing::AssertionResult ExecutedOracleTest::agree(const OracleRun& run) {
  // Gathers every difference before deciding, so one failure shows the exit, registers and window
  // bytes together; an empty text means agreement.
  std::ostringstream differences;
  if (!run.fitted) differences << " the code did not fit or link;";
  if (run.expected.faulted) differences << " the evaluator faulted;";
  if (!run.expected.exited) differences << " the evaluator took no exit;";
  if (run.exitAddress != run.expected.nextAddress)
    differences << std::hex << " exit 0x" << run.exitAddress << " where 0x" << run.expected.nextAddress << ";";
  for (std::uint32_t id = 0; id < run.expected.registers.size() && id < run.registers.size(); ++id)
    if (run.registers[id] != run.expected.registers[id])
      differences << std::dec << " register " << id << std::hex << " 0x" << run.registers[id] << " where 0x"
                  << run.expected.registers[id] << ";";
  for (std::uint32_t i = 0; i < run.window.size(); ++i)
    if (run.window[i] != run.expectedWindow[i])
      differences << std::hex << " byte 0x" << ORACLE_WINDOW + i << " 0x" << unsigned{run.window[i]} << " where 0x"
                  << unsigned{run.expectedWindow[i]} << ";";
  const std::string text = differences.str();
  if (text.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << text;
}

// With skipReads set, register reads are left out of the record and every other node is kept.
void NodeOrderObserver::processNode(AbstractOperation* node) {
  if (!skipReads || node->expressionType != RegisterReadExpr::TYPE) nodes.push_back(node);
}

// Rewriting is turned off for blocks and groups, so that the recorded nodes can be compared with
// the ones the test built.
RecordedOrderTest::RecordedOrderTest()
    : plain(generation.observer),
      rewritingBefore(generationOptions.irModifierBb),
      groupRewritingBefore(generationOptions.irModifierGb) {
  generation.observer = &recorder;
  generationOptions.irModifierBb = 0;
  generationOptions.irModifierGb = 0;
}

RecordedOrderTest::~RecordedOrderTest() {
  generation.observer = plain;
  generationOptions.irModifierBb = rewritingBefore;
  generationOptions.irModifierGb = groupRewritingBefore;
}

std::vector<std::uint32_t> RecordedOrderTest::types() const {
  std::vector<std::uint32_t> out;
  for (const AbstractOperation* node : recorder.nodes) out.push_back(node->expressionType);
  return out;
}

}  // namespace codegentest
