// What the interpreter asks of the process emulation: the system call of INT 0x80, served
// by the process's i386 conventions.
#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/common/Fuse.h"
#include "interpreter/Sx86/InterpreterLinks.h"

namespace {

void handleThroughConventions(ThreadContext* context) {
  SubjectConventions* conventions = nullptr;
  if (theFuse != nullptr && theFuse->instanceKind == 1) conventions = static_cast<Fuse*>(theFuse)->conventions;
  if (conventions == nullptr) reportInternalError("Function not implemented.");
  conventions->handleSyscall(context);
}

}  // namespace

// Named in the process emulation library's link options, so that every program linking it
// takes this object and its link in.
extern "C" const bool vexaSyscallEntryLinked = (InterpreterLinks::handleSyscall = &handleThroughConventions, true);
