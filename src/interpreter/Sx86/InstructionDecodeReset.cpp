/*
 * Readies the interpreter's shared state for one instruction and picks the decoder record matching
 * the current code size.
 */
#include "interpreter/Sx86/InstructionDecodeReset.h"

#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

X86NInstruction<InstructionFetchBuffer>* beginInterpretedInstruction(X86VoskInterpreter* interpreter,
                                                                     SubjectAddress address) {
  interpreter->instructionStart = address;
  interpreter->delegate.state->eip = address - interpreter->codeSegmentBase;
  interpreter->stopFlag = 0;
  interpreter->endOfBlockFlag = 0;
  bool code16 = (interpreter->runningTag & X86CompatibilityTag::CODE16) != 0;
  X86NInstruction<InstructionFetchBuffer>* record = code16 ? &interpreter->decode16 : &interpreter->decode32;
  record->beginInstruction(address, code16 ? X86_ADDRESS_SIZE_16 : X86_ADDRESS_SIZE_32);
  // This call may leave through a refused fetch instead of returning, so the EIP and start address
  // are set before it. With a CS base of 0x10000, address 0x11005 has given EIP 0x1005.
  if (!interpreter->fetchBuffer.beginInstruction(address)) {
    record->invalid = 1;
    interpreter->delegate.stopBeforeInstruction();
    return nullptr;
  }
  return record;
}
