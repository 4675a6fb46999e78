// What the interpreter asks of the process emulation: the system call of INT 0x80, served
// by the process's i386 conventions.
#include "fuse/common/SyscallEntryLink.h"

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/common/Fuse.h"

void handleThroughConventions(ThreadContext* context) {
  SubjectConventions* conventions = nullptr;
  if (theFuse != nullptr && theFuse->instanceKind == 1) conventions = static_cast<Fuse*>(theFuse)->conventions;
  if (conventions == nullptr) reportInternalError("Function not implemented.");
  conventions->handleSyscall(context);
}
