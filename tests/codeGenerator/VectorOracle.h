#pragma once

#include "ExecutedOracle.h"
#include "irManager/common/GenerationOptions.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/RunModeWords.h"

namespace codegentest {

// The executed oracle for vector nodes: the XMM registers live in vector registers while the
// block runs, as with SSE on (the entry state sets REG_SSE_ENABLED through sseState), and the
// blocks are rewritten as a translation rewrites them.
class VectorOracleTest : public ExecutedOracleTest {
 protected:
  VectorOracleTest() : optionsBefore(generationOptions), sseBefore(SSE_ENABLED) {
    generationOptions.irModifierBb = 1;
    SSE_ENABLED = true;
  }
  ~VectorOracleTest() override {
    generationOptions = optionsBefore;
    SSE_ENABLED = sseBefore;
  }

  static std::uint32_t xmm(std::uint32_t n) { return REG_XMM0 + 4 * n; }
  Expression* vector(std::uint32_t n) { return readRegister(xmm(n), 2, 5); }
  static OracleState sseState() {
    OracleState state;
    state.registers[REG_SSE_ENABLED] = 1;
    return state;
  }

 private:
  GenerationOptions optionsBefore;
  bool sseBefore;
};

}  // namespace codegentest
