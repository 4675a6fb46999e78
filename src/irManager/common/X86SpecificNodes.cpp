// The operations of the x86-specific classes that have no code generation of their own.
#include "errorManager/jx/common/Report.h"
#include "irManager/common-autogen/IRNodeClasses.h"

void X86DivideExpr::generate() { reportInternalError("Reached an unimplemented generate."); }
void X86FldenvExpr::generate() { reportInternalError("Reached an unimplemented generate."); }
void X86FclexExpr::generate() { reportInternalError("Reached an unimplemented generate."); }
void StringMoveExpr::generate() { reportInternalError("Reached an unimplemented generate."); }
void StringStoreExpr::generate() { reportInternalError("Reached an unimplemented generate."); }
void StringLodsExpr::generate() { reportInternalError("Reached an unimplemented generate."); }
void StringCompareExpr::generate() { reportInternalError("Reached an unimplemented generate."); }
void StringScanExpr::generate() { reportInternalError("Reached an unimplemented generate."); }
