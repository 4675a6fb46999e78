#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "IREvaluator.h"
#include "InterpBench.h"

// Runs x86 bytes through the interpreter bench on one copy of a state and the reference
// evaluator on another, over IR a case builds for them, and reports what differs among the
// register ids and memory bytes the case names.
struct DifferentialCase {
  std::vector<std::uint8_t> bytes;  // one instruction, at `at` (mapped by the caller)
  std::uint32_t at = 0;
  struct Range {
    std::uint32_t address;
    std::uint32_t length;
  };
  std::vector<Range> memory;             // compared bytes (mapped by the caller)
  std::vector<std::uint32_t> registers;  // compared RegisterIDs
  // Builds the block's IR; registerValue gives a leaf bound to a register's value before
  // the instruction.
  std::function<void(IR* ir, const std::function<Expression*(std::uint32_t)>& registerValue)> build;
  // Runs the rewrite pass on the built IR before it is evaluated.
  bool rewrite = false;
};

struct DifferentialReport {
  std::vector<std::uint32_t> registers;  // ids that differ
  std::vector<std::uint32_t> bytes;      // addresses that differ
  BlockOutcome outcome;                  // the evaluator's run
  bool interpreterLeft = false;          // the interpreter left through the restart point
  bool interpreterFaulted = false;       // the interpreter's access faulted
  std::uint32_t interpreterFaultAddress = 0;
};

DifferentialReport runDifferential(interpbench::Bench& bench, const DifferentialCase& c);
