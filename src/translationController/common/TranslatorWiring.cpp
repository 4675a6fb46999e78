#include "translationController/common/TranslatorWiring.h"

#include "binUtils/common/BinUtilsLinks.h"
#include "codeGenerator/Tppc/GenerationLinks.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "fuse/Slinux-Sx86/ConventionLinks.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/Tlinux-Sx86-Tppc/FaultInspector.h"
#include "fuse/Tlinux-Sx86-Tppc/HostFaultEntry.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/LoadedFileLinks.h"
#include "fuse/syscalls-Slinux/PeerLinuxProc.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/syscalls-Slinux/ProcessInformation.h"
#include "fuse/syscalls-Slinux/SubjectLinuxProc.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinkTargets.h"
#include "fuse/syscalls-Slinux/TargetLinuxProc.h"
#include "fuse/syscalls-Slinux/ThreadProcessParts.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "generationController/common/GenController.h"
#include "generationController/common/GenerationControllerSwitches.h"
#include "generationController/common/SubjectCodeBackupBuilder.h"
#include "generationController/common/TargetCodeFaultMapper.h"
#include "generationController/common/TranslationLock.h"
#include "interactiveTools/crashCatch/CrashCatch.h"
#include "interactiveTools/crashCatch/CrashCatchLinks.h"
#include "interactiveTools/crashCatch/SubjectCoreDumper.h"
#include "interpreter/Sx86-autogen/MultiplyDivideHandlers.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreterDelegate.h"
#include "interpreter/Sx86/InterpreterLinks.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "interpreter/Tppc/PPCTargetInterpreterAdapter.h"
#include "interpreter/common/ExecutionCountCache.h"
#include "interpreter/common/GenericSubjectInterpreter.h"
#include "irBuilders/exits/BlockExitLinks.h"
#include "irConstructor/Sx86/FrontEndLinks.h"
#include "irConstructor/Sx86/ThreadStateRectification.h"
#include "irConstructor/Sx86/X86IRFactsWiring.h"
#include "irConstructor/Sx86/X86RegisterFacts.h"
#include "irConstructor/Sx86/X86RuntimeSubstitutes.h"
#include "memoryManagement/common/MemoryManagementLinks.h"
#include "memoryManagement/common/MemoryUsageMonitor.h"
#include "subjectMachineStateManager/common/BaseThreadContext.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionState.h"
#include "subjectMachineStateManager/exceptions/common/SafePointServices.h"
#include "translationController/common/CodeGenerationWiring.h"
#include "translationController/common/ExecStubs.h"
#include "translationController/common/MemoryConsistencyControl.h"
#include "translationController/common/RunGlue.h"
#include "translationController/common/RunLoop.h"
#include "translationController/common/RunLoopLinks.h"
#include "translationController/common/SignalReceivers.h"
#include "translationController/common/TargetRegisters.h"
#include "translationController/common/TranslatorConfig.h"
#include "translationController/common/TranslatorExit.h"
#include "translationController/common/TranslatorStart.h"
#include "translationDataManager/blockManagement/BasicBlock.h"
#include "translationDataManager/blockManagement/BlockExitServices.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/blockManagement/PartitionEntryCode.h"
#include "translationDataManager/blockManagement/TranslationDataLinks.h"
#include "translationDataManager/memory/SubjectCodeBackup.h"
#include "translationDataManager/sbc/SbcLinks.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLinks.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "translationDataManager/subjectCodeManager/CodeRangeNotices.h"
#include "translationDataManager/subjectCodeManager/PartitionManagerMode.h"
#include "translationDataManager/targetCodeStore/TargetCodeStoreMapper.h"
#include "utilities/common/UtilitiesLinks.h"
#include "utilities/memoryManager/common/MemoryManagerLinks.h"

