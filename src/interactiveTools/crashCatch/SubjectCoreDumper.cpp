#include "interactiveTools/crashCatch/SubjectCoreDumper.h"

#include "fuse/common/BaseFuse.h"
#include "interactiveTools/common/DebugManagerSwitches.h"

bool SubjectCoreDumper::prepare(ThreadContext*, const siginfo_t*, std::uint64_t) { return false; }

bool isSuidDumpable() { return secureStart == 0; }

CoreDumper* newSubjectCoreDumper() { return new SubjectCoreDumper(); }
bool nativeCoreDumpsAllowed() { return ALLOW_NATIVE_COREDUMPS; }
