#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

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

// Runs body in a forked child; returns its exit status (or 128 + signal).
template <typename Body>
int statusOfChild(Body body) {
  pid_t pid = fork();
  if (pid == 0) {
    body();
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace blocktest