namespace {

// The run loop entered from below with its arguments the other way round.
int enterRunLoopOf(ThreadContext* context, RestartRecord* record) { return enterRunLoop(record, context); }

// The subject's registers where a host signal found translated code or the glue holding
// them in the pinned registers.
void takeRegistersOfRunningCode(const ExceptionState* state, ThreadContext* context) {
  if (pinnedRegistersHoldSubjectAt(state->getNip())) copyTargetRegistersToSubjectState(state, context);
}

// What the process emulation reads of the translator's configuration.
const char* configuredProgramPath() { return translatorConfig != nullptr ? translatorConfig->programPath : nullptr; }
const char* configuredSelfPath() {
  return translatorConfig != nullptr && translatorConfig->selfPath != nullptr ? translatorConfig->selfPath
                                                                              : "/proc/self/exe";
}
int configuredExecDataDescriptor() { return translatorConfig != nullptr ? translatorConfig->handedOverF : -1; }
int configuredProgramDescriptor() { return programDescriptor; }
void configuredArguments(int* count, char*** arguments) {
  *count = translatorConfig != nullptr ? translatorConfig->subjectArgc : 0;
  *arguments = translatorConfig != nullptr ? translatorConfig->subjectArgv : nullptr;
}
void replaceConfiguredArguments(int count, char** arguments) {
  if (translatorConfig == nullptr) {
    delete[] arguments;
    return;
  }
  translatorConfig->replaceSubjectArguments(count, arguments);
}
TranslatorConfig* currentFront() { return translatorConfig; }

// The shared-cache repository's block-cache requests go through the calling thread's
// server channel; a thread without one gets no answer.
namespace sharedCacheRequests {

QuenlarkServerChannel* channelOf(ThreadContext* context) {
  return context != nullptr ? context->serverChannel : nullptr;
}
bool getHeader(ThreadContext* context, std::uint64_t inode, const CacheablePartitionInfo* identity, CacheHeader* out) {
  QuenlarkServerChannel* channel = channelOf(context);
  return channel != nullptr && channel->sbcGetHeader(context, inode, identity, out);
}
void updateHeader(ThreadContext* context, std::uint64_t inode, const CacheablePartitionInfo* identity,
                  const CacheHeader* header) {
  if (QuenlarkServerChannel* channel = channelOf(context)) channel->sbcUpdateHeader(context, inode, identity, header);
}
bool getNewVersion(ThreadContext* context, std::uint64_t inode, const CacheablePartitionInfo* identity,
                   std::uint32_t* version) {
  QuenlarkServerChannel* channel = channelOf(context);
  return channel != nullptr && channel->sbcGetNewVersion(context, inode, identity, version);
}
std::uint64_t getNextFreeAddress(ThreadContext* context, std::uint64_t inode) {
  QuenlarkServerChannel* channel = channelOf(context);
  return channel != nullptr ? channel->sbcGetNextFreeAddress(context, inode) : 0;
}
bool getCacheFD(ThreadContext* context, int* fd, const CacheablePartitionInfo* identity, std::uint64_t inode,
                bool create, std::uint64_t size) {
  *fd = -1;
  QuenlarkServerChannel* channel = channelOf(context);
  return channel != nullptr && channel->sbcGetCacheFD(context, fd, identity, inode, create, size);
}

}  // namespace sharedCacheRequests

bool inTargetCodeStore(std::uint64_t address) { return TargetCodeStoreMapper::containsCode(address); }

// The precise mechanism's roads into the process emulation and the code manager.
void completeInterruptedCall(ThreadContext* context, ExceptionState* state) {
  completeInterruptedNativeSyscall(nullptr, context, state);
}
bool flushOfCodeManagerIfRequested(ThreadContext* context) {
  return theCodeManager != nullptr && theCodeManager->flushIfRequested(context);
}

// The run loop's signal and exception services at its entry.
void serviceInterruptOfSignalManager(ThreadContext* context, SubjectExecutionState state) {
  interruptService::serviceInterruptAtRunLoopEntry(state, context);
}
void setRunMaskOfMechanism(ThreadContext* context, SubjectExecutionState state) {
  if (theExceptionMechanism != nullptr) theExceptionMechanism->setRunMask(context, state);
}

// One function per floor, bottom first: each fills in its floor's links tables with the
// translator's roads.

void wireFoundation() {
  // The foundation: static locks taken with a context hold its thread id and count in its
  // held locks; an interruptible wait waits in a native call of the thread; the descriptor
  // scan names descriptors inside the subject's world; the fault facts ask the fault
  // inspector for the access of a faulting instruction.
  UtilitiesLinks::lockOwnerId = &lockHolding::lockOwnerOf;
  UtilitiesLinks::enterLockHolding = &lockHolding::raiseHeldLockCount;
  UtilitiesLinks::leaveLockHolding = &lockHolding::lowerHeldLockCount;
  UtilitiesLinks::interruptibleFutexWait = &nativeFutexWait;
  UtilitiesLinks::prefixWorldRoot = &subjectWorldPaths::prefixSubjectWorldRoot;
  UtilitiesLinks::decodeFaultingAccess = &decodeForFacts;
}

void wireSubjectMemory() {
  // The subject memory manager: a thread about to wait for the memory map leaves its
  // partition; mappings are told to the code manager; the range manager starts the
  // translation memory as it initialises.
  MemoryManagerLinks::leavePartitionToWait = &lockHolding::leavePartitionToWait;
  MemoryManagerLinks::codeRangeMapped = &codeRangeMapped;
  MemoryManagerLinks::codeRangeGone = &codeRangeGone;
  MemoryManagerLinks::closeVolatileWindows = &closeVolatileWindows;
  MemoryManagerLinks::startTranslationMemory = &startTranslationMemory;

  // The translation memory asks the thread manager for the calling thread and the number
  // of threads.
  MemoryManagementLinks::callerContext = &threadManagerLinks::contextFromThreadManager;
  MemoryManagementLinks::numberOfThreads = &threadManagerLinks::threadsOfThreadManager;
}

void wireErrorReports() {
  // The error reports write the crash catcher's report.
  ErrorManagerLinks::writeCrashReport = &CrashCatch::writeCrashReport;
  CrashCatchLinks::writeTargetRegisterDump = &writeTargetRegisterDump;
}

void wireMachineState() {
  // The machine state: fatal host signals go to the crash catcher; each thread context
  // makes and deletes its interpreter and the process emulation's parts; the fork locks
  // of the partitions, the translation and the memory-consistency turns; the fault code's
  // questions to the stores, the fault inspector and the interpreter; the subject's signal
  // actions, handlers and run loops through the process emulation.
  MachineStateLinks::catchCrashSignal = &CrashCatch::catchSignals;
  MachineStateLinks::createInterpreter = &threadInterpreter::makeThreadInterpreter;
  MachineStateLinks::deleteInterpreter = &threadInterpreter::deleteThreadInterpreter;
  MachineStateLinks::resetInterpreterStop = &threadInterpreter::resetStopOf;
  MachineStateLinks::interpreterLastAccess = &threadInterpreter::lastAccessOf;
  MachineStateLinks::forceInterpretation = &threadInterpreter::forceInterpretationOf;
  MachineStateLinks::interpreterAccessFault = &threadInterpreter::accessFaultOf;
  MachineStateLinks::abandonInterpretedInstruction = &threadInterpreter::abandonInstructionOf;
  MachineStateLinks::routineInstructionState = &routineInstructionState;
  MachineStateLinks::createPPCTargetInterpreter = &createPPCTargetInterpreter;
  MachineStateLinks::createProcessParts = &threadProcessParts::createParts;
  MachineStateLinks::shareParentDescriptors = &threadProcessParts::shareDescriptors;
  MachineStateLinks::copyParentDescriptors = &threadProcessParts::copyDescriptors;
  MachineStateLinks::releaseProcessParts = &threadProcessParts::releaseParts;
  MachineStateLinks::lockDescriptorsBeforeFork = &threadProcessParts::lockDescriptors;
  MachineStateLinks::unlockDescriptorsAfterFork = &threadProcessParts::unlockDescriptors;
  MachineStateLinks::lockPartitionBeforeFork = &lockPartitionBeforeFork;
  MachineStateLinks::unlockPartitionAfterFork = &unlockPartitionAfterFork;
  MachineStateLinks::acquireTranslationLocksBeforeFork = &acquireTranslationLocksBeforeFork;
  MachineStateLinks::releaseTranslationLocksAfterFork = &releaseTranslationLocksAfterFork;
  MachineStateLinks::holdsTranslationLock = &holdsTranslationLock;
  MachineStateLinks::acquireTurnLocksBeforeFork = &MemoryConsistencyControl::acquireLocksBeforeFork;
  MachineStateLinks::releaseTurnLocksAfterFork = &MemoryConsistencyControl::releaseLocksAfterFork;
  MachineStateLinks::releaseTurnForEvacuation = &MemoryConsistencyControl::releaseTurnForEvacuation;
  MachineStateLinks::isTranslatedCode = &inTargetCodeStore;
  MachineStateLinks::takeTranslatedCodeRegisters = &takeRegistersOfRunningCode;
  MachineStateLinks::isGlueCode = &isGlueCode;
  MachineStateLinks::isFaultPoint = &TargetCodeFaultMapper::isFaultPoint;
  MachineStateLinks::mapFaultToSubject = &TargetCodeFaultMapper::mapFaultToSubject;
  MachineStateLinks::isStoreCrossingPage = &FaultInspector::isStoreCrossingPage;
  MachineStateLinks::pathBelowChrootRoot = &subjectWorldPaths::pathBelowTheChrootRoot;
  MachineStateLinks::setTargetSigaction = &fuseLinkTargets::targetSigactionOfFuse;
  MachineStateLinks::listenerContext = &fuseLinkTargets::listenerContextOfFuse;
  MachineStateLinks::deliverSignal = &Fuse::deliverSignal;
  MachineStateLinks::enterRunLoop = &enterRunLoopOf;
  MachineStateLinks::completeInterruptedNativeSyscall = &completeInterruptedCall;
  MachineStateLinks::copyTargetRegisters = &copyTargetRegistersToSubjectState;
  MachineStateLinks::handleDisableAffinityModeRequest = &MemoryConsistencyControl::handleDisableAffinityModeRequest;
  MachineStateLinks::handleHighLoadAlert = &MemoryConsistencyControl::handleHighLoadAlert;
  MachineStateLinks::flushIfRequested = &flushOfCodeManagerIfRequested;
  MachineStateLinks::partitionManagerModeRaised = &partitionManagerModeRaised;
  MachineStateLinks::hostFaultEntry = &hostFaultSignalHandler;
}

void wireTranslationData() {
  // The blocks: the run glue's code addresses, then the sentinel block that leads to the
  // null-code error (built now, while the run words have their defaults); partitions are
  // entered by the big-endian entries until the run order is configured.
  TranslationDataLinks::blockCode = {countTrampoline,
                                     countTrampolineLittleEndian,
                                     execLeaveRunLoop,
                                     execPartitionSwitch,
                                     execCacheFlush,
                                     execNullTargetCodeError,
                                     execNullTargetCodeBorderGuardEntryBlockError};
  getSentinelBlock();
  selectBigEndianPartitionEntries();
  // Self-checking code is what the switch says.
  CodeManagerLinks::selfCheckingCode = [] { return VOLATILE_SELF_CHECKING_CODE_SW; };
  // The shared caches: the daemon's block cache through the thread's channel, and the
  // program path the configuration recorded.
  SbcLinks::getHeader = &sharedCacheRequests::getHeader;
  SbcLinks::updateHeader = &sharedCacheRequests::updateHeader;
  SbcLinks::getNewVersion = &sharedCacheRequests::getNewVersion;
  SbcLinks::getNextFreeAddress = &sharedCacheRequests::getNextFreeAddress;
  SbcLinks::getCacheFD = &sharedCacheRequests::getCacheFD;
  SbcLinks::programPath = &configuredProgramPath;
}

void wireInterpreter() {
  // The interpreter: INT 0x80 through the one system-call door; single-step traps on the thread's ptrace
  // state; the memory-consistency turn given up and waited for; the lazy flags of
  // translated code rectified by the IR construction.
  InterpreterLinks::handleSyscall = &Fuse::handleSyscall;
  InterpreterLinks::raiseSingleStepTrap = &raiseThreadSingleStepTrap;
  InterpreterLinks::releaseTurn = &MemoryConsistencyControl::releaseTurn;
  InterpreterLinks::waitForTurnAtSafePoint = &MemoryConsistencyControl::waitForTurnAtSafePoint;
  InterpreterLinks::rectifyThreadState = &::rectifyThreadState;
}

void wireProgramLoader() {
  // The program loader: the subject world's paths, the opening of its files, the
  // descriptor identities and the platform text's address left with the process emulation.
  BinUtilsLinks::placeInSubjectWorld = &loadedFiles::placeInWorld;
  BinUtilsLinks::openLoadedFile = &loadedFiles::openAnchored;
  BinUtilsLinks::identifyCodeFile = &loadedFiles::identifyFile;
  BinUtilsLinks::forgetDescriptor = &loadedFiles::forget;
  BinUtilsLinks::recordPlatformStringAddress = &fuseLinkTargets::recordPlatformStringInFuse;
  BinUtilsLinks::recordArgumentArea = &fuseLinkTargets::recordArgumentAreaInFuse;
}

void wireProcessEmulation() {
  // The process emulation: the translator's start, exit and fork; the run loop and the
  // memory-consistency control; the configuration's paths, descriptors and arguments;
  // /proc's link targets and its own-process provider; the subject's core files.
  FuseLinks::startTranslator = &startTranslator;
  FuseLinks::finishSubjectProcess = &finishSubjectProcess;
  FuseLinks::exitSubjectProcess = &exitSubjectProcess;
  FuseLinks::handleForkInChild = &handleForkInChild;
  FuseLinks::enterRunLoop = &enterRunLoopOf;
  FuseLinks::releaseTurn = &MemoryConsistencyControl::releaseTurn;
  FuseLinks::waitForTurnAtSafePoint = &MemoryConsistencyControl::waitForTurnAtSafePoint;
  FuseLinks::ensureMemoryConsistent = &MemoryConsistencyControl::ensureMemoryConsistent;
  FuseLinks::reevaluateMemoryConsistencyMode = &MemoryConsistencyControl::reevaluateMode;
  FuseLinks::disableAffinityModeReevaluation = &MemoryConsistencyControl::disableAffinityModeReevaluation;
  FuseLinks::disableExclusiveModeReevaluation = &MemoryConsistencyControl::disableExclusiveModeReevaluation;
  FuseLinks::resetAffinityMaskForThread = &MemoryConsistencyControl::resetAffinityMaskForThread;
  FuseLinks::reEnableAffinityMaskForThread = &MemoryConsistencyControl::reEnableAffinityMaskForThread;
  FuseLinks::subjectProgramPath = &configuredProgramPath;
  FuseLinks::translatorPath = &configuredSelfPath;
  FuseLinks::handedOverExecDataDescriptor = &configuredExecDataDescriptor;
  FuseLinks::programDescriptor = &configuredProgramDescriptor;
  FuseLinks::subjectArguments = &configuredArguments;
  FuseLinks::setSubjectArguments = &replaceConfiguredArguments;
  FuseLinks::procLinkTargetPath = &ProcEmulation::procLinkTargetPath;
  FuseLinks::procOwnOpen = &SubjectLinuxProc::doOpen;
  FuseLinks::procOwnPread = &SubjectLinuxProc::doPread;
  FuseLinks::procOwnGetdents = &SubjectLinuxProc::doGenericGetdents;
  FuseLinks::procProcessKind = &ProcessInformation::kindOf;
  FuseLinks::procOwnPwrite = &SubjectLinuxProc::doPwrite;
  FuseLinks::procOwnReadlink = &SubjectLinuxProc::doReadlink;
  FuseLinks::procOwnStat = &SubjectLinuxProc::doStat64;
  FuseLinks::procOwnLstat = &SubjectLinuxProc::doLstat64;
  FuseLinks::procOwnAccess = &SubjectLinuxProc::doAccess;
  FuseLinks::procOwnStatfs = &SubjectLinuxProc::doStatfs64;
  FuseLinks::procOwnUtime = &SubjectLinuxProc::doUtime;
  FuseLinks::procOwnUtimes = &SubjectLinuxProc::doUtimes;
  FuseLinks::procOwnUtimens = &SubjectLinuxProc::doUtimens;
  FuseLinks::procOwnChdir = &SubjectLinuxProc::doChdir;
  FuseLinks::procOwnUnlink = &SubjectLinuxProc::doUnlink;
  FuseLinks::procOwnMkdir = &SubjectLinuxProc::doMkdir;
  FuseLinks::procOwnRmdir = &SubjectLinuxProc::doRmdir;
  FuseLinks::procOwnMknod = &SubjectLinuxProc::doMknod;
  FuseLinks::procOwnSymlink = &SubjectLinuxProc::doNewpathSymlink;
  FuseLinks::procOwnRenameOld = &SubjectLinuxProc::doOldpathRename;
  FuseLinks::procOwnRenameNew = &SubjectLinuxProc::doNewpathRename;
  FuseLinks::procOwnLinkOld = &SubjectLinuxProc::doOldpathLink;
  FuseLinks::procOwnLinkNew = &SubjectLinuxProc::doNewpathLink;
  FuseLinks::procOwnCanonicalise = &SubjectLinuxProc::canonicaliseSubjectProcPath;
  FuseLinks::procInitOpen = &TargetLinuxProc::doOpen;
  FuseLinks::procInitPread = &TargetLinuxProc::doPread;
  FuseLinks::procInitGetdents = &TargetLinuxProc::doGenericGetdents;
  FuseLinks::procInitPwrite = &TargetLinuxProc::doPwrite;
  FuseLinks::procInitReadlink = &TargetLinuxProc::doReadlink;
  FuseLinks::procInitStat = &TargetLinuxProc::doStat64;
  FuseLinks::procInitLstat = &TargetLinuxProc::doLstat64;
  FuseLinks::procInitAccess = &TargetLinuxProc::doAccess;
  FuseLinks::procInitStatfs = &TargetLinuxProc::doStatfs64;
  FuseLinks::procInitUtime = &TargetLinuxProc::doUtime;
  FuseLinks::procInitUtimes = &TargetLinuxProc::doUtimes;
  FuseLinks::procInitUtimens = &TargetLinuxProc::doUtimens;
  FuseLinks::procInitChdir = &TargetLinuxProc::doChdir;
  FuseLinks::procInitUnlink = &TargetLinuxProc::doUnlink;
  FuseLinks::procInitMkdir = &TargetLinuxProc::doMkdir;
  FuseLinks::procInitRmdir = &TargetLinuxProc::doRmdir;
  FuseLinks::procInitMknod = &TargetLinuxProc::doMknod;
  FuseLinks::procInitSymlink = &TargetLinuxProc::doNewpathSymlink;
  FuseLinks::procInitRenameOld = &TargetLinuxProc::doOldpathRename;
  FuseLinks::procInitRenameNew = &TargetLinuxProc::doNewpathRename;
  FuseLinks::procInitLinkOld = &TargetLinuxProc::doOldpathLink;
  FuseLinks::procInitLinkNew = &TargetLinuxProc::doNewpathLink;
  FuseLinks::procInitCanonicalise = &TargetLinuxProc::canonicaliseSubjectProcPath;
  FuseLinks::procInitExecPath = &TargetLinuxProc::makeExecPath;
  FuseLinks::procPeerStartTime = [](pid_t pid) { return PeerLinuxProc::readStartTime(pid); };
  FuseLinks::procPeerOpen = &PeerLinuxProc::doOpen;
  FuseLinks::procPeerPread = &PeerLinuxProc::doPread;
  FuseLinks::procPeerPwrite = &PeerLinuxProc::doPwrite;
  FuseLinks::procPeerStat = &PeerLinuxProc::doStat;
  FuseLinks::procPeerStatfs = &PeerLinuxProc::doStatfs;
  FuseLinks::procPeerGetdents = &PeerLinuxProc::doGenericGetdents;
  FuseLinks::procPeerReadlink = &PeerLinuxProc::doReadlink;
  FuseLinks::procPeerAccess = &PeerLinuxProc::doAccess;
  FuseLinks::procPeerUtime = &PeerLinuxProc::doUtime;
  FuseLinks::procPeerUtimes = &PeerLinuxProc::doUtimes;
  FuseLinks::procPeerUtimens = &PeerLinuxProc::doUtimens;
  FuseLinks::procPeerResolve = &PeerLinuxProc::resolve;
  FuseLinks::procPeerCanonicalise = &PeerLinuxProc::canonicaliseSubjectProcPath;
  FuseLinks::procPeerRewritePath = &PeerLinuxProc::rewritePath;
  FuseLinks::procOwnMakeExecPath = &SubjectLinuxProc::makeExecPath;
  FuseLinks::newSubjectCoreDumper = &newSubjectCoreDumper;
  FuseLinks::isSuidDumpable = &isSuidDumpable;
  FuseLinks::coreNameMustBeAbsolute = &coreNameMustBeAbsolute;
  FuseLinks::nativeCoreDumpsAllowed = &nativeCoreDumpsAllowed;

  // The process emulation's inner floors: the conventions run the call table's handlers;
  // the signal frames grow the subject stack and check subject memory through the process
  // emulation above them.
  ConventionLinks::dispatchSyscall = &SyscallHandler::dispatchSyscall;
  FuseLinks::tryToAllocateMoreSubjectStack = &Fuse::tryToAllocateMoreSubjectStack;
  FuseLinks::isSubjectRangeAccessibleUnlocked = &isSubjectRangeAccessibleUnlocked;

  // The handlers' roads to the host, the daemon and the call table.
  wireSyscallLinks();
}

void wireFrontEnd() {
  // The front end: translated code's system call (the same door as the interpreter's), its segment
  // queries, faults and traps through the interpreter's delegate, and the backups of
  // self-checking code.
  FrontEndLinks::systemCall = &Fuse::handleSyscall;
  FrontEndLinks::segmentAccessRights = &threadInterpreter::segmentAccessRightsOf;
  FrontEndLinks::verifySegmentAccess = &threadInterpreter::verifySegmentAccessOf;
  FrontEndLinks::segmentLimit = &threadInterpreter::segmentLimitOf;
  FrontEndLinks::raiseSubjectFault = &X86VoskInterpreterDelegate::raiseSubjectFaultAt;
  FrontEndLinks::raiseKernelFault = &X86VoskInterpreterDelegate::raiseKernelFaultAt;
  FrontEndLinks::raiseDivideError = &raiseDivideError;
  FrontEndLinks::raiseSubjectTrap = &X86VoskInterpreterDelegate::raiseSubjectTrapAt;
  FrontEndLinks::codeAddress = &threadInterpreter::codeAddressOf;
  FrontEndLinks::atomicSection = &threadInterpreter::atomicSectionOf;
  FrontEndLinks::buildSubjectCodeBackup = [](ThreadContext* context, const SubjectCodeBufferList* runs,
                                             std::uint32_t revision) -> void* {
    return buildSubjectCodeBackup(runs, context, revision);
  };
}

void wireIRConstruction() {
  // The IR construction: the IR's links to the x86 facts (the x87 precision of the initial
  // tag, the width of a subject register); the block exits find their blocks and branch target tables in the
  // block store of the thread's partition.
  wireX86IRFacts();
  BlockExitLinks::findOrCreateBlock = &blockExitServices::findOrCreateBlock;
  BlockExitLinks::cacheFlushBlock = &blockExitServices::cacheFlushBlock;
  BlockExitLinks::allocateBranchTargetTable = &blockExitServices::allocateBranchTargetTable;
  BlockExitLinks::storeBranchTargetTag = &blockExitServices::storeBranchTargetTag;
}

void wireCodeGenerator() {
  // The code generator plants calls of the signal receivers and sizes subject registers as
  // the IR construction does.
  GenerationLinks::raiseSignalWithState = reinterpret_cast<TargetAddress>(&raiseSignalWithState);
  GenerationLinks::raiseSignalAtFaultPoint = reinterpret_cast<TargetAddress>(&raiseSignalAtFaultPoint);
  GenerationLinks::preciseExceptions = [] { return preciseMechanismActive; };
  GenerationLinks::partitionManagerMode = [] { return ::partitionManagerMode; };
  // Its generators, exits and the services they reach.
  wireCodeGeneration();
}

void wireRunLoop() {
  // The run loop: the interpreter's entries and execution counts, the memory-consistency turns, the
  // signal and exception services at run-loop entry, the generation controller, the check
  // of self-checking code, and the configuration front the generation options are read
  // from. (The classic mechanism leaves the generation options as the switches set them.)
  RunLoopLinks::interpretFirstBlock = &GenericSubjectInterpreter::interpretFirstBlock;
  RunLoopLinks::interpretBlock = &X86VoskInterpreter::interpretBlock;
  RunLoopLinks::getExecutionCount = &ExecutionCountCache::getCount;
  RunLoopLinks::releaseTurn = &MemoryConsistencyControl::releaseTurn;
  RunLoopLinks::waitForTurnAtSafePoint = &MemoryConsistencyControl::waitForTurnAtSafePoint;
  RunLoopLinks::blockAllSignalsUntilSetRunMask = &SignalManagerAboveOS::blockAllSignalsUntilSetRunMask;
  RunLoopLinks::serviceInterruptAtRunLoopEntry = &serviceInterruptOfSignalManager;
  RunLoopLinks::setRunMask = &setRunMaskOfMechanism;
  RunLoopLinks::obtainGenController = &GenController::obtainGenController;
  RunLoopLinks::releaseGenController = &GenController::releaseGenController;
  RunLoopLinks::translateBlock = &GenController::translateBlock;
  RunLoopLinks::translateGroupBlock = &GenController::translateGroupBlock;
  RunLoopLinks::checkSubjectCodeBackup = &::checkSubjectCodeBackup;
  RunLoopLinks::configurationFront = &currentFront;
}

}  // namespace

void wireTranslator() {
  wireFoundation();
  wireSubjectMemory();
  wireErrorReports();
  wireMachineState();
  wireTranslationData();
  wireInterpreter();
  wireProgramLoader();
  wireProcessEmulation();
  wireFrontEnd();
  wireIRConstruction();
  wireCodeGenerator();
  wireRunLoop();
}
