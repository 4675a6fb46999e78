#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "IRSemantics.h"
#include "irManager/common/IR.h"

// The reference evaluator of the IR: it runs a block's IR on a machine-state image (a
// register file and subject memory at host addresses equal to subject addresses) with the
// values the back end must give. Effects run in program order (stores, roots and register
// definitions in operation-list order, each live load at its place in the LoadStoreArray);
// dead nodes do nothing; an expression is evaluated once per node, when first needed.
// After each expression its value must lie within its possible-bits mask, and a class
// without semantics fails: either is a test failure naming the class and the serial.

enum class ByteOrder { BIG, LITTLE };

// An access the run could not make: at or above 4 GiB, or to a page without the access.
struct EvaluationFault {
  const AbstractOperation* node = nullptr;
  std::uint64_t address = 0;
};

struct BlockOutcome {
  bool faulted = false;
  EvaluationFault fault;
  // The exit taken: next subject address and tag of the terminating branch.
  bool exited = false;
  std::uint32_t nextAddress = 0;
  std::uint64_t nextTag = 0;
  std::vector<std::uint32_t> registers;  // the final register file, by RegisterID
  // The live register definitions that store nothing (kept for precise state recovery), in
  // program order.
  std::vector<const AbstractOperation*> definitions;
};

// The value of one node from its operand values and immediates (the per-node semantics
// the back end's models reuse); false for a class without them.
bool evaluateNode(const AbstractOperation* node, const NodeInputs& inputs, IRValue* value);

// The name of node's class, for messages.
std::string nodeClassName(const AbstractOperation* node);

class IREvaluator {
 public:
  // order: the byte order translated code runs with; the plain memory classes use it, the
  // byte-reversed ones the other.
  explicit IREvaluator(ByteOrder order = ByteOrder::BIG) : order(order) {}

  // The value of a leaf (or of any node, overriding its semantics); it must lie within the
  // node's possible bits.
  void bind(const AbstractOperation* node, IRValue value);
  void bind(const AbstractOperation* node, std::uint64_t value) { bind(node, IRValue{value, 0}); }

  // One expression with the bound inputs; a fault leaves *fault set and gives 0.
  IRValue evaluateExpression(Expression* expression, EvaluationFault* fault = nullptr);
  // Whether a conditional branch or a label branch is taken, with the bound inputs.
  bool branchTaken(AbstractOperation* branch);
  // The block built in ir, run on the register file `registers`.
  BlockOutcome evaluateBlock(IR* ir, const std::vector<std::uint32_t>& registers);
  // The x87 rounding control the host mode follows until a rounding-mode change (the
  // thread's mode when the block is entered).
  void setEntryRoundingControl(std::uint32_t control) { roundingControl = control & 3; }

 private:
  struct Faulted {
    EvaluationFault fault;
  };
  IRValue valueOf(AbstractOperation* node);
  static void checkPossibleBits(const AbstractOperation* node, IRValue value);
  IRValue load(AbstractOperation* node);
  void run(AbstractOperation* node);
  std::uint64_t addressOf(AbstractOperation* node);
  void access(AbstractOperation* node, std::uint64_t address, std::uint32_t bytes, bool store, std::uint8_t* data);

  IRValue registerValue(const AbstractOperation* read);
  IRValue resultValue(AbstractOperation* result);
  void runAtomic(AbstractOperation* node);
  void runString(AbstractOperation* node);
  void writeRegister(std::uint32_t id, IRValue value);

  ByteOrder order;
  std::map<const AbstractOperation*, IRValue> values;
  // The register file at block entry (what reads see) and the one writes change.
  std::vector<std::uint32_t> entryRegisters;
  BlockOutcome* outcome = nullptr;
  // The rounding control the last rounding-mode change set (x87 encoding, 0 nearest).
  std::uint32_t roundingControl = 0;
};
