// RDTSC's read of the time base and the segment-descriptor lookup of a segment load: short
// fixed sequences whose results a multi-result node hands on. A result nothing reads gets r0.
// The lookup's table operands are doublewords merged from the two words of a table register.
#include <utility>

#include "codeGenerator/Sx86-Tppc/RoutineCalls.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/GenerationLinks.h"
#include "codeGenerator/Tppc/GeneratorSupport.h"
#include "codeGenerator/Tppc/NodeGenerateFrame.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "irManager/common-autogen/IRNodeClasses.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tppc/PowerPCEncoders.h"

namespace {

constexpr std::uint32_t FIRST_SCRATCH_SLOT = 5;
constexpr std::uint32_t DESCRIPTOR_SCRATCH = 7;
// The glue of the little-endian run.
constexpr std::uint32_t LITTLE_ENDIAN_GLUE = 1;

TRegID resultRegister(AbstractOperation* node, unsigned k, TRegID unused) {
  AbstractOperation* result = node->getResult(k);
  const std::int16_t slot = result->registerSlots[0];
  if (slot < 0 || slot >= 32 || result->useCount <= 0) return unused;
  return static_cast<TRegID>(slot);
}

// Result 0 the upper half of one read, result 1 the lower half, both zero-extended.
void generateTimeBaseRead(AbstractOperation* node) {
  theBackEnd->plantReadTimeBase(resultRegister(node, 0, R0), resultRegister(node, 1, R11));
}

// The check word's traps into the flag in t5 (bits 8-23), from the routine's answer for the
// selector; t0 takes the answer.
void checkSelector(const TRegID* temporaries, TRegID selector) {
  const TRegID faults = temporaries[0], flag = temporaries[5];
  PPCRegisterSet kept = noRegisters();
  for (TRegID k = R3; k <= R13; ++k)
    if (k != faults) kept = kept.with(k);
  theBackEnd->emit(ppcMfcr(R11));
  ParameterList& arguments = theBackEnd->parameters;
  arguments.addRegisterParameter(R4);
  arguments.addRegisterParameter(selector);
  theBackEnd->call(boundRoutine(GenerationLinks::segmentLoadFaults), true, arguments, kept, true, faults);
  theBackEnd->emit(ppcMtcrf(0xFF, R11));
  theBackEnd->emit(ppcRlwimi(flag, faults, 8, 8, 23));
}

// Operands: the global table, the local table, the selector; results: base, limit and the
// check word: bit 0 the 32-bit flag, bits 8-15 what a load of the selector into a data
// segment register raises (0 nothing, else the trap), bits 16-23 what a load into SS
// raises. The machine state's routine answers the check, with the thread's tables, before
// the results are written (a result may take the selector's register); every register but
// its scratch and the condition fields keep their values across the call.
void generateDescriptorLookup(AbstractOperation* node) {
  TRegID temporaries[DESCRIPTOR_SCRATCH];
  for (std::uint32_t i = 0; i < DESCRIPTOR_SCRATCH; ++i) temporaries[i] = slotRegister(node, FIRST_SCRATCH_SLOT + i);
  const TRegID check = resultRegister(node, 2, R0), selector = slotRegister(node, 3);
  const TRegID base = resultRegister(node, 0, R0), limit = resultRegister(node, 1, R0);
  theBackEnd->plantSegmentDescriptorFields(temporaries, slotRegister(node, 1), slotRegister(node, 2), selector);
  if (check != R0) checkSelector(temporaries, selector);
  theBackEnd->plantSegmentDescriptorResults(temporaries, base, limit, check);
}

// One doubleword of the two words: a std of it puts word 0 at the lower address and word 1
// at the higher one in either run byte order. r0 carries it, as the result may share a
// register with either word.
void generateSegmentBaseMerge(AbstractOperation* node) {
  std::uint32_t low = slotField(node, 2), high = slotField(node, 1);
  if (glueSelector == LITTLE_ENDIAN_GLUE) std::swap(low, high);
  theBackEnd->emit(ppcMr(R0, low));
  theBackEnd->emit(ppcRldimi(R0, high, 32, 0));
  theBackEnd->emit(ppcMr(slotField(node, 0), R0));
}

}  // namespace

// The registration of this file's generators, generated from the generator column of the
// node catalogue (tools/irnodes): each class whose row names this file, with its function.
#include "codeGenerator/Tppc-autogen/TimeBaseAndDescriptorGeneratesTable.inc"
