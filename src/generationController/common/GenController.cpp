#include "generationController/common/GenController.h"

#include <sched.h>

#include "errorManager/jx/common/Report.h"

namespace {

GenController theGenController;

}  // namespace

GenController* GenController::obtainGenController(ThreadContext*) {
  std::uint8_t expected = 1;
  while (!__atomic_compare_exchange_n(&theGenController.available, &expected, 0, false, __ATOMIC_ACQUIRE,
                                      __ATOMIC_RELAXED)) {
    expected = 1;
    sched_yield();
  }
  return &theGenController;
}

void GenController::releaseGenController(GenController* controller, ThreadContext*) {
  if (controller != &theGenController) reportInternalError("GenController::releaseGenController: invalid pointer");
  __atomic_store_n(&theGenController.available, 1, __ATOMIC_RELEASE);
}

BasicBlock* GenController::translateBlock(ThreadContext*, BasicBlock* block) {
  reportInternalError("Function not implemented.");
  return block;
}

BasicBlock* GenController::translateGroupBlock(ThreadContext*, BasicBlock* block) {
  reportInternalError("Function not implemented.");
  return block;
}
