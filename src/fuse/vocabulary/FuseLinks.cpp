/*
 * Defines a table of function pointers through which the process emulation reaches replaceable
 * services, each with a starting value. Some defaults do nothing or give a neutral answer, some do
 * real work, and those for the translator, the subject stack and subject memory report an internal
 * error. The proc links start null. All the starting values are constants, in place before any
 * constructor runs, so start-up code can already call the non-null ones. The pointers are plain
 * variables without a lock: replace them before another thread may call through them.
 */
#include "fuse/vocabulary/FuseLinks.h"

#include "errorManager/jx/common/Report.h"
#include "fuse/vocabulary/CoreDumper.h"
#include "fuse/vocabulary/SecureStart.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/SafePointServices.h"
#include "utilities/memoryManager/memoryMapper/SoftwareMultiRangePosixMemoryMapper.h"

namespace {

// Until the controller fills in its own: the machine state's entry (an internal error
// without a run loop).
int runLoopOfMachineState(ThreadContext* context, RestartRecord* record) {
  return MachineStateLinks::enterRunLoop(context, record);
}
// Release and wait do nothing as a pair: with no turn to wait for, there is none to give back.
void noTurn(ThreadContext*, bool) {}
void noTurnToWaitFor(ThreadContext*, SubjectExecutionState) {}
void alwaysConsistent(ThreadContext*) {}
void noModeToReevaluate(ThreadContext*) {}
void noModeToKeep() {}
// The status 1 reaches the caller only if the report returns.
int noTranslator(int, char**, char**) {
  reportInternalError("The process has no translator to start.");
  return 1;
}
const char* noProgramPath() { return nullptr; }
// The kernel resolves this link for the process that opens it, so the string is good only inside
// this process; another process opening it gets its own executable.
const char* ownExecutable() { return "/proc/self/exe"; }
void noAffinity(ThreadContext*) {}
// Packs tag and address into one SubjectExecutionState and turns the argument order round, as the
// service takes the context last.
void serviceInterruptOfSignalManager(ThreadContext* context, X86CompatibilityTag tag, std::uint32_t address) {
  interruptService::serviceInterruptAtSafePoint(SubjectExecutionState(tag, address), context);
}
int noDescriptor() { return -1; }
void noArguments(int* count, char*** arguments) {
  *count = 0;
  *arguments = nullptr;
}
// Takes ownership of the array, which must come from new[] or be null, and drops it at once; the
// strings it points to are not freed. Nothing is stored, so noArguments goes on answering none.
void keepNoArguments(int, char** arguments) { delete[] arguments; }
void nothingToFinish(ThreadContext*, int, bool) {}
// Ends the process with the given status, ignoring the context and the flag; it does not call
// finishSubjectProcess first.
void plainExit(ThreadContext*, int status, bool) { terminateProcess(status); }
void nothingInTheChild() {}
int hostStackLimit(struct rlimit* limit) { return getrlimit(RLIMIT_STACK, limit); }
// Makes a new object at each call because the caller deletes what it gets.
CoreDumper* writerOfNoImage() { return new CoreDumper(); }
// secureStart is read at each call, so a value set after start-up still counts.
bool dumpableUnlessSecure() { return secureStart == 0; }
bool noNativeCore() { return false; }
bool anyCoreName() { return false; }
// Reports before answering, since a bare false would read as a stack that cannot grow.
bool noStackServices(ThreadContext*, SubjectAddress) {
  reportInternalError("The process has no subject stack services.");
  return false;
}
bool noMemoryServices(ThreadContext*, SubjectAddress, std::uint32_t, bool, bool) {
  reportInternalError("The process has no subject memory services.");
  return false;
}

}  // namespace

