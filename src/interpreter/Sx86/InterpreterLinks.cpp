#include "interpreter/Sx86/InterpreterLinks.h"

#include "errorManager/jx/common/Report.h"

namespace {

void noSystemCalls(ThreadContext*) { reportInternalError("Function not implemented."); }

}  // namespace

namespace InterpreterLinks {

void (*handleSyscall)(ThreadContext*) = &noSystemCalls;

}  // namespace InterpreterLinks
