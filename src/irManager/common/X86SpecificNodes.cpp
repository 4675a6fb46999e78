// The operations of the x86-specific classes that have no code generation of their own.
#include "errorManager/jx/common/Report.h"
#include "irManager/common-autogen/IRNodeClasses.h"

void X86DivideExpr::generate() { reportInternalError("Reached an unimplemented generate."); }
void X86FldenvExpr::generate() { reportInternalError("Reached an unimplemented generate."); }
void X86FclexExpr::generate() { reportInternalError("Reached an unimplemented generate."); }
