#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"

#include "errorManager/jx/common/Report.h"

// Translated code does not run yet: the routines that carry these out on the thread context
// come with the run-time support of translated code.
void subst_Cpuid(ThreadContext*) { reportInternalError("Function not implemented."); }

void subst_IllegalInst(ThreadContext*) { reportInternalError("Function not implemented."); }
