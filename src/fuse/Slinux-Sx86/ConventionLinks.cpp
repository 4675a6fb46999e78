/*
 * Points the dispatch link at a fallback that reports an internal error until wiring replaces it.
 */
#include "fuse/Slinux-Sx86/ConventionLinks.h"

#include "errorManager/jx/common/Report.h"

namespace {

void noDispatcher(ThreadContext*) { reportInternalError("The process has no system-call dispatcher."); }

}  // namespace

namespace ConventionLinks {

void (*dispatchSyscall)(ThreadContext*) = &noDispatcher;

}  // namespace ConventionLinks
