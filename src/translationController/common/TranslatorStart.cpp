/*
 * Brings the translator up from main's arguments to the first thread's run loop. The process
 * emulation calls startTranslator through its links table, and run then carries out the virtual
 * steps one by one. Configuration comes first because later steps choose the exception mechanism,
 * the code manager and the use of hints by its switches. createManagers fills the global manager
 * pointers and yields the first ThreadContext, which most later steps work on; the entry state
 * found for it goes into the restart record and also decides which partitions are loaded first.
 */
#include "translationController/common/TranslatorStart.h"

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/common/Fuse.h"
#include "fuse/vocabulary/FaultPrecision.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "generationController/common/GenController.h"
#include "generationController/common/TranslationLock.h"
#include "interactiveTools/common/SubjectDebugManager.h"
#include "interactiveTools/crashCatch/CrashCatch.h"
#include "irManager/common/ScopeManager.h"
#include "jxDaemon/client/DaemonClientLinks.h"
#include "memoryManagement/common/MemoryManagementLinks.h"
#include "subjectMachineStateManager/Sx86/RegisterNames.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationController/common/DaemonClientConnection.h"
#include "translationController/common/MemoryConsistencyControl.h"
#include "translationController/common/RunGlue.h"
#include "translationController/common/RunLoop.h"
#include "translationController/common/StartupLinks.h"
#include "translationController/common/TranslationControllerSwitches.h"
#include "translationController/common/TranslatorCacheSettings.h"
#include "translationController/common/TranslatorConfig.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/sbc/SbcRepository.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "translationDataManager/subjectCodeManager/SinglePartitionCodeManager.h"
#include "translationDataManager/subjectCodeManager/SubjectCodeManager.h"
#include "utilities/Tlinux/HostPage.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

// Reads theExceptionMechanism anew at each signal. The link is set during configure, before
// createExceptionMechanism runs, so binding the object at that point would bind a pointer not yet
// filled.
void dispatchToTheMechanism(int signal, siginfo_t* info, ExceptionState* state) {
  dispatchToCurrentContext(theExceptionMechanism, signal, info, state);
}

std::int32_t configuredSbcCacheMethod() { return static_cast<std::int32_t>(SBC_CACHE_METHOD); }

// The link can be called before createRepository has run; the request then does nothing and is not
// kept for the repository made later.
void disallowCachesOfRepository() {
  if (theSbcRepository != nullptr) theSbcRepository->disallowSharedCaches();
}

}  // namespace

// Runs as part of configure, before createManagers, so whatever is installed here must look up its
// manager when called, not when installed.
void connectStartupLinks() {
  connectDaemonClientLinks();
  daemonClientLinks.sbcCacheMethod = &configuredSbcCacheMethod;
  daemonClientLinks.disallowSharedCaches = &disallowCachesOfRepository;
  MachineStateLinks::hostSignalDispatch = &dispatchToTheMechanism;
  MemoryManagementLinks::subjectCodeSize = &RangeMemoryManager::totalExecutableLength;
  installCacheSettings(&translatorCacheSettings);
}

void TranslatorStart::run(int argc, char** argv, char** envp) {
  configure(argc, argv, envp);
  swapGlue();
  initialiseGenerationController();
  validateRegisterNames();
  ThreadContext* context = createManagers();
  createDebugManager();
  const SubjectExecutionState state = initialiseSubjectMachineState(context);
  recordInitialState(context, state);
  markSubjectStarted();
  initialisePageSize();
  prepareCaches(context);
  // Hints come before the next two steps because they can change memoryConsistencyMode, which
  // startMemoryConsistencyControl passes on, and the partition manager mode.
  applyHints(context);
  raisePrecisionForCores(context);
  startMemoryConsistencyControl(context);
  loadInitialPartitions(context, state.address);
  initialiseProgramMask(context);
  // With a result other than LEAVE_RUN_LOOP the context stays registered with the thread manager.
  if (enterRunLoop(context) == LEAVE_RUN_LOOP) removeFirstContext(context);
}

// The order carries dependencies: createFirstContext registers its context with theThreadManager,
// and useAlternateSignalStack needs that context.
ThreadContext* TranslatorStart::createManagers() {
  createSignalManager();
  createThreadManager();
  ThreadContext* context = createFirstContext();
  createRepository();
  createProcessEmulation();
  createExceptionMechanism();
  useAlternateSignalStack(context);
  createCodeManager();
  initialiseTranslationLock();
  createScopeManager();
  createBackEnd();
  return context;
}

void TranslatorStart::configure(int argc, char** argv, char** envp) {
  configureTranslator(argc, argv, envp);
  connectStartupLinks();
}

void TranslatorStart::swapGlue() { swapGlueToLittleEndian(); }

void TranslatorStart::initialiseGenerationController() { GenController::initialiseGenController(); }

void TranslatorStart::validateRegisterNames() { validateRegisterNameMap(); }

void TranslatorStart::createDebugManager() { publishSubjectDebugManager(new SubjectDebugManager); }

SubjectExecutionState TranslatorStart::initialiseSubjectMachineState(ThreadContext* context) {
  return StartupLinks::initialiseSubjectMachineState(context);
}

// The tag is passed as a pointer to this function's own copy of the state, so it is good only for
// the length of the call.
void TranslatorStart::recordInitialState(ThreadContext* context, SubjectExecutionState state) {
  context->setInitialState(state.address, &state.tag);
}

void TranslatorStart::markSubjectStarted() { subjectStarted = true; }

// Both results are dropped; the calls are made for their effect inside HostPage.
void TranslatorStart::initialisePageSize() {
  HostPage::size();
  HostPage::shift();
}

void TranslatorStart::prepareCaches(ThreadContext* context) { theSbcRepository->prepareCaches(context); }

