// The sixteen x86 conditions on the flag words.
#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/X86InterpreterCommon.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"

// Conditions come in pairs: an odd number is the negation of the even one below it.
bool X86VoskInterpreterDelegate::conditionHolds(const DelegateState* state, std::uint32_t condition) {
  auto set = [state](std::uint32_t id) { return readRegisterFileWord(state->registers, id) != 0; };
  bool holds;
  switch ((condition >> 1) & 7) {
    case 0:  // O
      holds = set(REG_OF);
      break;
    case 1:  // B
      holds = set(REG_CF);
      break;
    case 2:  // E
      holds = set(REG_ZF);
      break;
    case 3:  // BE
      holds = set(REG_CF) || set(REG_ZF);
      break;
    case 4:  // S
      holds = set(REG_SF);
      break;
    case 5:  // P
      holds = set(REG_PF);
      break;
    case 6:  // L
      holds = set(REG_SF) != set(REG_OF);
      break;
    default:  // LE
      holds = set(REG_ZF) || set(REG_SF) != set(REG_OF);
      break;
  }
  return holds != ((condition & 1) != 0);
}
