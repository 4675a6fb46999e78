// Test programs of the crash reporting run with its road to the subject's core files, as
// the translator's wiring (TranslatorWiring.cpp) gives it.
#include "fuse/vocabulary/FuseLinks.h"
#include "interactiveTools/crashCatch/SubjectCoreDumper.h"

namespace {

bool wireCrashReporting() {
  FuseLinks::newSubjectCoreDumper = &newSubjectCoreDumper;
  FuseLinks::isSuidDumpable = &isSuidDumpable;
  FuseLinks::nativeCoreDumpsAllowed = &nativeCoreDumpsAllowed;
  return true;
}

const bool wired = wireCrashReporting();

}  // namespace