// With JXD_HINTS off the daemon is not asked and the modes stay as they were. Otherwise the map
// from getHints passes to applyStartHints, which deletes it.
void TranslatorStart::applyHints(ThreadContext* context) {
  if (!JXD_HINTS) return;
  applyStartHints(context, StartupLinks::getHints(context, StartupLinks::programInode()));
}

// The leading :: picks the free function. Without it the name would find this member, which takes
// the same argument, and the call would recurse without end.
void TranslatorStart::raisePrecisionForCores(ThreadContext* context) { ::raisePrecisionForCores(context); }

void TranslatorStart::startMemoryConsistencyControl(ThreadContext* context) {
  MemoryConsistencyControl::start(context, memoryConsistencyMode);
}

// Loading holds the code-manager lock, as the save in finishSubjectProcess does.
void TranslatorStart::loadInitialPartitions(ThreadContext* context, SubjectAddress entry) {
  acquireCodeManagerLock(context);
  theCodeManager->loadInitialPartitions(context, entry);
  releaseStaticLock(&codeManagerLock, context);
}

void TranslatorStart::initialiseProgramMask(ThreadContext* context) { StartupLinks::initialiseProgramMask(context); }

// The restart record lies inside the context and already holds the entry state from
// recordInitialState, so the loop begins at the subject's entry.
int TranslatorStart::enterRunLoop(ThreadContext* context) { return ::enterRunLoop(&context->restartRecord, context); }

void TranslatorStart::removeFirstContext(ThreadContext* context) { theThreadManager->removeContext(context); }

void TranslatorStart::createSignalManager() { theSignalManager = new SignalManagerAboveOS(); }

void TranslatorStart::createThreadManager() { theThreadManager = new TranslatorThreadManager(); }

ThreadContext* TranslatorStart::createFirstContext() {
  ThreadContext* context = CommonThreadManager::createMainContext();
  theThreadManager->addContext(context);
  return context;
}

void TranslatorStart::createRepository() { theSbcRepository = SbcRepository::make(); }

void TranslatorStart::createProcessEmulation() {
  // Without a front or a program path the constructor gets an empty string, never null.
  const char* path = translatorConfig != nullptr ? translatorConfig->programPath : nullptr;
  Fuse* fuse = new Fuse(path != nullptr ? path : "");
  // The i386 system-call conventions, which the object owns and the system-call entry uses.
  fuse->conventions = new SubjectConventions();
  // A second pointer to the same object, not an owner: it is valid only while the Fuse lives.
  // theFuse itself is set last, when its conventions are in place.
  theSubjectConventions = fuse->conventions;
  theFuse = fuse;
}

// DYNAMIC_PRECISE_EXCEPTIONS alone is enough for the precise mechanism, even with PRECISE_MODE
// off, because applyStartHints may raise the partition manager mode under that switch.
void TranslatorStart::createExceptionMechanism() {
  if (PRECISE_MODE || DYNAMIC_PRECISE_EXCEPTIONS)
    theExceptionMechanism = StartupLinks::createPreciseMechanism();
  else
    theExceptionMechanism = StartupLinks::createClassicMechanism();
}

void TranslatorStart::useAlternateSignalStack(ThreadContext* context) {
  context->allocateAndUseAlternateTargetSignalStack();
}

// Both kinds sit behind theCodeManager, so later users such as loadInitialPartitions and the save
// at exit need not know which was made.
void TranslatorStart::createCodeManager() {
  if (SINGLE_PARTITION)
    theCodeManager = new SinglePartitionCodeManager();
  else
    theCodeManager = new SubjectCodeManager();
}

void TranslatorStart::initialiseTranslationLock() { initialiseStaticLock(&translationLock); }

void TranslatorStart::createScopeManager() { theScopeManager = new ScopeManager(); }

void TranslatorStart::createBackEnd() { theBackEnd = new BackEnd(); }

// The normal end of a run is a process exit further down, so coming back from runTranslator at all
// counts as an error. The links must be wired before this call, since the start hook is reached
// through them.
int runTranslatorProgram(int argc, char** argv, char** envp) {
  Fuse::runTranslator(argc, argv, envp);
  reportInternalError("Fatal error");
  return 1;
}

// run returns nothing, so the result is the same constant whatever value enterRunLoop gave.
int startTranslator(int argc, char** argv, char** envp) {
  TranslatorStart start;
  start.run(argc, argv, envp);
  return LEAVE_RUN_LOOP;
}

// Needs a non-null map and owns it from here on. A missing type reads as 0, which means different
// things below: it leaves the partition manager mode alone, but sets memoryConsistencyMode to 0
// when DYNAMIC_MEMORY_CONSISTENCY is on and turns partitionSyncMode off.
void applyStartHints(ThreadContext* context, HintMap* hints) {
  auto valueOf = [hints](unsigned int type) -> std::uint32_t {
    unsigned int* value = hints->lookup(type);
    return value != nullptr ? *value : 0;
  };
  const std::int32_t managerMode = static_cast<std::int32_t>(valueOf(HINT_PARTITION_MANAGER_MODE));
  // The signed reading filters large values: a stored 2 is passed on as 2, while 0xFFFFFFFF
  // becomes -1, fails the test and changes nothing.
  if (managerMode > 0 && DYNAMIC_PRECISE_EXCEPTIONS)
    StartupLinks::setPartitionManagerMode(context, static_cast<std::uint32_t>(managerMode));
  if (DYNAMIC_MEMORY_CONSISTENCY) memoryConsistencyMode = static_cast<std::int32_t>(valueOf(HINT_MEMORY_CONSISTENCY_MODE));
  partitionSyncMode = valueOf(HINT_PARTITION_SYNC_MODE) != 0;
  // Safe to free at this point because valueOf copied each number out of the map.
  delete hints;
}
