#pragma once

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "../interpreter/Tppc/ExecutedPPCOracle.h"
#include "../interpreter/Tppc/PPCOperationNames.h"
#include "ExecutedOracle.h"
#include "irManager/common/GenerationOptions.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tlinux/TargetPlatform.h"

namespace codegentest {

// The executed oracle for vector nodes: the XMM registers live in vector registers while the
// block runs, as with SSE on (the entry state sets REG_SSE_ENABLED through sseState), and the
// blocks are rewritten as a translation rewrites them.
//
// Every word generated here must be one the target interpreter executes itself (a fault
// path or a roll-forward that meets it goes on). The vector-unit words among them are run,
// when the suite ends, in the interpreter's executed oracle over random images against
// native execution (mtvscr's source a VSCR value, as the image's whole quadword keeps it).
class VectorOracleTest : public ExecutedOracleTest {
 protected:
  VectorOracleTest() : optionsBefore(generationOptions), sseBefore(SSE_ENABLED) {
    generationOptions.irModifierBb = 1;
    SSE_ENABLED = true;
    afterGeneration = [](const std::vector<std::uint32_t>& words) {
      for (std::uint32_t word : words) {
        const std::string name = ppctest::operationOf(word);
        EXPECT_TRUE(!name.empty() && ppctest::forwardedOperations().count(name) == 0)
            << std::hex << "0x" << word << " (" << name << ") is not executed by the target interpreter";
        if (word >> 26 == 4) vectorWords().insert(word);
      }
    };
  }

  static std::set<std::uint32_t>& vectorWords() {
    static std::set<std::uint32_t> words;
    return words;
  }

  // The suite's vector-unit words, each over random images, interpreted against native (in
  // batches of one native block each).
  static void TearDownTestSuite() {
    constexpr std::size_t IMAGES = 4, BATCH = 4096;
    const std::vector<std::uint32_t> words(vectorWords().begin(), vectorWords().end());
    vectorWords().clear();
    ppcoracle::Random random(0x5EED0300);
    const bool altivecBefore = hostHasAltivec;
    for (std::size_t first = 0; first < words.size() * IMAGES; first += BATCH) {
      std::vector<ppcoracle::Case> cases(std::min(BATCH, words.size() * IMAGES - first));
      for (std::size_t i = 0; i < cases.size(); ++i) {
        random.fill(cases[i].entry);
        cases[i].entry.state.setNip(0x10000000 + 4 * i);
        cases[i].word = words[(first + i) / IMAGES];
        ppcoracle::asVscrSource(random, cases[i]);
      }
      const std::vector<std::string> mismatches = ppcoracle::compare(cases, 0x5EED0300 + first);
      EXPECT_TRUE(mismatches.empty()) << mismatches.size() << " of " << cases.size() << " differ; the first:\n"
                                      << (mismatches.empty() ? std::string() : mismatches.front());
    }
    hostHasAltivec = altivecBefore;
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
