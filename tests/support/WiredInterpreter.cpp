// Test programs of the interpreter run with the roads the translator's wiring
// (TranslatorWiring.cpp) gives the interpreter's own parts: each thread context makes its
// interpreter, and the fault code steps interrupted stores with the target interpreter.
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "interpreter/Tppc/PPCTargetInterpreterAdapter.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"

namespace {

bool wireInterpreter() {
  MachineStateLinks::createInterpreter = &threadInterpreter::makeThreadInterpreter;
  MachineStateLinks::deleteInterpreter = &threadInterpreter::deleteThreadInterpreter;
  MachineStateLinks::resetInterpreterStop = &threadInterpreter::resetStopOf;
  MachineStateLinks::interpreterLastAccess = &threadInterpreter::lastAccessOf;
  MachineStateLinks::forceInterpretation = &threadInterpreter::forceInterpretationOf;
  MachineStateLinks::interpreterAccessFault = &threadInterpreter::accessFaultOf;
  MachineStateLinks::abandonInterpretedInstruction = &threadInterpreter::abandonInstructionOf;
  MachineStateLinks::createPPCTargetInterpreter = &createPPCTargetInterpreter;
  return true;
}

const bool wired = wireInterpreter();

}  // namespace
