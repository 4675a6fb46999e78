#include "interpreter/Tppc/PPCTargetInterpreter.h"
#include "interpreter/Tppc/PPCTargetInterpreterBits.h"
#include "utilities/Tppc/PowerPCInstructionFields.h"

// The branches. A branch writes NIP, LR and CTR and nothing else; a taken branch sets
// branchTaken so that the instruction cycle leaves NIP where the branch put it. The target
// is not checked: the next fetch is the cycle's concern.

namespace {

constexpr unsigned BO_NO_CONDITION = 16, BO_CONDITION_TRUE = 8, BO_NO_COUNT = 4, BO_COUNT_ZERO = 2;

std::uint64_t& ctrOf(PPCTargetInterpreter* interpreter) {
  return interpreter->context->uc_mcontext.gp_regs[PPCTargetInterpreter::CTR_SLOT];
}
std::uint64_t& lrOf(PPCTargetInterpreter* interpreter) {
  return interpreter->context->uc_mcontext.gp_regs[PPCTargetInterpreter::LR_SLOT];
}

// Step 3: CR bit BI against BO's wanted value, unless BO says no condition.
bool conditionHolds(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word) {
  if ((boOf(word) & BO_NO_CONDITION) != 0) return true;
  const bool bit = (interpreter->crSlot() & crBit(biOf(word))) != 0;
  return bit == ((boOf(word) & BO_CONDITION_TRUE) != 0);
}

// Steps 1 and 2: CTR counts down (whether or not the branch is then taken) and is tested on
// all 64 bits, unless BO says no count.
bool countHolds(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word) {
  if ((boOf(word) & BO_NO_COUNT) != 0) return true;
  std::uint64_t& ctr = ctrOf(interpreter);
  ctr -= 1;
  return (ctr != 0) != ((boOf(word) & BO_COUNT_ZERO) != 0);
}

// LR := NIP + 4 when LK is set; NIP := target when taken.
void conclude(PPCTargetInterpreter* interpreter, PPCTargetInterpreterInstruction word, bool taken,
              std::uint64_t target) {
  if (lkOf(word) != 0) lrOf(interpreter) = interpreter->nip() + 4;
  if (!taken) return;
  interpreter->nip() = target;
  interpreter->branchTaken = true;
}

}  // namespace

void PPCTargetInterpreter::decodeB(PPCTargetInterpreterInstruction word) {
  conclude(this, word, true, (aaOf(word) != 0 ? 0 : nip()) + static_cast<std::uint64_t>(liOf(word)));
}

void PPCTargetInterpreter::decodeBc(PPCTargetInterpreterInstruction word) {
  const std::uint64_t target = (aaOf(word) != 0 ? 0 : nip()) + static_cast<std::uint64_t>(bdOf(word));
  const bool count = countHolds(this, word);
  conclude(this, word, count && conditionHolds(this, word), target);
}

void PPCTargetInterpreter::decodeBclr(PPCTargetInterpreterInstruction word) {
  const std::uint64_t target = lrOf(this) & ~std::uint64_t{3};
  const bool count = countHolds(this, word);
  conclude(this, word, count && conditionHolds(this, word), target);
}

// Neither counts nor tests CTR.
void PPCTargetInterpreter::decodeBcctr(PPCTargetInterpreterInstruction word) {
  conclude(this, word, conditionHolds(this, word), ctrOf(this) & ~std::uint64_t{3});
}
