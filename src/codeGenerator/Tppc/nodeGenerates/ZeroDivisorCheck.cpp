/*
 * Plants the run-time zero test for a divide node when zeroDivisorCheck is on: a compare of the
 * divisor with 0, a branch over the signal call, and the call itself.
 */
#include "codeGenerator/Tppc/GenerationLinks.h"
#include "codeGenerator/Tppc/GeneratorSupport.h"
#include "irManager/common/GenerationContext.h"
#include "irManager/common/GenerationOptions.h"

namespace gen {

namespace {

// The x86 divide error: SIGFPE, errno 0, FPE_INTDIV.
constexpr std::uint32_t DIVIDE_SIGNAL = 8, DIVIDE_ERRNO = 0, DIVIDE_CODE = 1;

}  // namespace

void plantZeroDivisorCheck(const AbstractOperation* node, std::uint32_t divisor, bool doubleword) {
  if (!generationOptions.zeroDivisorCheck) return;
  emit(doubleword ? ppcCmpldi(0, divisor, 0) : ppcCmplwi(0, divisor, 0));
  // Taken when EQ is clear: a divisor of 5 skips the call, 0 falls through into it.
  const std::uint16_t divide = plantForwardBranch(BO_IF_CLEAR, BI_EQ);
  if (GenerationLinks::preciseExceptions() && GenerationLinks::partitionManagerMode() == 1) {
    // This form is given the node's own tag word and subject address.
    theBackEnd->plantSaveAllAndCallWithValue(node->tagWord, node->subjectAddress, DIVIDE_SIGNAL, DIVIDE_ERRNO,
                                             DIVIDE_CODE);
  } else {
    theBackEnd->plantSaveAllAndCall(node->context()->observer, DIVIDE_SIGNAL, DIVIDE_ERRNO, DIVIDE_CODE);
  }
  bindForwardBranch(divide);
}

}  // namespace gen
