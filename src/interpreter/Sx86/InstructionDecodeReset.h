#pragma once

#include "interpreter/Sx86/InstructionFetchBuffer.h"
#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "x86Decoder/X86NInstruction.h"

class X86VoskInterpreter;

// What the block loop does before the first byte of every instruction at linear address
// `address`: the handlers' EIP becomes the address less the CS base, the stop and
// end-of-block flags clear, the fetch buffer and the decode record of the decoder instance
// for the current code size (16-bit while the running tag says so) start afresh with that
// instance's address size. Gives that record; or, for an instruction the fetch buffer gave
// up as longer than the architecture allows, sets its invalid flag, stops before it and
// gives nullptr: it is not decoded.
X86NInstruction<InstructionFetchBuffer>* beginInterpretedInstruction(X86VoskInterpreter* interpreter,
                                                                     SubjectAddress address);
