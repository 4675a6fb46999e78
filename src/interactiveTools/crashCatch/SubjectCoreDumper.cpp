#include "interactiveTools/crashCatch/SubjectCoreDumper.h"

#include "fuse/common/BaseFuse.h"
#include "fuse/common/FuseLinks.h"
#include "interactiveTools/common/DebugManagerSwitches.h"

bool SubjectCoreDumper::prepare(ThreadContext*, const siginfo_t*, std::uint64_t) { return false; }

bool isSuidDumpable() { return secureStart == 0; }

namespace {

CoreDumper* newDumper() { return new SubjectCoreDumper(); }
bool nativeCoreDumpsAllowed() { return ALLOW_NATIVE_COREDUMPS; }

}  // namespace

// The process emulation writes the subject's core files through this writer, under the
// debug manager's switch. Named in the library's link options, so that every program
// linking the crash reporting takes this object in.
extern "C" const bool vexaSubjectCoreDumperLinked = (FuseLinks::newSubjectCoreDumper = &newDumper,
                                                     FuseLinks::isSuidDumpable = &isSuidDumpable,
                                                     FuseLinks::nativeCoreDumpsAllowed = &nativeCoreDumpsAllowed, true);
