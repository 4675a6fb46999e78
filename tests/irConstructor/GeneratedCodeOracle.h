#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CodeGeneratorHarness.h"
#include "OracleHarness.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "irBuilders/exits/BlockExitLinks.h"

// The oracle with its third column: the block the IR column evaluated is also generated into
// host code by the block driver and run through the run glue on the bench's thread context
// and memory (subject addresses are host addresses there). Every exit of the block leads to
// a block whose code returns to the glue, which gives back the block left for: its address
// is the EIP, its tag the one the lazy flags are rectified with.
namespace oracle {

class GeneratedCodeOracle : public OracleHarness {
 protected:
  GeneratedCodeOracle();
  ~GeneratedCodeOracle() override;

  // The block driver: the main one (the ordering and scheduling driver), or the alternative
  // one that translation uses by default.
  bool mainDriver = false;

 private:
  bool runGenerated(RunResult* result);
  bool leavesForAComputedTarget();
  BasicBlock* exitBlock(std::uint32_t address, std::uint64_t tag);

  codegentest::FreshCodeArea code{64 * 1024, 16 * 1024 * 1024};
  TargetCodeBuffer buffer;
  BackEnd backEnd;
  BackEnd* savedBackEnd;
  std::vector<std::unique_ptr<BasicBlock>> exits;
  // The cases whose block leaves for a computed target.
  std::vector<std::string> computedExitCases;
  ScopedLink<decltype(BlockExitLinks::findOrCreateBlock)> find;
};

}  // namespace oracle
