// The links of the IR that the x86 side fills in: the x87 precision of the initial
// compatibility tag.
#include "irManager/common/irManagerGlobals.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace {

struct IRManagerWiring {
  IRManagerWiring() { IRLinks::initialFPPrecision = &initialFPPrecisionSW; }
} wiring;

}  // namespace