namespace FuseLinks {

int (*enterRunLoop)(ThreadContext*, RestartRecord*) = &runLoopOfMachineState;
void (*releaseTurn)(ThreadContext*, bool) = &noTurn;
void (*waitForTurnAtSafePoint)(ThreadContext*, SubjectExecutionState) = &noTurnToWaitFor;
void (*ensureMemoryConsistent)(ThreadContext*) = &alwaysConsistent;
void (*reevaluateMemoryConsistencyMode)(ThreadContext*) = &noModeToReevaluate;
// Both disable links share one empty function, as there is no reevaluation to turn off by default.
void (*disableAffinityModeReevaluation)() = &noModeToKeep;
void (*disableExclusiveModeReevaluation)() = &noModeToKeep;
// The :: is needed: inside FuseLinks the plain name would mean the pointer being defined here, not
// the global function. This default is the real function, so raisePrecisionForCores takes effect
// without a replacement.
void (*raisePartitionManagerMode)(ThreadContext*, std::uint32_t) = &::raisePartitionManagerMode;
int (*startTranslator)(int, char**, char**) = &noTranslator;
// From here to procInitExecPath the links start null, with no function behind them. Calling one
// before it is filled in is undefined behaviour, so a caller must test it or know that it was set.
int (*procLinkTargetPath)(const char*, bool, char*, std::size_t) = nullptr;
// The procOwn signatures written out here take the pid, the error, the uid and the path in that
// order; procOwnPwrite puts a ThreadContext in front.
SyscallReturn (*procOwnOpen)(pid_t, SyscallError, uid_t, const char*, char**) = nullptr;
SyscallReturn (*procOwnPread)(pid_t, SyscallError, uid_t, const char*, void*, std::size_t, off_t) = nullptr;
SyscallReturn (*procOwnGetdents)(pid_t, SyscallError, uid_t, const char*, int, void*, unsigned int, bool) = nullptr;
SyscallReturn (*procOwnPwrite)(ThreadContext*, pid_t, SyscallError, uid_t, const char*, const void*, std::size_t,
                               off_t) = nullptr;
SyscallReturn (*procOwnReadlink)(pid_t, SyscallError, uid_t, const char*, char*, std::size_t) = nullptr;
SyscallReturn (*procOwnStat)(pid_t, SyscallError, uid_t, const char*, struct stat*) = nullptr;
SyscallReturn (*procOwnLstat)(pid_t, SyscallError, uid_t, const char*, struct stat*) = nullptr;
SyscallReturn (*procOwnAccess)(pid_t, SyscallError, uid_t, const char*, int, int) = nullptr;
SyscallReturn (*procOwnStatfs)(pid_t, SyscallError, uid_t, const char*, void*) = nullptr;
SyscallReturn (*procOwnUtime)(pid_t, SyscallError, uid_t, const char*, const std::uint64_t*) = nullptr;
SyscallReturn (*procOwnUtimes)(pid_t, SyscallError, uid_t, const char*, const struct timeval*) = nullptr;
SyscallReturn (*procOwnUtimens)(pid_t, SyscallError, uid_t, const char*, const struct timespec*, int) = nullptr;
std::int32_t (*procProcessKind)(std::int32_t, std::int32_t) = nullptr;
std::uint64_t (*procPeerStartTime)(pid_t) = nullptr;
// The procPeer order differs: context first, then the error, then the pid, and no uid. Code moved
// between the two families must reorder its arguments.
SyscallReturn (*procPeerOpen)(ThreadContext*, SyscallError, pid_t, std::uint64_t, int, const char*, char**) = nullptr;
SyscallReturn (*procPeerPread)(ThreadContext*, SyscallError, pid_t, std::uint64_t, int, const char*, void*, std::size_t,
                               off_t) = nullptr;
SyscallReturn (*procPeerPwrite)(ThreadContext*, SyscallError, pid_t, std::uint64_t, int, const char*, const void*,
                                std::size_t, off_t, bool*) = nullptr;
SyscallReturn (*procPeerStat)(ThreadContext*, SyscallError, pid_t, std::uint64_t, const char*, struct stat*,
                              int) = nullptr;
SyscallReturn (*procPeerStatfs)(ThreadContext*, SyscallError, pid_t, std::uint64_t, const char*, void*) = nullptr;
SyscallReturn (*procPeerGetdents)(ThreadContext*, SyscallError, pid_t, std::uint64_t, int, const char*, void*,
                                  unsigned int, bool) = nullptr;
SyscallReturn (*procPeerReadlink)(ThreadContext*, SyscallError, pid_t, const char*, char*, std::size_t) = nullptr;
SyscallReturn (*procPeerAccess)(ThreadContext*, SyscallError, pid_t, const char*, int, int) = nullptr;
SyscallReturn (*procPeerUtime)(ThreadContext*, SyscallError, pid_t, const char*, const std::uint64_t*) = nullptr;
SyscallReturn (*procPeerUtimes)(ThreadContext*, SyscallError, pid_t, const char*, const struct timeval*) = nullptr;
SyscallReturn (*procPeerUtimens)(ThreadContext*, SyscallError, pid_t, const char*, const struct timespec*,
                                 int) = nullptr;
SyscallReturn (*procPeerResolve)(ThreadContext*, SyscallError, pid_t, ProcResolution, const char*, char*,
                                 std::size_t) = nullptr;
SyscallReturn (*procPeerCanonicalise)(ThreadContext*, SyscallError, pid_t, const char*, char*, std::size_t) = nullptr;
SyscallReturn (*procPeerRewritePath)(ThreadContext*, SyscallError, pid_t, const char*, char*, std::size_t,
                                     bool*) = nullptr;
SyscallReturn (*procOwnMakeExecPath)(pid_t, SyscallError, uid_t, const char*, char*, std::size_t,
                                     std::uint32_t*) = nullptr;
// These share one type, so the compiler does not notice two of them being exchanged, for example
// procOwnRenameOld and procOwnRenameNew. Rename and link work on two paths and so have a link for
// each.
ProcOwnResolver procOwnChdir = nullptr;
ProcOwnResolver procOwnUnlink = nullptr;
ProcOwnResolver procOwnMkdir = nullptr;
ProcOwnResolver procOwnRmdir = nullptr;
ProcOwnResolver procOwnMknod = nullptr;
ProcOwnResolver procOwnSymlink = nullptr;
ProcOwnResolver procOwnRenameOld = nullptr;
ProcOwnResolver procOwnRenameNew = nullptr;
ProcOwnResolver procOwnLinkOld = nullptr;
ProcOwnResolver procOwnLinkNew = nullptr;
ProcOwnResolver procOwnCanonicalise = nullptr;
// The procInit links repeat the procOwn signatures, from open to utimens, so one function can
// serve the like-named link of either family.
SyscallReturn (*procInitOpen)(pid_t, SyscallError, uid_t, const char*, char**) = nullptr;
SyscallReturn (*procInitPread)(pid_t, SyscallError, uid_t, const char*, void*, std::size_t, off_t) = nullptr;
SyscallReturn (*procInitGetdents)(pid_t, SyscallError, uid_t, const char*, int, void*, unsigned int, bool) = nullptr;
SyscallReturn (*procInitPwrite)(ThreadContext*, pid_t, SyscallError, uid_t, const char*, const void*, std::size_t,
                                off_t) = nullptr;
SyscallReturn (*procInitReadlink)(pid_t, SyscallError, uid_t, const char*, char*, std::size_t) = nullptr;
SyscallReturn (*procInitStat)(pid_t, SyscallError, uid_t, const char*, struct stat*) = nullptr;
SyscallReturn (*procInitLstat)(pid_t, SyscallError, uid_t, const char*, struct stat*) = nullptr;
SyscallReturn (*procInitAccess)(pid_t, SyscallError, uid_t, const char*, int, int) = nullptr;
SyscallReturn (*procInitStatfs)(pid_t, SyscallError, uid_t, const char*, void*) = nullptr;
SyscallReturn (*procInitUtime)(pid_t, SyscallError, uid_t, const char*, const std::uint64_t*) = nullptr;
SyscallReturn (*procInitUtimes)(pid_t, SyscallError, uid_t, const char*, const struct timeval*) = nullptr;
SyscallReturn (*procInitUtimens)(pid_t, SyscallError, uid_t, const char*, const struct timespec*, int) = nullptr;
ProcOwnResolver procInitChdir = nullptr;
ProcOwnResolver procInitUnlink = nullptr;
ProcOwnResolver procInitMkdir = nullptr;
ProcOwnResolver procInitRmdir = nullptr;
ProcOwnResolver procInitMknod = nullptr;
ProcOwnResolver procInitSymlink = nullptr;
ProcOwnResolver procInitRenameOld = nullptr;
ProcOwnResolver procInitRenameNew = nullptr;
ProcOwnResolver procInitLinkOld = nullptr;
ProcOwnResolver procInitLinkNew = nullptr;
ProcOwnResolver procInitCanonicalise = nullptr;
// Has the common resolver type, unlike procOwnMakeExecPath, whose own signature ends in a
// std::uint32_t pointer.
ProcOwnResolver procInitExecPath = nullptr;
const char* (*subjectProgramPath)() = &noProgramPath;
const char* (*translatorPath)() = &ownExecutable;
void (*resetAffinityMaskForThread)(ThreadContext*) = &noAffinity;
void (*reEnableAffinityMaskForThread)(ThreadContext*) = &noAffinity;
// Both answer -1, which is no valid descriptor, until a real source is supplied.
int (*handedOverExecDataDescriptor)() = &noDescriptor;
int (*programDescriptor)() = &noDescriptor;
void (*subjectArguments)(int*, char***) = &noArguments;
void (*setSubjectArguments)(int, char**) = &keepNoArguments;
void (*finishSubjectProcess)(ThreadContext*, int, bool) = &nothingToFinish;
void (*exitSubjectProcess)(ThreadContext*, int, bool) = &plainExit;
void (*handleForkInChild)() = &nothingInTheChild;
void (*serviceInterruptAtSafePoint)(ThreadContext*, X86CompatibilityTag,
                                    std::uint32_t) = &serviceInterruptOfSignalManager;
bool (*tryToAllocateMoreSubjectStack)(ThreadContext*, SubjectAddress) = &noStackServices;
bool (*isSubjectRangeAccessibleUnlocked)(ThreadContext*, SubjectAddress, std::uint32_t, bool, bool) = &noMemoryServices;
// Reads the host's own limit by default: 0 on success, -1 with errno set on failure, as getrlimit
// answers.
int (*readStackLimit)(struct rlimit*) = &hostStackLimit;
std::uint64_t (*commitSubjectMemory)(BaseThreadContext*, std::uint64_t, std::uint64_t, Protection, MemoryMapError&,
                                     MemoryMapType) = &SoftwareMultiRangePosixMemoryMapper::commitMapping;

CoreDumper* (*newSubjectCoreDumper)() = &writerOfNoImage;
bool (*isSuidDumpable)() = &dumpableUnlessSecure;
// False by default, so a relative core name is accepted.
bool (*coreNameMustBeAbsolute)() = &anyCoreName;
bool (*nativeCoreDumpsAllowed)() = &noNativeCore;

}  // namespace FuseLinks
