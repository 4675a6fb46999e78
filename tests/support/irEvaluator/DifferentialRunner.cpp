/*
 * Runs one x86 instruction in the interpreter, puts the starting state back, evaluates the IR
 * built for the same case and reports where the two results differ. Only the registers and memory
 * ranges the case lists are restored and compared, so a difference elsewhere goes unreported.
 */
#include "DifferentialRunner.h"

#include <cstring>

#include "IRTestNodes.h"
#include "irBuilders/rewrites/RewritePass.h"

namespace {

// Joins the ranges without separators, so a byte's position is its only tie to an address;
// writeRanges and the final comparison must walk the ranges in this same order.
std::vector<std::uint8_t> readRanges(const DifferentialCase& c) {
  std::vector<std::uint8_t> bytes;
  for (const DifferentialCase::Range& range : c.memory)
    for (std::uint32_t i = 0; i < range.length; ++i) bytes.push_back(interpbench::Bench::host(range.address)[i]);
  return bytes;
}

void writeRanges(const DifferentialCase& c, const std::vector<std::uint8_t>& bytes) {
  std::size_t at = 0;
  for (const DifferentialCase::Range& range : c.memory)
    for (std::uint32_t i = 0; i < range.length; ++i) interpbench::Bench::host(range.address)[i] = bytes[at++];
}

std::vector<std::uint32_t> registerValues(interpbench::Bench& bench) {
  std::vector<std::uint32_t> values(IR::REGISTER_COUNT);
  for (std::uint32_t id = 0; id < IR::REGISTER_COUNT; ++id) values[id] = bench.word(id);
  return values;
}

}  // namespace

DifferentialReport runDifferential(interpbench::Bench& bench, const DifferentialCase& c) {
  DifferentialReport report;
  const std::vector<std::uint8_t> initialMemory = readRanges(c);
  const std::vector<std::uint32_t> initialRegisters = registerValues(bench);

  X86NInstruction<InstructionFetchBuffer>* record = nullptr;
  SubjectExecutionState restartedAt;
  // A fault does not end the run: it is recorded, and the state reached by then is still compared
  // with the IR's.
  const interpbench::FaultRecord fault =
      bench.catchFault([&] { report.interpreterLeft = bench.runInstruction(c.bytes, c.at, &record, &restartedAt); });
  report.interpreterFaulted = fault.faulted;
  report.interpreterFaultAddress = fault.subjectAddress;
  const std::vector<std::uint8_t> interpretedMemory = readRanges(c);
  const std::vector<std::uint32_t> interpretedRegisters = registerValues(bench);
  // The evaluation works on the same memory. If the instruction increments a byte holding 5, the
  // interpreter leaves 6; without this step the IR would make it 7 and a false difference would be
  // reported.
  writeRanges(c, initialMemory);
  for (std::uint32_t id : c.registers) bench.setWord(id, initialRegisters[id]);

  IRTestContext context;
  IREvaluator evaluator;
  c.build(context.ir(), [&](std::uint32_t id) {
    Expression* leaf = makeLeaf(context.ir());
    // Widened with zeros: 0xFFFFFFFF is bound as 0x00000000FFFFFFFF.
    evaluator.bind(leaf, std::uint64_t{initialRegisters[id]});
    return leaf;
  });
  if (c.rewrite) rewriteBasicBlock(context.ir(), true);
  report.outcome = evaluator.evaluateBlock(context.ir(), initialRegisters);
  const std::vector<std::uint8_t> evaluatedMemory = readRanges(c);

  for (std::uint32_t id : c.registers)
    if (interpretedRegisters[id] != report.outcome.registers[id]) report.registers.push_back(id);
  // Runs on across ranges while i restarts: with ranges of 4 and 2 bytes, at 5 is i 1 of the
  // second range.
  std::size_t at = 0;
  for (const DifferentialCase::Range& range : c.memory)
    for (std::uint32_t i = 0; i < range.length; ++i, ++at)
      if (interpretedMemory[at] != evaluatedMemory[at]) report.bytes.push_back(range.address + i);
  return report;
}
