// The links of the IR that the x86 side fills in: the x87 precision of the initial
// compatibility tag and the width of a subject register.
#include "irConstructor/Sx86/X86IRFactsWiring.h"

#include "irConstructor/Sx86/X86RegisterFacts.h"
#include "irManager/common/irManagerGlobals.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

void wireX86IRFacts() {
  IRLinks::initialFPPrecision = &initialFPPrecisionSW;
  IRLinks::registerSizeInBits = &getRegisterSizeInBits;
}
