/*
 * Plants a substitute routine for an x87 instruction when the prologue lets it go on and the
 * stack, as known at translation time, would not fault.
 */
#include "irConstructor/Sx86/X87SubstituteBuilders.h"

namespace irx87 {

void plantOnStack(Delegate* delegate, Operands* handler, std::uint32_t parameter, std::uint32_t reads,
                  bool pushes) {
  if (delegate->x87Prologue(handler)) return;
  bool faults = pushes && delegate->x87SlotValid(delegate->x87Slot(7));
  for (std::uint32_t i = 0; i < reads; ++i) faults = faults || !delegate->x87SlotValid(delegate->x87Slot(i));
  if (faults) {
    delegate->standIn(handler);
    return;
  }
  delegate->setupForX87Substitute(delegate->dataManagement, handler->instruction,
                                  static_cast<std::uint8_t>(parameter), handler);
  // The low seven bits are the row: parameter 133 plants row 5, while the set-up call above got
  // all eight bits.
  delegate->plantX87Row(0, parameter & 127u, static_cast<int>(parameter), handler->instruction);
}

}  // namespace irx87
