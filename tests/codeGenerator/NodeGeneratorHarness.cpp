/*
 * Runs one node over many operand sets in a single piece of code and collects what each set left
 * behind. Operand values are written into the context's spill slots while the code is being
 * emitted; the code loads them, executes the node and parks the results in slots of the same set,
 * which are read back after the run. The reference value for comparison comes from the evaluator,
 * without running any code.
 */
#include "NodeGeneratorHarness.h"

#include <cstring>

#include "utilities/Tppc/PowerPCEncoders.h"

using namespace calltest;

namespace nodegentest {

namespace {

// Register numbers form one flat range, with 32 to 63 the floating-point ones; the choice between
// ld/std and lfd/stfd rests on this.
bool isFloat(TRegID r) { return r >= 32 && r < 64; }

// The spill slots of operand set k: its two operand values on entry, then the result and
// the two operands afterwards, then the branch marker.
constexpr std::uint32_t SLOTS_PER_SET = 6;

void loadRegister(BackEnd& backEnd, TRegID r, std::uint32_t slot) {
  backEnd.emit(isFloat(r) ? ppcLfd(field5(r), spillSlot(slot), R4) : ppcLd(field5(r), spillSlot(slot), R4));
}
void storeRegister(BackEnd& backEnd, TRegID r, std::uint32_t slot) {
  backEnd.emit(isFloat(r) ? ppcStfd(field5(r), spillSlot(slot), R4) : ppcStd(field5(r), spillSlot(slot), R4));
}

}  // namespace

std::vector<Slots> slotChoices(bool floatResult, bool floatOperands, std::uint32_t operands) {
  const TRegID result = floatResult ? FPR_RESULT : GPR_RESULT;
  const TRegID a = floatOperands ? FPR_A : GPR_A, b = floatOperands ? FPR_B : GPR_B;
  std::vector<Slots> choices = {{result, a, b}};
  // A result of the other register kind cannot share an operand's register, so only the separate
  // placement is left.
  if (floatResult != floatOperands) return choices;
  // For two general operands the choices are {5, 6, 7}, {6, 6, 7} and {7, 6, 7}. The shared ones
  // show whether the node overwrites an operand before it has finished reading it.
  choices.push_back({a, a, b});
  if (operands > 1) choices.push_back({b, a, b});
  return choices;
}

std::vector<std::vector<std::uint64_t>> operandSetsOf(const std::vector<std::uint64_t>& values,
                                                      std::uint32_t operands) {
  std::vector<std::vector<std::uint64_t>> sets;
  for (std::uint64_t a : values) {
    if (operands < 2) {
      sets.push_back({a});
      continue;
    }
    // Ordered pairs, equal ones included: the values 1 and 2 give {1, 1}, {1, 2}, {2, 1} and {2,
    // 2}, so n values make n * n sets.
    for (std::uint64_t b : values) sets.push_back({a, b});
  }
  return sets;
}

std::vector<std::uint32_t> NodeGeneratorTest::wordsOf(AbstractOperation* node, const Slots& slots) {
  restartBuffer();
  for (std::size_t i = 0; i < slots.size(); ++i) node->registerSlots[i] = slots[i];
  node->generate();
  std::vector<std::uint32_t> words = emitted();
  // The code is only read, not linked or run, so its labels are dropped before the next piece of
  // code is generated.
  backEnd.resetLabelState();
  return words;
}

std::vector<Outcome> NodeGeneratorTest::execute(AbstractOperation* node, const Slots& slots,
                                                const std::vector<std::vector<std::uint64_t>>& operandSets) {
  restartBuffer();
  for (std::size_t i = 0; i < slots.size(); ++i) node->registerSlots[i] = slots[i];
  const bool label = dynamic_cast<LabelBranch*>(node) != nullptr;
  for (std::size_t k = 0; k < operandSets.size(); ++k) {
    // Set 2 starts at slot 12: operands in 12 and 13, result in 14, operands afterwards in 15 and
    // 16, marker in 17. No two sets share a slot, so one run serves them all.
    const std::uint32_t base = static_cast<std::uint32_t>(k * SLOTS_PER_SET);
    for (std::size_t i = 0; i < operandSets[k].size(); ++i) {
      std::memcpy(reinterpret_cast<char*>(context) + spillSlot(base + static_cast<std::uint32_t>(i)),
                  &operandSets[k][i], 8);
      loadRegister(backEnd, slots[1 + i], base + static_cast<std::uint32_t>(i));
    }
    std::uint16_t taken = 0;
    if (label) {
      taken = backEnd.newLabel();
      // The same node is generated once per set, so it needs a fresh label each time; a label is
      // bound to one place only.
      node->immediates[0] = taken;
      // r12 is the branch marker. A taken branch lands on the li that makes it 1, while falling
      // through jumps over that li and stores the 0, provided the node's code leaves r12 alone.
      backEnd.emit(ppcLi(12, 0));
    }
    node->generate();
    if (label) {
      const std::uint16_t after = backEnd.newLabel();
      backEnd.plantBranchToLabel(after);
      backEnd.bindLabel(taken);
      backEnd.emit(ppcLi(12, 1));
      backEnd.bindLabel(after);
      backEnd.emit(ppcStd(12, spillSlot(base + 5), R4));
    } else {
      storeRegister(backEnd, slots[0], base + 2);
    }
    // Stored after the result, so a test can see whether the operand registers survived. Where the
    // result shares an operand's register, that operand reads back as the result.
    for (std::size_t i = 0; i < operandSets[k].size(); ++i)
      storeRegister(backEnd, slots[1 + i], base + 3 + static_cast<std::uint32_t>(i));
  }
  backEnd.plantJumpToBlock(codegentest::returnBlock());
  // The label branches can be resolved only once every label is bound, so linking comes after the
  // last set and before the run.
  backEnd.S_link(nullptr);
  run();
  std::vector<Outcome> outcomes(operandSets.size());
  for (std::size_t k = 0; k < operandSets.size(); ++k) {
    const std::uint32_t base = static_cast<std::uint32_t>(k * SLOTS_PER_SET);
    outcomes[k].result = parked(context, base + 2);
    outcomes[k].operands[0] = parked(context, base + 3);
    outcomes[k].operands[1] = parked(context, base + 4);
    // Meaningful for a label branch only, since other nodes write no marker; likewise the result
    // slot is written only for nodes that are not label branches.
    outcomes[k].branched = parked(context, base + 5) != 0;
  }
  return outcomes;
}

IRValue NodeGeneratorTest::expected(const AbstractOperation* node, const std::vector<std::uint64_t>& values) {
  // A label branch yields no value, so the evaluator is asked whether it is taken, and the answer
  // is returned as 1 or 0 to compare with the marker.
  if (auto* branch = dynamic_cast<const LabelBranch*>(node)) {
    IREvaluator evaluator;
    for (std::size_t i = 0; i < values.size(); ++i) evaluator.bind(branch->operands[i], values[i]);
    return IRValue{evaluator.branchTaken(const_cast<LabelBranch*>(branch)) ? 1u : 0u, 0};
  }
  NodeInputs inputs;
  for (std::size_t i = 0; i < values.size(); ++i) inputs.operands[i].low = values[i];
  for (std::uint32_t i = 0; i < node->immediateCount; ++i) inputs.immediates[i] = node->immediates[i];
  IRValue value;
  // A failed expectation does not stop the test, so the caller still gets a value back.
  EXPECT_TRUE(evaluateNode(node, inputs, &value)) << nodeClassName(node) << " has no semantics";
  return value;
}

}  // namespace nodegentest
