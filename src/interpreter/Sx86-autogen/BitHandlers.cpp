// The four bodies of the bit-test handlers, one per operand form.
#include "interpreter/Sx86-autogen/BitHandlers.h"

// Neither this method nor bitTestBody advances EIP, unlike bitScanInstruction.
void X86VoskInterpreterDelegate::bitTestOp_EdGd(X86BitTestOperation operation, bool unusual, OH_RM32_Reg32* operands) {
  integerhandlers::bitTestBody<32, false>(this, operation, unusual, operands);
}

// The register offset is signed: 0xFFFF is -1, so on memory it names bit 7 of the byte just below
// the operand.
void X86VoskInterpreterDelegate::bitTestOp_EwGw(X86BitTestOperation operation, bool unusual, OH_RM16_Reg16* operands) {
  integerhandlers::bitTestBody<16, false>(this, operation, unusual, operands);
}

// An immediate of 35 is masked with 31 and names bit 3, in a register or memory.
void X86VoskInterpreterDelegate::bitTestOp_EdIb(X86BitTestOperation operation, bool unusual, OH_RM32_Imm8* operands) {
  integerhandlers::bitTestBody<32, true>(this, operation, unusual, operands);
}

void X86VoskInterpreterDelegate::bitTestOp_EwIb(X86BitTestOperation operation, bool unusual, OH_RM16_Imm8* operands) {
  integerhandlers::bitTestBody<16, true>(this, operation, unusual, operands);
}
