#include "errorManager/jx/common/Report.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "interpreter/common/GenericSubjectInterpreter.h"

// The run loop's ways into the interpreter. Until the interpreter runs whole blocks,
// reaching either is an internal error.
BasicBlock* GenericSubjectInterpreter::interpretFirstBlock(ThreadContext*, SubjectAddress, X86CompatibilityTag*) {
  reportInternalError("Function not implemented.");
  return nullptr;
}

BasicBlock* X86VoskInterpreter::interpretBlock(X86VoskInterpreter*, SubjectAddress) {
  reportInternalError("Function not implemented.");
  return nullptr;
}
