/*
 * Gives the block management tests a scope for the run words and an initialised thread context,
 * which the caller must delete.
 */
#pragma once

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "../../support/ChildProcess.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/common/RunModeWords.h"

namespace blocktest {

// Sets the run words for one test and puts the defaults back afterwards.
class RunWords {
 public:
  RunWords(std::uint32_t swap, std::uint32_t glue, std::uint32_t order) {
    swapMode = swap;
    glueSelector = glue;
    runDataOrder = order;
  }
  // Writes fixed defaults, not the values found on entry, so two of these scopes must not nest.
  ~RunWords() {
    swapMode = SWAP_MODE_NATURAL;
    glueSelector = 2;
    runDataOrder = 2;
  }
};

inline ThreadContext* newBlockContext() {
  ThreadContext* context = new ThreadContext();
  context->initialise();
  return context;
}

using testsupport::statusOfChild;

}  // namespace blocktest
