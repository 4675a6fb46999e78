// Test programs of the process emulation run with the roads the translator's wiring
// (TranslatorWiring.cpp) gives the process emulation's own parts, below the translation
// controller; tests replace links on top of them.
#include "binUtils/common/BinUtilsLinks.h"
#include "fuse/Slinux-Sx86/ConventionLinks.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/Tlinux-Sx86-Tppc/FaultInspector.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/LoadedFileLinks.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinkTargets.h"
#include "fuse/syscalls-Slinux/ThreadProcessParts.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "interpreter/Sx86/InterpreterLinks.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "utilities/common/UtilitiesLinks.h"

namespace {

// Each assignment replaces whatever its link held, so a second call after a test has put in its
// own link would undo that replacement. The constant true reports nothing about the links; it only
// gives a namespace-scope variable something to be initialised with.
bool wireProcessEmulation() {
  UtilitiesLinks::interruptibleFutexWait = &nativeFutexWait;
  UtilitiesLinks::prefixWorldRoot = &subjectWorldPaths::prefixSubjectWorldRoot;
  UtilitiesLinks::decodeFaultingAccess = &decodeForFacts;
  MachineStateLinks::createProcessParts = &threadProcessParts::createParts;
  MachineStateLinks::shareParentDescriptors = &threadProcessParts::shareDescriptors;
  MachineStateLinks::copyParentDescriptors = &threadProcessParts::copyDescriptors;
  MachineStateLinks::releaseProcessParts = &threadProcessParts::releaseParts;
  // Set as a pair: what lockDescriptors takes ahead of a fork is given back through
  // unlockDescriptors, so a test that replaces one has to keep the two matching.
  MachineStateLinks::lockDescriptorsBeforeFork = &threadProcessParts::lockDescriptors;
  MachineStateLinks::unlockDescriptorsAfterFork = &threadProcessParts::unlockDescriptors;
  MachineStateLinks::isStoreCrossingPage = &FaultInspector::isStoreCrossingPage;
  MachineStateLinks::pathBelowChrootRoot = &subjectWorldPaths::pathBelowTheChrootRoot;
  MachineStateLinks::setTargetSigaction = &fuseLinkTargets::targetSigactionOfFuse;
  MachineStateLinks::listenerContext = &fuseLinkTargets::listenerContextOfFuse;
  MachineStateLinks::deliverSignal = &Fuse::deliverSignal;
  InterpreterLinks::handleSyscall = &Fuse::handleSyscall;
  InterpreterLinks::raiseSingleStepTrap = &raiseThreadSingleStepTrap;
  BinUtilsLinks::placeInSubjectWorld = &loadedFiles::placeInWorld;
  BinUtilsLinks::openLoadedFile = &loadedFiles::openAnchored;
  BinUtilsLinks::identifyCodeFile = &loadedFiles::identifyFile;
  BinUtilsLinks::forgetDescriptor = &loadedFiles::forget;
  BinUtilsLinks::recordPlatformStringAddress = &fuseLinkTargets::recordPlatformStringInFuse;
  BinUtilsLinks::recordArgumentArea = &fuseLinkTargets::recordArgumentAreaInFuse;
  ConventionLinks::dispatchSyscall = &SyscallHandler::dispatchSyscall;
  FuseLinks::tryToAllocateMoreSubjectStack = &Fuse::tryToAllocateMoreSubjectStack;
  FuseLinks::isSubjectRangeAccessibleUnlocked = &isSubjectRangeAccessibleUnlocked;
  // Runs after the direct assignments, so for a link set in both places the value from
  // wireSyscallLinks stays.
  wireSyscallLinks();
  return true;
}

// The initialiser has side effects, so it runs even though nothing reads the variable. No other
// source file can name anything in here, so the object file must be linked in directly; a static
// library member that resolves no symbol would be left out. Static initialisers in other source
// files may run earlier and cannot count on these links.
const bool wired = wireProcessEmulation();

}  // namespace
