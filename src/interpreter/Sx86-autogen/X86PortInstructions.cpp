// Port input and output. A subject program has no port to reach, so IN and OUT complete as
// instructions without effect: no port is accessed, the accumulator keeps its value, DX is
// not read and the block goes on. The forms with a port byte pass over it.
#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"

namespace {

constexpr std::uint32_t PORT_BYTE = 1;

// The port byte, when the form has one, is taken from the instruction and passed over; EIP
// moves past the whole instruction, whose length the decoder then returns.
void completePortInstruction(X86OperandHandler* operands, std::uint32_t portBytes) {
  X86OperandHandler::Record* record = operands->instruction;
  if (portBytes != 0) record->fetch8();
  operands->registers->eip += record->cursor - record->start;
}

}  // namespace

void X86VoskInterpreterDelegate::interIn_ALIb(OH_OpReg8_Imm8* operands) {
  completePortInstruction(operands, PORT_BYTE);
}
void X86VoskInterpreterDelegate::interIn_AXIb(OH_AX_Port8* operands) { completePortInstruction(operands, PORT_BYTE); }
void X86VoskInterpreterDelegate::interIn_EAXIb(OH_EAX_Port8* operands) { completePortInstruction(operands, PORT_BYTE); }
void X86VoskInterpreterDelegate::interIn_ALDX(OH_AL_DX* operands) { completePortInstruction(operands, 0); }
void X86VoskInterpreterDelegate::interIn_AXDX(OH_Reg16_Reg16* operands) { completePortInstruction(operands, 0); }
void X86VoskInterpreterDelegate::interIn_EAXDX(OH_EAX_DX* operands) { completePortInstruction(operands, 0); }
void X86VoskInterpreterDelegate::interOut_IbAL(OH_Port8_AL* operands) { completePortInstruction(operands, PORT_BYTE); }
void X86VoskInterpreterDelegate::interOut_IbAX(OH_Port8_AX* operands) { completePortInstruction(operands, PORT_BYTE); }
void X86VoskInterpreterDelegate::interOut_IbEAX(OH_Port8_EAX* operands) {
  completePortInstruction(operands, PORT_BYTE);
}
void X86VoskInterpreterDelegate::interOut_DXAL(OH_DX_AL* operands) { completePortInstruction(operands, 0); }
void X86VoskInterpreterDelegate::interOut_DXAX(OH_Reg16_Reg16* operands) { completePortInstruction(operands, 0); }
void X86VoskInterpreterDelegate::interOut_DXEAX(OH_DX_EAX* operands) { completePortInstruction(operands, 0); }
