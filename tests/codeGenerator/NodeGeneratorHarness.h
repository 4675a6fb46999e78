#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "CallTestSupport.h"
#include "CodeGeneratorHarness.h"
#include "IREvaluator.h"
#include "IRTestNodes.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "codeGenerator/common/NodeGenerateRegistration.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "irManager/common/GenerationOptions.h"

// Single nodes generated and run: a node of any class over leaf operands, its register slots
// set by hand (what the allocator would write), its code emitted between loads of the
// operand registers and stores of the result, and run through the run glue. Many operand
// sets run in one piece of code, each parking its words in spill slots of its own.
namespace nodegentest {

// The general and floating-point registers the tests give a node: result, operand 0, 1.
constexpr TRegID GPR_RESULT = 5, GPR_A = 6, GPR_B = 7;
constexpr TRegID FPR_RESULT = 33, FPR_A = 34, FPR_B = 35;

// Slot 0 the result, then the operands.
using Slots = std::vector<TRegID>;
// The three ways a result may lie: in a register of its own, in operand 0's, in operand 1's.
std::vector<Slots> slotChoices(bool floatResult, bool floatOperands, std::uint32_t operands);

// A node of class T over fresh leaves with the immediates, as the tests make every class.
template <class T>
AbstractOperation* makeNode(IR* ir, const std::vector<std::uint32_t>& immediates) {
  Expression* leaves[4] = {};
  for (std::uint32_t i = 0; i < T::OPERANDS; ++i) leaves[i] = makeLeaf(ir);
  std::uint32_t values[12] = {};
  for (std::size_t i = 0; i < immediates.size(); ++i) values[i] = immediates[i];
  return constructNode<T>(ir->allocateNode(), static_cast<Expression* const*>(leaves),
                          static_cast<const std::uint32_t*>(values));
}
using Maker = AbstractOperation* (*)(IR* ir, const std::vector<std::uint32_t>& immediates);
template <class T>
constexpr Maker maker = &makeNode<T>;

// What one operand set left: the result register and the operand registers afterwards, and
// whether a label branch branched.
struct Outcome {
  std::uint64_t result = 0;
  std::uint64_t operands[2] = {};
  bool branched = false;
};

class NodeGeneratorTest : public codegentest::BackEndTest {
 protected:
  NodeGeneratorTest() : saved(generationOptions) {
    generationOptions.zeroDivisorCheck = 0;
    registerNodeGenerates();
  }
  ~NodeGeneratorTest() override { generationOptions = saved; }

  IR* ir() { return test.ir(); }

  template <class T>
  AbstractOperation* make(const std::vector<std::uint32_t>& immediates) {
    return makeNode<T>(ir(), immediates);
  }
  AbstractOperation* make(Maker m, const std::vector<std::uint32_t>& immediates) { return m(ir(), immediates); }
  // The words node's code is, alone in a fresh buffer, with these slots.
  std::vector<std::uint32_t> wordsOf(AbstractOperation* node, const Slots& slots = {GPR_RESULT, GPR_A, GPR_B});
  // node's code run once per operand set (up to two values each), with these slots; a
  // label branch's label is bound past a marker, so that its outcome says whether it branched.
  std::vector<Outcome> execute(AbstractOperation* node, const Slots& slots,
                               const std::vector<std::vector<std::uint64_t>>& operandSets);
  // The evaluator's value of node on the operand values; for a label branch whether it is taken.
  static IRValue expected(const AbstractOperation* node, const std::vector<std::uint64_t>& values);

  IRTestContext test;
  GenerationOptions saved;
};

// Every pair (or single value) of the list.
std::vector<std::vector<std::uint64_t>> operandSetsOf(const std::vector<std::uint64_t>& values,
                                                      std::uint32_t operands);

}  // namespace nodegentest
